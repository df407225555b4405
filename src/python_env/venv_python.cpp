#include "python_env/venv_python.h"

#include "platform/file_io.h"

namespace tallowick {

namespace fs = std::filesystem;

fs::path venv_python_path(const std::string& venv_dir) { return fs::path(venv_dir) / "bin" / "python"; }

fs::path venv_pythonw_path(const std::string& venv_dir) {
  fs::path pythonw = fs::path(venv_dir) / "bin" / "pythonw";
  if (platform::path_exists(pythonw)) return pythonw;
  return venv_python_path(venv_dir);
}

}  // namespace tallowick
