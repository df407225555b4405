#include "root/workspace_scaffold.h"

#include <cerrno>
#include <string>

#include "core/os_error.h"
#include "platform/atomic_file.h"
#include "platform/beneath.h"
#include "platform/file_info.h"
#include "platform/file_io.h"

namespace tallowick {

const std::string_view WORKSPACE_ENV_HEADER =
    "# Tallowick workspace environment (managed by Dunmarrow)\n"
    "#\n"
    "# - Only keys you explicitly set in Dunmarrow are written here.\n"
    "# - Clearing a value removes the key from this file.\n"
    "# - For the full template, see examples/.env.example\n";

namespace {

// Folders are made beneath the workspace folder: never through a link that
// leads out of it.
Result<void> create_folder(const std::filesystem::path& dir, std::string_view relative, std::string_view step) {
  if (auto r = platform::resolve_beneath(dir, relative, platform::MissingFolders::create); !r)
    return fail("create " + std::string(step) + " dir failed: " + r.error());
  return ok();
}

// Writes the file only when nothing answers at its path (following a link,
// so a link to an existing file counts as present). The file is created
// beneath the workspace folder without following a link: neither a dangling
// link nor a folder link is a way out of the workspace. It gets its name only
// once whole and on disk: a file cut short by a kill, a full disk or a power
// loss would be kept by every later run as the user's own. A file that a
// concurrent run has just created counts as written.
Result<void> write_when_missing(const std::filesystem::path& dir, std::string_view relative,
                                std::string_view bytes, unsigned mode = 0644) {
  const std::filesystem::path path = dir / relative;
  if (platform::path_exists(path)) return ok();
  const std::string step = "write " + std::string(relative) + " failed: ";
  auto entry = platform::resolve_beneath(dir, relative);
  if (!entry) return fail(step + entry.error());
  auto file = platform::AtomicFile::create_new_in(entry->folder, mode);
  if (!file) return fail(step + file.error());
  if (auto written = file->handle().write_all(bytes); !written) return fail(step + written.error());
  auto created = file->link_new(entry->name);
  if (!created) return fail(step + created.error());
  const auto info = platform::file_info(path, platform::Links::no_follow);
  if (*created || !info || info->kind != platform::FileKind::symlink) return ok();
  return fail(step + os_error_text(EEXIST));
}

}  // namespace

Result<void> ensure_workspace_scaffold(const std::filesystem::path& dir) {
  if (auto r = platform::create_dir_all(dir); !r) return fail("create data dir failed: " + r.error());
  if (auto r = create_folder(dir, "data", "data"); !r) return r;
  if (auto r = create_folder(dir, "identity", "identity"); !r) return r;
  // The .env holds API keys: readable by the user only.
  if (auto r = write_when_missing(dir, ".env", WORKSPACE_ENV_HEADER, 0600); !r) return r;
  // The starter files, each in a folder, in the order the build lists them;
  // a folder is made before its first file.
  std::string_view made;
  for (const EmbeddedFile& file : workspace_templates()) {
    const std::string_view folder = file.path.substr(0, file.path.rfind('/'));
    if (folder != made) {
      if (auto r = create_folder(dir, folder, folder); !r) return r;
      made = folder;
    }
    if (auto r = write_when_missing(dir, file.path, file.bytes); !r) return r;
  }
  return ok();
}

}  // namespace tallowick
