// tallowick-desktop
#include "core/panic.h"
#include "shell/app_main.h"

#ifndef TALLOWICK_ALLOW_AUTOMATION
#define TALLOWICK_ALLOW_AUTOMATION 0
#endif

int main(int argc, char** argv) {
  // A fatal error on the main thread ends the program once it is recorded.
  if (tallowick::run_guarded("main", [&] { tallowick::app_main(argc, argv, TALLOWICK_ALLOW_AUTOMATION); })) return 101;
  return 0;
}
