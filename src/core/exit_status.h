// How a child process ended, and the text the program shows for it.
#pragma once

#include <cstdint>
#include <string>

namespace tallowick {

struct ExitStatus {
  enum class Kind { Exited, Signaled };
  Kind kind = Kind::Exited;
  // The exit code, or the signal number for Kind::Signaled.
  std::int64_t code = 0;

  static ExitStatus exited(std::int64_t code) { return {Kind::Exited, code}; }
  static ExitStatus signaled(int signal) { return {Kind::Signaled, signal}; }
  bool success() const { return kind == Kind::Exited && code == 0; }
};

// "exit code: N"; a code whose highest (32-bit) bit is set as "exit code: 0x"
// and eight lower-case hex digits; a child killed by a signal as "signal: N".
std::string exit_status_text(const ExitStatus& status);

}  // namespace tallowick
