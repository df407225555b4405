/*
 * Opens zlib at run time, checks the pointers filled in by open_shared_library, and checks the
 * error text when the library or a function is missing. zlib is also linked into the test, so a
 * call through the pointer can be compared with the direct call.
 */
#include "platform/shared_library.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace tallowick::platform {
namespace {

TEST(SharedLibrary, SetsEachFunctionFromTheLibrary) {
  decltype(&zlibVersion) version = nullptr;
  ASSERT_TRUE(open_shared_library("libz.so.1", {library_function("zlibVersion", version)}));
  ASSERT_NE(version, nullptr);
  // Both calls give the same version string.
  EXPECT_STREQ(version(), zlibVersion());
}

TEST(SharedLibrary, AMissingLibraryOrFunctionIsNamedAndSetsNothing) {
  struct Case {
    const char* soname;
    const char* function;
    const char* reason;
  };
  const Case cases[] = {
      {"libtallowick-absent.so.9", "zlibVersion", "libtallowick-absent.so.9: cannot open shared object file"},
      {"libz.so.1", "tallowick_absent", "undefined symbol: tallowick_absent"},
  };
  // The first case fails at the library and the second at its second symbol, after
  // zlibCompileFlags was found. In both cases neither pointer is set.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    decltype(&zlibCompileFlags) compile_flags = nullptr;
    decltype(&zlibVersion) version = nullptr;
    const auto opened = open_shared_library(
        c.soname, {library_function("zlibCompileFlags", compile_flags), library_function(c.function, version)});
    ASSERT_FALSE(opened);
    // The message starts with "cannot load <soname>: " and the loader's own reason follows.
    EXPECT_TRUE(opened.error().starts_with(std::string("cannot load ") + c.soname + ": ")) << opened.error();
    EXPECT_NE(opened.error().find(c.reason), std::string::npos) << opened.error();
    EXPECT_EQ(compile_flags, nullptr);
    EXPECT_EQ(version, nullptr);
  }
}

}  // namespace
}  // namespace tallowick::platform
