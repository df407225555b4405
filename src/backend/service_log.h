// The tail of a workspace's server log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.h"

namespace tallowick {

struct ServiceLogTail {
  std::string path;
  std::string content;
  bool truncated = false;  // the file is longer than the tail

  static constexpr std::string_view json_name = "ServiceLogTail";
  static constexpr auto json_fields() {
    return std::tuple{field("path", &ServiceLogTail::path), field("content", &ServiceLogTail::content),
                      field("truncated", &ServiceLogTail::truncated)};
  }
};

// The end of the workspace's server log: its last `limit` bytes as they
// are, and the length of the whole; none when there is no log. Only that end
// is read, however large the log has grown. Errors: "open log failed: {}",
// "stat log failed: {}", "seek log failed: {}", "read log failed: {}".
struct ServeLogEnd {
  std::string bytes;
  std::uint64_t length = 0;
};
Result<std::optional<ServeLogEnd>> read_serve_log_end(std::string_view workspace_id, std::uint64_t limit);

// The last `tail_bytes` bytes (40000 when none, 400000 at most) of
// `<workspace>/logs/tallowick-serve.log`, as lossy UTF-8: a character cut at
// the start of the tail shows as one U+FFFD per byte of it. A missing log is
// an empty tail. Errors: "invalid workspace id: {}", "open log failed: {}",
// "stat log failed: {}", "seek log failed: {}", "read log failed: {}".
Result<ServiceLogTail> tallowick_service_log(std::string workspace_id, std::optional<std::uint64_t> tail_bytes);

}  // namespace tallowick
