#include "platform/shared_library.h"

#include <dlfcn.h>

#include <string>
#include <vector>

namespace tallowick::platform {

namespace {

std::string load_error(const char* soname) {
  const char* reason = dlerror();
  return std::string("cannot load ") + soname + ": " + (reason != nullptr ? reason : "unknown error");
}

}  // namespace

Result<void> open_shared_library(const char* soname, std::initializer_list<LibraryFunction> functions) {
  // Every reference bound now: a library that lacks one fails here with a
  // text, not in the middle of a call later.
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return fail(load_error(soname));
  std::vector<void*> addresses;
  addresses.reserve(functions.size());
  for (const LibraryFunction& function : functions) {
    void* address = dlsym(library, function.name);
    if (address == nullptr) {
      Error error = fail(load_error(soname));
      dlclose(library);
      return error;
    }
    addresses.push_back(address);
  }
  auto address = addresses.begin();
  for (const LibraryFunction& function : functions) function.assign(function.pointer, *address++);
  return ok();
}

}  // namespace tallowick::platform
