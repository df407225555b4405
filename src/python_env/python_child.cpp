/*
 * Helpers for starting Python children. The code strips inherited Python variables, prepares the
 * shipped runtime (its ._pth file, PYTHONHOME and PYTHONPATH), finds the shipped and environment
 * interpreters, and builds commands from a ResolvedPython. It also turns captured output into
 * answers and lists the optional modules and their site-packages path. The only shared state is
 * the server folder override, which tests set and bundled_server_dir reads under one mutex.
 */
#include "python_env/python_child.h"

#include <mutex>

#include "core/exit_status.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "platform/process_info.h"
#include "root/data_root.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

std::mutex server_dir_override_mutex;
std::optional<fs::path> server_dir_override;

// The first minor version of 8 to 15 whose interpreter library is in `home`.
std::optional<int> runtime_minor(const fs::path& home) {
  for (int n = 8; n <= 15; ++n) {
    if (runtime_has_python_minor(home, n)) return n;
  }
  return std::nullopt;
}

}  // namespace

void clear_inherited_python_env(platform::Command& command) {
  for (const char* name : kInheritedPythonVariables) command.env.remove(name);
}

// A Windows-style python3<minor>.dll is accepted first. Otherwise a file name starting with
// libpython3.<minor> and containing ".so" is accepted. An unreadable folder or an iteration error
// gives false.
bool runtime_has_python_minor(const fs::path& dir, int minor) {
  if (platform::path_exists(dir / ("python3" + std::to_string(minor) + ".dll"))) return true;
  const std::string prefix = "libpython3." + std::to_string(minor);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = lossy_utf8(it->path().filename().native());
    if (name.starts_with(prefix) && name.find(".so") != std::string::npos) return true;
  }
  return false;
}

// The lines always come in a fixed order. For example, a home with base_library.zip and Lib but no
// python3<minor>.zip or DLLs gives "base_library.zip\n.\nLib\nimport site\n".
std::string runtime_pth_text(const fs::path& home, int minor) {
  const std::string zip = "python3" + std::to_string(minor) + ".zip";
  std::string text;
  if (platform::path_exists(home / "base_library.zip")) text += "base_library.zip\n";
  if (platform::path_exists(home / zip)) text += zip + "\n";
  text += ".\n";
  if (platform::path_is_dir(home / "Lib")) text += "Lib\n";
  if (platform::path_is_dir(home / "DLLs")) text += "DLLs\n";
  text += "import site\n";
  return text;
}

std::vector<fs::path> runtime_search_path(const fs::path& home) {
  std::vector<fs::path> entries;
  if (platform::path_exists(home / "base_library.zip")) entries.push_back(home / "base_library.zip");
  entries.push_back(home);
  if (platform::path_is_dir(home / "Lib")) entries.push_back(home / "Lib");
  if (platform::path_is_dir(home / "DLLs")) entries.push_back(home / "DLLs");
  return entries;
}

// Entries are joined with ':', so one entry holding ':' refuses the whole list. For example,
// {"/a", "/b"} gives "/a:/b", and an empty list gives "".
Result<std::string> join_search_path(const std::vector<fs::path>& entries) {
  std::string joined;
  for (const auto& entry : entries) {
    if (entry.native().find(':') != std::string::npos) return fail("path segment contains separator `:`");
    if (!joined.empty()) joined += ':';
    joined += entry.native();
  }
  return joined;
}

void apply_bundled_python_env(platform::Command& command, const fs::path& home) {
  if (auto n = runtime_minor(home)) {
    const fs::path pth = home / ("python3" + std::to_string(*n) + "._pth");
    auto current = platform::read_file(pth);
    // The file is kept only when it is valid UTF-8 and names base_library.zip. A failed write is
    // ignored, and nothing is touched when no minor is found.
    const bool keep = current && is_valid_utf8(*current) && current->find("base_library.zip") != std::string::npos;
    // A runtime without base_library.zip gets its file rewritten every time.
    if (!keep) (void)platform::write_file_atomic(pth, runtime_pth_text(home, *n));
  }
  clear_inherited_python_env(command);
  command.env.set("PYTHONHOME", home.native());
  // The variables were cleared above, so a failed join leaves PYTHONPATH unset rather than
  // inherited.
  if (auto joined = join_search_path(runtime_search_path(home))) command.env.set("PYTHONPATH", *joined);
}

fs::path bundled_server_dir() {
  {
    std::lock_guard lock(server_dir_override_mutex);
    // The override is returned when set; otherwise the path is derived from the executable's
    // folder.
    if (server_dir_override) return *server_dir_override;
  }
  return platform::current_exe_dir() / "resources" / "tallowick-server";
}

void set_bundled_server_dir_for_tests(std::optional<fs::path> dir) {
  std::lock_guard lock(server_dir_override_mutex);
  server_dir_override = std::move(dir);
}

fs::path bundled_runtime_home() { return bundled_server_dir() / "_internal"; }
fs::path bundled_python_path() { return bundled_runtime_home() / "python"; }

// Only a failure to start is an error; the exit status is not checked. The answer is stdout
// followed by stderr, trimmed.
Result<std::string> run_capture_output(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("empty command");
  platform::Command command{.program = argv[0], .args = {argv.begin() + 1, argv.end()}};
  auto output = platform::run_capture(std::move(command));
  if (!output) return fail("failed to run " + debug_text_list(argv) + ": " + output.error());
  return std::string(trim(lossy_utf8(output->out) + lossy_utf8(output->err)));
}

fs::path venv_python_path(const std::string& venv_dir) { return fs::path(venv_dir) / "bin" / "python"; }

fs::path venv_pythonw_path(const std::string& venv_dir) {
  fs::path pythonw = fs::path(venv_dir) / "bin" / "pythonw";
  // Falls back to the plain interpreter when no pythonw exists.
  if (platform::path_exists(pythonw)) return pythonw;
  return venv_python_path(venv_dir);
}

platform::Command resolved_python_command(const ResolvedPython& python, std::vector<std::string> args,
                                          bool utf8_io) {
  platform::Command command{.program = python.python, .args = std::move(args)};
  // Clearing comes first, so PYTHONPATH is only whatever the resolved interpreter carries, if
  // anything.
  clear_inherited_python_env(command);
  if (utf8_io) {
    command.env.set("PYTHONUTF8", "1");
    command.env.set("PYTHONIOENCODING", "utf-8");
  }
  if (python.pythonpath) command.env.set("PYTHONPATH", *python.pythonpath);
  return command;
}

Result<std::string> python_stdout_answer(const platform::Output& output) {
  // A failed exit gives an error quoting both streams; success answers stdout trimmed.
  if (!output.status.success()) {
    return fail("python failed: " + exit_status_text(output.status) + "\nstdout:\n" + lossy_utf8(output.out) +
                "\nstderr:\n" + lossy_utf8(output.err));
  }
  return std::string(trim(lossy_utf8(output.out)));
}

const std::vector<OptionalModule>& optional_module_catalogue() {
  // A function-local static, built once on first use and shared by every caller.
  static const std::vector<OptionalModule> catalogue = {
      {"vector-memory", "向量记忆增强",
       "让 Pemba 拥有长期记忆，能根据语义搜索历史对话。体积较大（约 2.5GB，含 PyTorch），安装耗时较长",
       {"sentence-transformers", "chromadb", "regex>=2023.6.3"}, 2500, "core"},
      {"whisper", "语音识别", "支持语音消息自动转文字，无需联网即可识别。体积较大（约 2.5GB，含 PyTorch），安装耗时较长",
       {"openai-whisper", "static-ffmpeg"}, 2500, "core"},
  };
  return catalogue;
}

fs::path modules_dir() { return resolve_root_dir() / "modules"; }

// Entries are joined with ';' here, unlike join_search_path's ':'. Modules whose site-packages is
// missing are skipped, and none at all gives no path.
std::optional<std::string> optional_modules_pythonpath() {
  const fs::path dir = modules_dir();
  if (!platform::path_exists(dir)) return std::nullopt;
  std::string joined;
  for (const auto& module : optional_module_catalogue()) {
    const fs::path site = dir / module.id / "site-packages";
    if (!platform::path_exists(site)) continue;
    if (!joined.empty()) joined += ';';
    joined += path_text(site);
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace tallowick
