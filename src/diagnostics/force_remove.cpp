#include "diagnostics/force_remove.h"

#include "core/text.h"
#include "platform/file_io.h"

namespace tallowick {

Result<void> force_remove_dir(const std::filesystem::path& path, const platform::RemovalRefusal& refuse) {
  if (!platform::path_exists(path)) return ok();
  // What is mounted in the folder's place belongs to another file system:
  // nothing of it goes.
  if (platform::is_mount_point(path)) return fail("无法删除目录: " + path_text(path));
  if (platform::remove_tree(path, refuse).complete()) return ok();
  platform::make_tree_owner_writable(path);
  const platform::TreeRemoval second = platform::remove_tree(path, refuse);
  if (platform::path_exists(path)) return fail("无法删除目录: " + path_text(second.mount_point.value_or(path)));
  return ok();
}

}  // namespace tallowick
