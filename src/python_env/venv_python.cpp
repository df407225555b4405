/*
 * Builds a virtual environment's interpreter paths from its folder string, and looks through each
 * `lib/<python>/site-packages` folder for signs of the installed server package. Only the pythonw
 * lookup and the package search touch the file system; the plain python path is built whether or
 * not it exists.
 */
#include "python_env/venv_python.h"

#include <string_view>

#include "platform/file_info.h"
#include "platform/file_io.h"

namespace tallowick {

namespace fs = std::filesystem;

fs::path venv_python_path(const std::string& venv_dir) { return fs::path(venv_dir) / "bin" / "python"; }

fs::path venv_pythonw_path(const std::string& venv_dir) {
  fs::path pythonw = fs::path(venv_dir) / "bin" / "pythonw";
  if (platform::path_exists(pythonw)) return pythonw;
  return venv_python_path(venv_dir);
}

bool venv_has_server_package(const std::string& venv_dir) {
  const fs::path lib = fs::path(venv_dir) / "lib";
  auto pythons = platform::list_dir(lib);
  if (!pythons) return false;
  for (const auto& python : *pythons) {
    auto entries = platform::list_dir(lib / python.name / "site-packages");
    // A `lib` entry with no readable site-packages folder is skipped, and a missing `lib` folder
    // answers false.
    if (!entries) continue;
    for (const auto& e : *entries) {
      const std::string_view name = e.name;
      const bool record =
          name.starts_with("tallowick-") && (name.ends_with(".dist-info") || name.ends_with(".egg-info"));
      if (name == "tallowick" || record || name == "tallowick.egg-link") return true;
    }
  }
  return false;
}

}  // namespace tallowick
