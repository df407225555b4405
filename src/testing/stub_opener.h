// The default programs of a private desktop: every link (http, https,
// mailto) and every file or folder opens with a stub that logs its
// arguments, as the desktop's default program would receive them.
//
//   StubOpener opener(home);                 // home: HOME of the program
//   run the program with opener.environment() …
//   ASSERT_TRUE(opener.wait_for_calls(1));
//   EXPECT_EQ(opener.calls()[0].args, {"https://example.com/"});
#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

#include "testing/fixtures.h"

namespace tallowick::testing {

class StubOpener {
 public:
  // Writes under `home`: `.local/share/applications`, `.config/mimeapps.list`
  // and empty system folders, so that no program of this machine is chosen.
  explicit StubOpener(const std::filesystem::path& home);

  // XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_DATA_DIRS and XDG_CONFIG_DIRS.
  EnvChanges environment() const;

  std::vector<FakeCall> calls() const;
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  std::filesystem::path home_;
  std::filesystem::path log_;
};

}  // namespace tallowick::testing
