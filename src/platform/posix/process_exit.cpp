#include "platform/process_exit.h"

#include <unistd.h>

#include <cstdio>

namespace tallowick::platform {

void exit_now(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace tallowick::platform
