/*
 * Reads the end of a workspace's server log. read_serve_log_end opens the log beneath the
 * workspace folder, seeks to the last `limit` bytes and reads only those. tallowick_service_log
 * checks the id, bounds the limit, and turns the bytes into lossy UTF-8 with a truncation flag.
 */
#include "backend/service_log.h"

#include <algorithm>

#include "backend/service_start.h"
#include "core/text.h"
#include "platform/beneath.h"
#include "platform/file_handle.h"
#include "root/workspace_id.h"

namespace tallowick {

namespace {

constexpr std::uint64_t kDefaultTailBytes = 40000;
constexpr std::uint64_t kMaxTailBytes = 400000;

}  // namespace

Result<std::optional<ServeLogEnd>> read_serve_log_end(std::string_view workspace_id, std::uint64_t limit) {
  // The server writes in its workspace: a link there is followed only while
  // it stays in the workspace folder.
  auto opened = platform::open_beneath_for_reading(workspace_dir(workspace_id), kServeLogRelativePath);
  if (!opened) return fail("open log failed: " + opened.error());
  // An empty handle means there is no log, which the caller shows as an empty tail rather than an
  // error.
  if (!*opened) return std::optional<ServeLogEnd>();
  const platform::FileHandle& file = **opened;
  auto length = file.size();
  if (!length) return fail("stat log failed: " + length.error());
  // For a 100000-byte log and a limit of 40000 the seek goes to 60000; a log shorter than the
  // limit is read from its start.
  if (auto moved = file.seek(*length > limit ? *length - limit : 0); !moved)
    return fail("seek log failed: " + moved.error());
  auto data = file.read_to_end(limit);
  if (!data) return fail("read log failed: " + data.error());
  return std::optional<ServeLogEnd>(ServeLogEnd{std::move(*data), *length});
}

Result<ServiceLogTail> tallowick_service_log(std::string workspace_id, std::optional<std::uint64_t> tail_bytes) {
  if (auto valid = check_workspace_id(workspace_id); !valid) return fail(valid.error());
  ServiceLogTail tail{.path = path_text(serve_log_path(workspace_id))};
  // A request of 1000000 is cut to 400000; no request gives 40000.
  const std::uint64_t limit = tail_bytes ? std::min(*tail_bytes, kMaxTailBytes) : kDefaultTailBytes;
  auto end = read_serve_log_end(workspace_id, limit);
  if (!end) return fail(end.error());
  if (!*end) return tail;
  tail.content = lossy_utf8((*end)->bytes);
  // A log exactly `limit` bytes long is read whole and not marked truncated.
  tail.truncated = (*end)->length > limit;
  return tail;
}

}  // namespace tallowick
