#include "backend/record_file.h"

#include <cstdint>

#include "core/text.h"
#include "platform/file_handle.h"

namespace tallowick {

namespace {

// A record is a few hundred bytes; this leaves room for any phase text.
constexpr std::uint64_t kMaxRecordBytes = 1 << 20;

}  // namespace

std::optional<std::string> read_record_file(const std::filesystem::path& path) {
  auto file = platform::open_for_reading(path);
  if (!file) return std::nullopt;
  auto raw = file->read_to_end(kMaxRecordBytes + 1);
  if (!raw || raw->size() > kMaxRecordBytes || !is_valid_utf8(*raw)) return std::nullopt;
  return std::string(trim(*raw));
}

}  // namespace tallowick
