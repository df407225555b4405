#include "python_env/venv.h"

#include <filesystem>
#include <string_view>

#include "platform/file_io.h"
#include "platform/remove_tree.h"
#include "python_env/bundled_runtime_env.h"
#include "python_env/bundled_server.h"
#include "python_env/interpreter.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

// Python's venv would take "-h" for an option and answer help, an empty path
// for the working directory, and the system would cut the path at a NUL.
Result<void> check_venv_dir(std::string_view venv_dir) {
  if (venv_dir.empty()) return fail("invalid venv folder: the path is empty");
  if (venv_dir.front() == '-') return fail("invalid venv folder: the path must not begin with \"-\"");
  if (venv_dir.find('\0') != std::string_view::npos) return fail("invalid venv folder: the path must not contain NUL");
  return ok();
}

}  // namespace

Result<std::string> create_venv_blocking(const BundledServer& server, std::string venv_dir) {
  // Whatever is already there is success, under any name; only a path that
  // Python is to create must be one it reads as a path.
  const fs::path dir(venv_dir);
  if (platform::path_exists(dir)) return venv_dir;
  if (auto r = check_venv_dir(venv_dir); !r) return fail(std::move(r).error());
  auto python = find_bundled_python(server);
  if (!python) return fail("安装包内置 Python 不可用，请重新安装 Tallowick");

  // A dangling link at the path is an entry that was there before: it is
  // never removed.
  const bool entry_was_there = platform::entry_exists(dir);

  platform::Command command{.program = *python, .args = {"-m", "venv", venv_dir}};
  apply_bundled_python_env(command, bundled_runtime_home(server));
  command.in = platform::Stdio::inherit();
  auto status = platform::run_wait(command);
  if (!status) return fail("failed to create venv: " + status.error());
  if (!status->success()) {
    if (!entry_was_there) (void)platform::remove_tree(dir, {});
    return fail("venv creation failed");
  }
  return venv_dir;
}

Result<std::string> create_venv(const BundledServer& server, std::vector<std::string>, std::string venv_dir) {
  return create_venv_blocking(server, std::move(venv_dir));
}

}  // namespace tallowick
