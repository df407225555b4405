/*
 * Formats an ExitStatus as "signal: N", a decimal exit code, or a hex one when bit 31 of the code
 * is set.
 */
#include "core/exit_status.h"

#include <cstdio>

namespace tallowick {

std::string exit_status_text(const ExitStatus& status) {
  if (status.kind == ExitStatus::Kind::Signaled) return "signal: " + std::to_string(status.code);
  // Only the low 32 bits are tested, so -1 prints as 0xffffffff.
  const auto code32 = static_cast<std::uint32_t>(status.code);
  if (code32 & 0x80000000u) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", code32);
    return std::string("exit code: 0x") + hex;
  }
  return "exit code: " + std::to_string(status.code);
}

}  // namespace tallowick
