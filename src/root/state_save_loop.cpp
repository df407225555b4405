// Test helper: loads and saves state.json over and over, flipping autoUpdate,
// until it is killed. The crash-safety test kills it at random moments.
#include "root/app_state.h"

int main() {
  for (bool flag = false;; flag = !flag) {
    tallowick::AppStateFile state = tallowick::load_app_state();
    state.auto_update = flag;
    if (!tallowick::save_app_state(state)) return 1;
  }
}
