// The start log `<root>/logs/autostart.log`: one line "[<unix secs>] <text>"
// per entry, only ever appended to.
#pragma once

#include <filesystem>
#include <string_view>

namespace tallowick {

std::filesystem::path autostart_log_path();

// Appends one line with one write, so that lines of concurrent writers never
// mix. Every failure is ignored.
void append_autostart_log(std::string_view message);

}  // namespace tallowick
