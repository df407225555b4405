// FileInfo from statx, for this layer's own walks and lookups.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include "platform/file_info.h"

namespace tallowick::platform::posix {

// What statx is asked for: the basic fields and, where the kernel tells it,
// the mount an entry lies on.
inline constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_MNT_ID;

FileInfo file_info_from(const struct statx& st);

// The mount `st` lies on; none when the kernel does not say (then only the
// device can tell file systems apart).
std::optional<std::uint64_t> mount_id_of(const struct statx& st);

// statx of `name` in `folder` (AT_FDCWD and a path for a path), without
// following a link at the end unless `follow`, and without mounting an
// automount point. An errno on failure.
int stat_entry(int folder, const char* name, bool follow, struct statx& st);

}  // namespace tallowick::platform::posix
