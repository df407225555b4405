/*
 * Installs a package into a virtual environment with pip and reports progress as
 * "pip_install_event" events. pip_install checks its inputs, takes the environment's work lock
 * (first completing a creation whose mark is still there), runs a best-effort pip upgrade and then
 * the install as streaming children that append to one collected text, then imports the package to
 * verify it and returns that text. The two pip children get the held lock and PIP_USER=0. Stage
 * events go out at 40, 70, 95 and 100 percent, in that order.
 */
#include "python_env/pip_install.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "core/exit_status.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "python_env/interpreter.h"
#include "python_env/python_command.h"
#include "python_env/streaming_child.h"
#include "python_env/venv.h"

namespace tallowick {

namespace {

constexpr const char* kPipInstallEventName = "pip_install_event";
constexpr const char* kVerifySource =
    "import tallowick; import tallowick.dunmarrow.bridge; print(getattr(tallowick,'__version__',''))";

std::vector<std::string> index_args(const std::string& index) {
  std::vector<std::string> args = {"-i", index};
  if (auto host = pip_trusted_host(index)) {
    args.push_back("--trusted-host");
    args.push_back(*host);
  }
  return args;
}

}  // namespace

void emit_pip_stage(EventSink& sink, const std::string& stage, std::uint8_t percent) {
  sink.emit(kPipInstallEventName, to_json_value(PipInstallEvent{"stage", stage, percent, std::nullopt}));
}

void emit_pip_line(EventSink& sink, const std::string& text) {
  sink.emit(kPipInstallEventName, to_json_value(PipInstallEvent{"line", std::nullopt, std::nullopt, text}));
}

std::optional<std::string> pip_trusted_host(std::string_view index) {
  if (ascii_lowercase(index.substr(0, 7)) != "http://") return std::nullopt;
  std::string_view rest = index.substr(index.find("//") + 2);
  std::string host(rest.substr(0, rest.find('/')));
  if (host.empty()) return std::nullopt;
  return host;
}

// An empty result does not stop the callers: pip_install goes on, and its children then get no
// inherited lock.
std::optional<platform::FolderWorkLock> hold_environment(const std::string& venv_dir) {
  auto lock = platform::lock_folder_for_work(venv_dir);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

// Loops until the mark is absent while the environment is held. If the mark is present, it drops
// the hold, runs a blocking creation and checks again. A failed creation ends the loop with that
// creation's error.
Result<std::optional<platform::FolderWorkLock>> hold_finished_environment(const BundledServer& server,
                                                                         const std::string& venv_dir) {
  const std::filesystem::path marker = std::filesystem::path(venv_dir) / kVenvCreatingMarker;
  for (;;) {
    auto held = hold_environment(venv_dir);
    // Looked for under the hold, so a creation under way has ended first.
    if (!platform::path_exists(marker)) return held;
    held.reset();  // the creation takes the lock itself
    if (auto made = create_venv_blocking(server, venv_dir); !made) return fail(std::move(made).error());
  }
}

// Keeps a value such as "--index-url=x" from reaching pip's argument list, where pip would read it
// as an option.
Result<void> refuse_option_like(std::string_view what, const std::string& value) {
  if (value.starts_with('-')) return fail(std::string(what) + " must not begin with \"-\": " + value);
  return ok();
}

Result<std::string> pip_install(const BundledServer& server, AppHandle& app, std::string venv_dir,
                                std::string package_spec, std::optional<std::string> index_url) {
  // Refused before the upgrade runs.
  if (auto refused = refuse_nul_values("pip_install", {{"venvDir", &venv_dir},
                                                       {"packageSpec", &package_spec},
                                                       {"indexUrl", index_url ? &*index_url : nullptr}});
      !refused) {
    return fail(refused.error());
  }
  if (auto refused = refuse_option_like("package spec", package_spec); !refused) return fail(refused.error());
  // The hold lives until return, so it covers both pip runs and the verification.
  const auto held = hold_finished_environment(server, venv_dir);
  if (!held) return fail(held.error());
  auto python = resolve_python_for_venv(server, venv_dir);
  if (!python) return fail(std::move(python).error());

  const std::string index = index_url ? *index_url : std::string(kDefaultPipIndex);
  auto child = [&](std::vector<std::string> args) {
    auto extra = index_args(index);
    args.insert(args.end(), extra.begin(), extra.end());
    auto command = resolved_python_command(*python, std::move(args), true);
    // The user's pip configuration may ask for installs into the user's site
    // ("user = true"), as PIP_USER, which the children lose, does: pip
    // refuses that in a virtual environment. The variable outranks the
    // configuration files; the rest of them (a proxy, certificates) stays.
    command.env.set("PIP_USER", "0");
    command.ends_with_program = true;
    // Points at the held lock's handle, or is null when no lock could be taken.
    command.inherited_lock = *held ? &(*held)->handle() : nullptr;
    return command;
  };
  auto on_piece = [&app](const std::string& piece) { emit_pip_line(app, piece); };
  std::string collected;

  // The upgrade's exit status is ignored, but its output still lands in collected and in the line
  // events.
  emit_pip_stage(app, "升级 pip（best-effort）", 40);
  // Best-effort: whatever happens, the install follows.
  (void)run_streaming_child(child({"-m", "pip", "install", "-U", "pip", "setuptools", "wheel"}),
                            "pip upgrade (best-effort)", collected, on_piece);

  emit_pip_stage(app, "安装 tallowick（pip）", 70);
  auto installed =
      run_streaming_child(child({"-m", "pip", "install", "-U", package_spec}), "pip install", collected, on_piece);
  if (!installed) return fail(std::move(installed).error());
  // The message ends with at most kPipOutputTailBytes of the collected output, cut on a character
  // boundary.
  if (!installed->success()) {
    return fail("pip install failed: " + exit_status_text(*installed) + "\n\n--- output tail ---\n" +
                std::string(tail_on_char_boundary(collected, kPipOutputTailBytes)));
  }

  emit_pip_stage(app, "验证安装", 95);
  emit_pip_line(app, "\n=== verify ===\n");
  // The verification is captured rather than streamed, so its raw output never reaches the events.
  // Only the fixed OK line and the version line do.
  auto verify = resolved_python_command(*python, {"-c", kVerifySource}, true);
  verify.ends_with_program = true;
  auto verified = platform::run_capture(std::move(verify));
  if (!verified) return fail("verify tallowick failed: " + verified.error());
  if (!verified->status.success()) {
    return fail(
        "tallowick 已安装，但缺少 Dunmarrow 所需模块（tallowick.dunmarrow.bridge）。\n"
        "这通常意味着你安装的 tallowick 版本过旧或来源不包含该模块。\nstdout:\n" +
        lossy_utf8(verified->out) + "\nstderr:\n" + lossy_utf8(verified->err));
  }
  const std::string version(trim(lossy_utf8(verified->out)));
  const std::string ok_line = "import tallowick.dunmarrow.bridge: OK\n";
  collected += "=== verify ===\n" + ok_line;
  emit_pip_line(app, ok_line);
  // getattr falls back to '', so a package without __version__ gets no version line.
  if (!version.empty()) {
    const std::string version_line = "tallowick version: " + version + "\n";
    collected += version_line;
    emit_pip_line(app, version_line);
  }

  emit_pip_stage(app, "完成", 100);
  return collected;
}

}  // namespace tallowick
