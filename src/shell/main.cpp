// tallowick-desktop
#include "core/panic.h"
#include "shell/app_main.h"

int main(int argc, char** argv) {
  // A fatal error on the main thread ends the program once it is recorded.
  if (tallowick::run_guarded("main", [&] { tallowick::app_main(argc, argv); })) return 101;
  return 0;
}
