// The stand-in assistant server, run from the source tree as a real process
// (`python3 -m tallowick.main serve` in a workspace folder) on a free port.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "testing/fixtures.h"

namespace tallowick::platform {
class Child;
}

namespace tallowick::testing {

class StandinServer {
 public:
  // Writes `<workspace>/.env` naming a free port, starts the server there
  // with the fault knobs given (TALLOWICK_STANDIN_* variables) and waits
  // until it answers. Throws when it does not come up.
  explicit StandinServer(const std::filesystem::path& workspace, const std::map<std::string, std::string>& knobs = {});
  // Kills the server through its handle and waits for it.
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  std::uint16_t port() const { return port_; }
  // What the server wrote to its standard output and error so far.
  std::string output() const;

 private:
  TempDir log_dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<platform::Child> child_;
};

}  // namespace tallowick::testing
