// Test helper: loads and saves state.json over and over, flipping autoUpdate,
// until it is killed. After its first save it creates the file named by its
// argument, so that the crash-safety test kills it only once it is saving.
#include "platform/file_io.h"
#include "root/app_state.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  for (bool flag = false, first = true;; flag = !flag, first = false) {
    tallowick::AppStateFile state = tallowick::load_app_state();
    state.auto_update = flag;
    if (!tallowick::save_app_state(state)) return 1;
    if (first && !tallowick::platform::write_file(argv[1], "")) return 1;
  }
}
