// The diagnostic bundle: one ZIP of what a support person needs from a
// workspace and the data root.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace tallowick {

// Writes the bundle to `dest_path`, or without one to
// `<Downloads>/tallowick-diagnostic-<unix seconds>.zip`, and answers that
// path. In order: the workspace's logs; the newest files of its trace
// folders within a byte budget each; its state files; frontend.log,
// crash.log and the onboarding logs of `<root>/logs`; `system_info_json`
// byte for byte as system-info.json. Missing pieces are left out, and so
// are files under this program's temporary names (the bundle's own while it
// is written, where it has a name then); a file that cannot be read, or
// that is no regular file, gives an empty entry and
// is never opened when it is a FIFO, socket or device. Links are followed,
// yet no real folder is walked twice in one bundle. The archive appears
// whole or not at all, and only in place of a regular file: a destination
// that is a folder, FIFO, socket or device is refused. A workspace id that is not valid counts as a
// workspace without a folder. Errors: the Downloads folder's errors,
// "Cannot create directory: {}", "Failed to create zip file: {}",
// "zip write error: {}", "zip finish error: {}".
Result<std::string> export_diagnostic_bundle(const std::string& workspace_id,
                                             const std::optional<std::string>& system_info_json,
                                             const std::optional<std::string>& dest_path);

}  // namespace tallowick
