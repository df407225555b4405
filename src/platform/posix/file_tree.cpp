#include "platform/file_tree.h"

#include <sys/stat.h>

#include <set>
#include <utility>

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;

using FolderId = std::pair<dev_t, ino_t>;

// `open` holds the folders being walked, from the top down to `folder`.
void walk(const fs::path& folder, std::vector<fs::path>& out, std::set<FolderId>& open) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    out.push_back(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const FolderId id{st.st_dev, st.st_ino};
    if (!open.insert(id).second) continue;  // a link back to a folder above
    walk(path, out, open);
    open.erase(id);
  }
}

}  // namespace

void list_files_recursive(const fs::path& folder, std::vector<fs::path>& out) {
  std::set<FolderId> open;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) open.insert({st.st_dev, st.st_ino});
  walk(folder, out, open);
}

}  // namespace tallowick::platform
