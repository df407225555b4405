#include "python_env/venv.h"

#include <filesystem>
#include <system_error>

#include "platform/file_io.h"
#include "python_env/interpreter.h"
#include "python_env/python_child.h"

namespace tallowick {

namespace fs = std::filesystem;

Result<std::string> create_venv_blocking(std::string venv_dir) {
  const fs::path dir(venv_dir);
  if (platform::path_exists(dir)) return venv_dir;
  auto python = find_bundled_python();
  if (!python) return fail("安装包内置 Python 不可用，请重新安装 Tallowick");

  // A dangling link at the path is an entry that was there before: it is
  // never removed.
  std::error_code ec;
  const bool entry_was_there = fs::symlink_status(dir, ec).type() != fs::file_type::not_found;

  platform::Command command{.program = *python, .args = {"-m", "venv", venv_dir}};
  apply_bundled_python_env(command, bundled_runtime_home());
  command.in = platform::Stdio::inherit();
  auto status = platform::run_wait(command);
  if (!status) return fail("failed to create venv: " + status.error());
  if (!status->success()) {
    if (!entry_was_there) fs::remove_all(dir, ec);
    return fail("venv creation failed");
  }
  return venv_dir;
}

Result<std::string> create_venv(std::vector<std::string>, std::string venv_dir) {
  return create_venv_blocking(std::move(venv_dir));
}

}  // namespace tallowick
