#include "backend/backend_availability.h"

#include "backend/service_start.h"
#include "core/stderr.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "python_env/venv.h"
#include "python_env/venv_python.h"

namespace tallowick {

BackendAvailability check_backend_availability(const BundledServer& server, std::string venv_dir) {
  const auto shipped = shipped_server_path(server);
  const auto interpreter = venv_pythonw_path(venv_dir);
  // An environment whose creation was cut short has its interpreter but not
  // yet pip or the server, and one whose install of the server failed (no
  // index reachable, the disk full) has pip but not the server: neither is
  // ready, so that the wizard creates and installs it again rather than
  // start a server that cannot run. Its folders are read only when the
  // interpreter is there.
  const bool venv_ready = platform::path_exists(interpreter) &&
                          !platform::path_exists(std::filesystem::path(venv_dir) / kVenvCreatingMarker) &&
                          venv_has_server_package(venv_dir);
  BackendAvailability a{.bundled = platform::path_exists(shipped),
                        .venv_ready = venv_ready,
                        .bundled_checked = path_text(shipped),
                        .venv_checked = path_text(interpreter)};
  a.exe_path = a.bundled ? a.bundled_checked : a.venv_ready ? a.venv_checked : "";
  eprint("[backend-check] bundled=" + std::string(a.bundled ? "true" : "false") + " (" + a.bundled_checked +
         ") venv=" + (a.venv_ready ? "true" : "false") + " (" + a.venv_checked + ")\n");
  return a;
}

}  // namespace tallowick
