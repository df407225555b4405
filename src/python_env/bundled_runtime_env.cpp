/*
 * Prepares the environment of the shipped Python runtime for a child command. runtime_minor tries
 * minors 8 to 15 in turn with runtime_has_python_minor. When one is found, the `python3<n>._pth`
 * file is kept if it is UTF-8 and mentions base_library.zip, and is otherwise rewritten from
 * runtime_pth_text. Then the inherited Python variables are cleared, and PYTHONHOME and PYTHONPATH
 * are set, the latter from runtime_search_path joined by join_search_path.
 */
#include "python_env/bundled_runtime_env.h"

#include <algorithm>

#include "core/text.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "python_env/inherited_python_env.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

// The first minor version of 8 to 15 whose interpreter library is in `home`.
std::optional<int> runtime_minor(const fs::path& home) {
  // The lowest minor wins: with python38.dll and python312.dll both present the answer is 8.
  for (int n = 8; n <= 15; ++n) {
    if (runtime_has_python_minor(home, n)) return n;
  }
  return std::nullopt;
}

}  // namespace

bool runtime_has_python_minor(const fs::path& dir, int minor) {
  if (platform::path_exists(dir / ("python3" + std::to_string(minor) + ".dll"))) return true;
  const std::string prefix = "libpython3." + std::to_string(minor);
  auto entries = platform::list_dir(dir);
  if (!entries) return false;
  return std::any_of(entries->begin(), entries->end(), [&](const platform::DirEntry& entry) {
    const std::string name = lossy_utf8(entry.name);
    // This is a prefix match, so `libpython3.1` also starts `libpython3.11.so.1.0` and minor 1 is
    // found there too. A static `libpython3.11.a` has no ".so" in its name and does not count.
    return name.starts_with(prefix) && name.find(".so") != std::string::npos;
  });
}

// The lines keep a fixed order: base_library.zip, the versioned zip, ".", Lib, DLLs, then `import
// site`. A home holding only `libpython3.11.so.1.0` gives ".\nimport site\n".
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

Result<std::string> join_search_path(const std::vector<fs::path>& entries) {
  std::string joined;
  for (const auto& entry : entries) {
    // Only `:` is checked; an empty list joins to an empty string.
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
    const bool keep = current && is_valid_utf8(*current) && current->find("base_library.zip") != std::string::npos;
    // A runtime without base_library.zip gets its file rewritten every time.
    if (!keep) (void)platform::write_file_atomic(pth, runtime_pth_text(home, *n));
  }
  clear_inherited_python_env(command);
  command.env.set("PYTHONHOME", home.native());
  // The inherited PYTHONPATH was removed just above, so a home whose path holds ':' leaves the
  // child with no PYTHONPATH at all.
  if (auto joined = join_search_path(runtime_search_path(home))) command.env.set("PYTHONPATH", *joined);
}

}  // namespace tallowick
