// Free space on the file system that holds a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tallowick::platform {

// The bytes that this user may still write on the file system that holds
// `path`, or would hold it once created: the nearest existing ancestor is
// asked (a relative path climbs to the working folder). None when the
// system cannot tell.
std::optional<std::uint64_t> available_disk_bytes(const std::filesystem::path& path);

}  // namespace tallowick::platform
