/*
 * Resolves a relative path one component at a time beneath a root folder, holding an open
 * descriptor for every folder walked into, so ".." steps back along that stack and cannot climb
 * above the root. Components wait in a deque. A symbolic link is read and its target's components
 * go to the front, and an absolute target is accepted only inside the canonical root and restarts
 * the walk there. A missing component either ends the walk or is created as a folder, as `missing`
 * asks. The reading helpers turn an absent file into an empty optional rather than an error.
 */
#include "platform/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <system_error>
#include <vector>

#include "core/os_error.h"
#include "core/text.h"
#include "platform/file_io.h"

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;

// As the system's own resolution allows.
constexpr int kMaxLinks = 40;

// Pieces go before anything already queued, in their own order, and empty pieces are kept for the
// caller to skip; "a//b/" becomes "a", "", "b", and "/x" becomes "", "x".
void push_components_front(std::deque<std::string>& todo, std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    parts.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

// readlinkat truncates silently, so only a result shorter than the buffer is known to be whole;
// otherwise the buffer doubles (256, 512, ...) and the read is repeated.
Result<std::string> read_link_at(int folder, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (n < 0) return fail(last_os_error_text());
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

Result<BeneathEntry> resolve_beneath(const fs::path& root, std::string_view relative, MissingFolders missing) {
  const std::string outside = "the path leads out of " + path_text(root);
  auto root_folder = open_folder(root);
  if (!root_folder) return fail(std::move(root_folder).error());
  std::vector<FileHandle> open;  // the folders from `root` down to the current one
  open.push_back(std::move(*root_folder));

  std::deque<std::string> todo;
  push_components_front(todo, relative);
  // Counts every link followed during the whole walk, not per component.
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // Only the root is left on the stack, so ".." here would leave it.
      if (open.size() == 1) return fail(outside);
      open.pop_back();
      continue;
    }
    const int folder = open.back().fd();
    const bool last = todo.empty();
    struct stat st {};
    // Does not follow a link, so links are seen and handled below rather than by the kernel.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(last_os_error_text());
      // In fail mode a missing last name is returned with its folder so the caller can create it
      // there; a missing folder earlier on fails with ENOENT.
      if (missing == MissingFolders::fail) {
        if (last) return BeneathEntry{std::move(open.back()), name};
        return fail(last_os_error_text());
      }
      // EEXIST is accepted because another process may have created the name since fstatat.
      if (::mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) return fail(last_os_error_text());
      todo.push_front(name);  // look again: a concurrent run may have put anything there
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return fail(os_error_text(ELOOP));
      auto target = read_link_at(folder, name);
      if (!target) return fail(std::move(target).error());
      std::string_view rest = *target;
      // The prefix must end at a '/' or at the end: with root "/srv/data", "/srv/data/x" passes
      // and leaves "/x", while "/srv/database" fails. A root of "/" passes every absolute target.
      if (rest.starts_with('/')) {
        std::error_code ec;
        const std::string real_root = fs::canonical(root, ec).native();
        if (ec) return fail(os_error_text(ec));
        if (!rest.starts_with(real_root) || (rest.size() > real_root.size() && rest[real_root.size()] != '/' &&
                                             real_root != "/"))
          return fail(outside);
        rest.remove_prefix(real_root.size());
        // The rest is relative to the root, so the walk drops back to the root folder.
        open.resize(1);
      }
      push_components_front(todo, rest);
      continue;
    }
    // In fail mode the last name is returned whatever its kind. In create mode a last name that is
    // not a folder fails, and a folder is opened below so the result names the folder itself.
    if (last && (missing == MissingFolders::fail || !S_ISDIR(st.st_mode))) {
      if (missing == MissingFolders::create) return fail(os_error_text(ENOTDIR));
      return BeneathEntry{std::move(open.back()), name};
    }
    if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
    // O_NOFOLLOW refuses a link put in place since fstatat.
    FileHandle next(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.is_open()) return fail(last_os_error_text());
    open.push_back(std::move(next));
  }
  // The empty name means the folder itself, as after "." or ".." at the end, an empty path, or a
  // final folder in create mode.
  return BeneathEntry{std::move(open.back()), ""};
}

Result<std::optional<FileHandle>> open_beneath_for_reading(const fs::path& root, std::string_view relative) {
  using Opened = std::optional<FileHandle>;
  auto entry = resolve_beneath(root, relative);
  if (!entry) {
    // Only looked at, never opened: a missing folder on the way, or a link
    // out to nothing, is as good as no file.
    if (!path_exists(root / relative)) return Opened();
    return fail(std::move(entry).error());
  }
  // An empty name opens the folder as ".", which open_for_reading refuses as a directory.
  const std::string name = entry->name.empty() ? "." : entry->name;
  auto file = open_for_reading(entry->folder, name);
  if (file) return Opened(std::move(*file));
  struct stat st {};
  // Separates a file removed between resolving and opening, given as no file, from every other
  // failure.
  if (::fstatat(entry->folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return Opened();
  return fail(std::move(file).error());
}

Result<std::optional<std::string>> read_file_beneath(const fs::path& root, std::string_view relative) {
  auto file = open_beneath_for_reading(root, relative);
  if (!file) return fail(std::move(file).error());
  if (!*file) return std::optional<std::string>();
  auto bytes = (*file)->read_to_end();
  if (!bytes) return fail(std::move(bytes).error());
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace tallowick::platform
