#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/fixtures.h"

namespace tallowick::framework {
namespace {

// Whether `block` lies in the main heap (the [heap] mapping) rather than in a
// mapping of its own.
bool in_heap(const void* block) {
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (!line.ends_with("[heap]")) continue;
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream(line) >> std::hex >> begin >> dash >> end;
    return at >= begin && at < end;
  }
  return false;
}

TEST(WebProcessExtension, LargeBlocksKeepMappingsOfTheirOwnAfterLargerOnesAreFreed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
#else
  const auto path = testing::build_dir() / "web-process" / "libtallowick-web-process.so";
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto initialize = reinterpret_cast<void (*)(void*)>(dlsym(module, "webkit_web_extension_initialize"));
  ASSERT_NE(initialize, nullptr);
  initialize(nullptr);

  // More than the heap holds free, so that only new memory can serve it.
  const std::size_t size = std::max<std::size_t>(512 << 10, mallinfo2().fordblks + (1 << 20));
  // By glibc's default, freeing this raises the threshold past the next
  // block, which then comes from the heap.
  void* volatile larger = std::malloc(4 * size);
  std::free(larger);
  void* volatile block = std::malloc(size);
  EXPECT_FALSE(in_heap(block));
  std::free(block);
#endif
}

}  // namespace
}  // namespace tallowick::framework
