// Whether a server of this program still runs on the data root in use.
#pragma once

#include <optional>
#include <string>

namespace tallowick {

// The first pid file of the run folder whose process is alive and this
// product's server (whoever started it), as "<workspace id> (PID=<pid>)";
// none when no such server runs. Nothing is deleted.
std::optional<std::string> live_server_in_run_dir();

}  // namespace tallowick
