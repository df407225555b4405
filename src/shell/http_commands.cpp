/*
 * Binds five HTTP-related command names to their handlers, with the argument names each takes, and
 * runs the last two as blocking work.
 */
#include "shell/http_commands.h"

#include "shell/backend_fetch.h"
#include "shell/download.h"
#include "shell/file_data_url.h"
#include "shell/http_requests.h"

namespace tallowick {

void register_http_commands(CommandTable& table) {
  // "onEvent" names the channel on which backend_fetch streams its events.
  table.add("backend_fetch", RunKind::Async, backend_fetch,
            {"onEvent", "url", "method", "headers", "body", "timeoutSecs"});
  table.add("download_file", RunKind::Async, download_file, {"url", "filename"});
  table.add("read_file_base64", RunKind::Async, read_file_base64, {"path"});
  table.add("http_get_json", RunKind::AsyncBlocking, http_get_json_blocking, {"url"});
  table.add("http_proxy_request", RunKind::AsyncBlocking, http_proxy_request_blocking,
            {"url", "method", "headers", "body", "timeoutSecs"});
}

}  // namespace tallowick
