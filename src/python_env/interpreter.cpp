/*
 * Finds the Python interpreters the program can use and answers the detection and bundled-install
 * commands. The candidates are the root venv's interpreter and the shipped one. The shipped one is
 * accepted only after probe_bundled_python runs it with the runtime environment applied and it
 * imports pip. Versions are judged from `--version` output by is_supported_python_version, which
 * requires Python 3.11 or later.
 */
#include "python_env/interpreter.h"

#include <cerrno>
#include <climits>

#include "core/os_error.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "python_env/bundled_runtime_env.h"
#include "python_env/bundled_server.h"
#include "python_env/capture_output.h"
#include "python_env/python_command.h"
#include "python_env/venv_python.h"
#include "root/data_root.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

// A signed 32-bit decimal: an optional sign, then digits only.
std::optional<std::int64_t> parse_i32(std::string_view text) {
  // The bound allows one past INT32_MAX so that "-2147483648" parses; it also stops the 64-bit
  // value from overflowing on a long run of digits.
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return value;
}

}  // namespace

fs::path root_venv_python_path() { return venv_python_path(resolve_root_dir() / "venv"); }

Result<std::optional<fs::path>> probe_bundled_python(const BundledServer& server) {
  if (!platform::path_exists(server.dir)) return std::nullopt;
  const fs::path python = bundled_python_path(server);
  if (!platform::path_exists(python)) return std::nullopt;
  // The probe only succeeds when the runtime can import pip; applying the environment also brings
  // the `._pth` file into shape.
  platform::Command probe{.program = python, .args = {"-c", "import pip; print(pip.__version__)"}};
  apply_bundled_python_env(probe, bundled_runtime_home(server));
  auto output = platform::run_capture(std::move(probe));
  // A file that cannot be run (no longer executable, not a program) is a
  // broken installation like a missing one; the system's refusal to start
  // any process is not.
  if (!output && (is_os_error(output.error(), EAGAIN) || is_os_error(output.error(), ENOMEM))) {
    return fail(std::move(output).error());
  }
  // Any other start failure, or a non-zero exit, counts as no bundled interpreter.
  if (!output || !output->status.success()) return std::nullopt;
  return python;
}

std::optional<fs::path> find_bundled_python(const BundledServer& server) {
  auto probed = probe_bundled_python(server);
  // A refused start is folded into the same answer as a missing interpreter.
  return probed ? *probed : std::nullopt;
}

std::string bundled_python_not_started_text(const std::string& reason) {
  return "无法启动安装包内置 Python，系统的进程数或内存可能已达上限 (the bundled Python could not be started): " + reason;
}

std::optional<fs::path> find_pip_python(const BundledServer& server) {
  fs::path venv = root_venv_python_path();
  // The root data folder's venv interpreter takes precedence over the shipped one whenever its
  // file exists; it is not run.
  if (platform::path_exists(venv)) return venv;
  return find_bundled_python(server);
}

Result<ResolvedPython> resolve_python_for_venv(const BundledServer& server, const std::string& venv_dir) {
  fs::path own = venv_python_path(venv_dir);
  // The venv's own interpreter comes first and needs no extra search path.
  if (platform::path_exists(own)) return ResolvedPython{own, std::nullopt};
  auto found = find_pip_python(server);
  if (!found) return fail("未找到可用 Python 解释器（venv/bundled）。请重新安装 Tallowick 以恢复内置 Python。");
  // Only the shipped interpreter gets a PYTHONPATH text, built from the same search path that
  // apply_bundled_python_env sets.
  if (*found != bundled_python_path(server)) return ResolvedPython{*found, std::nullopt};
  auto joined = join_search_path(runtime_search_path(bundled_runtime_home(server)));
  if (!joined) return fail("构建 bundled PYTHONPATH 失败: " + joined.error());
  return ResolvedPython{*found, lossy_utf8(*joined)};
}

std::vector<std::string> split_version_text(std::string_view text) {
  std::vector<std::string> pieces;
  for (;;) {
    const auto dot = text.find('.');
    // Every piece is kept, empty ones too: "3.12.1" gives {"3", "12", "1"}, and "" gives one empty
    // piece.
    pieces.emplace_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return pieces;
    text.remove_prefix(dot + 1);
  }
}

bool is_supported_python_version(std::string_view text) {
  const auto at = ascii_lowercase(text).find("python");
  if (at == std::string::npos) return false;
  // The word after "python", found case-insensitively, is the version. "Python 3.12.1" passes;
  // "Python 3.10.4" fails on the minor; a word without a dot fails the size check.
  const auto words = split_white_space(text.substr(at));
  const std::string_view version = words.size() >= 2 ? words[1] : std::string_view();
  const auto pieces = split_version_text(version);
  if (pieces.size() < 2) return false;
  auto major = parse_i32(pieces[0]);
  auto minor = parse_i32(pieces[1]);
  return major && minor && *major == 3 && *minor >= 11;
}

std::vector<PythonCandidate> detect_python(const BundledServer& server) {
  std::vector<fs::path> found;
  if (fs::path venv = root_venv_python_path(); platform::path_exists(venv)) found.push_back(venv);
  if (auto bundled = find_bundled_python(server)) found.push_back(*bundled);

  std::vector<PythonCandidate> candidates;
  for (const auto& python : found) {
    PythonCandidate c;
    c.command = {path_text(python)};
    auto answer = run_capture_output({python.string(), "--version"});
    // A run that fails still gives a candidate, with its error text standing as the version text.
    c.version_text = answer ? *answer : answer.error();
    c.is_usable = is_supported_python_version(c.version_text);
    candidates.push_back(std::move(c));
  }
  // With neither interpreter present, the answer holds one unusable candidate with an empty
  // command.
  if (candidates.empty()) candidates.push_back({{}, "未检测到可用的项目内置 Python", false});
  return candidates;
}

Result<std::string> check_python_for_pip(const BundledServer& server) {
  auto python = find_pip_python(server);
  if (!python) return fail("未找到可用的 Python 解释器");
  return "Python 可用: " + path_text(*python);
}

Result<PythonInstallResult> install_bundled_python(const BundledServer& server, std::optional<std::string>,
                                                   std::optional<std::string>) {
  // A refused start fails with the start-failure text; a missing or broken runtime fails with its
  // own message.
  auto probed = probe_bundled_python(server);
  if (!probed) return fail(bundled_python_not_started_text(probed.error()));
  const auto& python = *probed;
  if (!python) return fail("安装包内置 Python 不可用。请重新安装 Tallowick 以恢复 resources/tallowick-server/_internal");
  const std::string path = path_text(*python);
  return PythonInstallResult{{path}, path, path_text(server.dir), "bundled-internal", "bundled"};
}

}  // namespace tallowick
