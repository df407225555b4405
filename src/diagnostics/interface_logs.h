// The interface's own logs in `<root>/logs`: frontend.log, the first-run
// wizard's onboarding logs, and log texts the user saves.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace tallowick {

// Appends each text and "\n" to `<root>/logs/frontend.log`. A file above
// 5 MiB is first cut back to what follows the first line feed of its last
// 2 MiB (replaced atomically; a failed cut is passed over). An empty batch
// touches nothing. Errors: "create logs dir failed: {}",
// "open frontend log failed: {}", "write line failed: {}".
Result<void> append_frontend_log(const std::vector<std::string>& lines);

// `date_label` with every character but ASCII letters, digits and "-"
// turned into one "_"; the Unix seconds when that leaves nothing.
std::string sanitize_log_label(const std::string& date_label);

// Starts `<root>/logs/onboarding-<label>.log` afresh with the header
// "Tallowick 安装配置日志 开始于 {date_label}\n" and answers its path.
// Errors: "create logs dir failed: {}", "open onboarding log failed: {}",
// "write onboarding log header failed: {}".
Result<std::string> start_onboarding_log(const std::string& date_label);

// Append a line (lines) and "\n" to an onboarding log that
// start_onboarding_log made. A path where nothing is is success without
// effect. Any other file than an `onboarding-*.log` directly in
// `<root>/logs` (links resolved) is refused with
// "append onboarding log failed: not an onboarding log". Errors:
// "append onboarding log failed: {}", "write line failed: {}".
Result<void> append_onboarding_log(const std::string& log_path, const std::string& line);
Result<void> append_onboarding_log_lines(const std::string& log_path, const std::vector<std::string>& lines);

// Writes `content` as the file `filename` in the user's Downloads folder,
// else the Desktop folder, else `<root>/logs`, and answers its path. The name
// must be one plain file name; only a regular file of that name is replaced.
// Errors:
// "save log export failed: invalid file name", "save log export failed: {}".
Result<std::string> save_log_export(const std::string& filename, const std::string& content);

}  // namespace tallowick
