// tallowick-desktop
#include "core/panic.h"
#include "shell/app_main.h"

#ifndef TALLOWICK_TEST_BUILD
#define TALLOWICK_TEST_BUILD 0
#endif

int main(int argc, char** argv) {
  // A fatal error on the main thread ends the program once it is recorded.
  if (tallowick::run_guarded("main", [&] { tallowick::app_main(argc, argv, TALLOWICK_TEST_BUILD); })) return 101;
  return 0;
}
