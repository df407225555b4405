// Installing a package (in practice the server package) into a virtual
// environment with pip, while the interface watches the progress through
// "pip_install_event" events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/invoke.h"
#include "core/json_record.h"
#include "core/result.h"
#include "platform/folder_lock.h"
#include "python_env/bundled_server.h"

namespace tallowick {

// pip's index when the interface names none.
inline constexpr std::string_view kDefaultPipIndex = "https://mirrors.aliyun.com/pypi/simple/";
// Bytes of the collected output that a failed install reports.
inline constexpr std::size_t kPipOutputTailBytes = 6000;

// The payload of "pip_install_event": all four keys, always, in this order.
struct PipInstallEvent {
  std::string kind;  // "stage" or "line"
  std::optional<std::string> stage;
  std::optional<std::uint8_t> percent;
  std::optional<std::string> text;

  static constexpr std::string_view json_name = "PipInstallEvent";
  static constexpr auto json_fields() {
    return std::tuple{field("kind", &PipInstallEvent::kind), field("stage", &PipInstallEvent::stage),
                      field("percent", &PipInstallEvent::percent), field("text", &PipInstallEvent::text)};
  }
};

void emit_pip_stage(EventSink& sink, const std::string& stage, std::uint8_t percent);
void emit_pip_line(EventSink& sink, const std::string& text);

// The "--trusted-host" value for an index: the part between the first "//"
// and the next "/" (port and user information included), only for a plain
// http:// index: for https it would switch off the certificate checks of a
// download that pip then runs. None for any other index.
std::optional<std::string> pip_trusted_host(std::string_view index);

// The environment's folder lock, held while pip changes the environment: two
// pips that write one environment's packages at once break each other's files
// (a page reloaded during an install runs its install again beside the first).
// Each pip is given it as well, so a pip that a killed program leaves running
// keeps the environment held until it ends. None where the folder is missing
// or its file system offers no locks.
std::optional<platform::FolderWorkLock> hold_environment(const std::string& venv_dir);

// hold_environment, taken once a creation that was cut short in `venv_dir`
// (the program killed while Python made the environment: the folder still
// holds kVenvCreatingMarker) has been completed, as the next creation would
// complete it: pip would fail in an environment left half-made, or run in
// another interpreter where the environment has none yet. Errors: those of
// create_venv_blocking.
Result<std::optional<platform::FolderWorkLock>> hold_finished_environment(const BundledServer& server,
                                                                         const std::string& venv_dir);

// Refuses a package spec or name that pip would take for an option.
Result<void> refuse_option_like(std::string_view what, const std::string& value);

// Upgrades pip's tooling (best-effort), installs `package_spec` and checks
// that the server package and its bridge import. Answers the collected
// output of the three steps.
Result<std::string> pip_install(const BundledServer& server, AppHandle& app, std::string venv_dir,
                                std::string package_spec, std::optional<std::string> index_url);

}  // namespace tallowick
