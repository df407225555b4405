/*
 * Registers the interface's HTTP and file commands in the command table, each with its run kind
 * and its argument names in the order the function takes its parameters.
 */
#include "interface_http/commands.h"

#include "interface_http/backend_fetch.h"
#include "interface_http/download.h"
#include "interface_http/file_data_url.h"
#include "interface_http/http_requests.h"

namespace tallowick {

void register_interface_http_commands(CommandTable& table) {
  // onEvent is backend_fetch's first parameter, the channel its events go to.
  table.add("backend_fetch", RunKind::Async, backend_fetch,
            {"onEvent", "url", "method", "headers", "body", "timeoutSecs"});
  table.add("download_file", RunKind::Async, download_file, {"url", "filename"});
  table.add("read_file_base64", RunKind::Async, read_file_base64, {"path"});
  table.add("http_get_json", RunKind::AsyncBlocking, http_get_json_blocking, {"url"});
  table.add("http_proxy_request", RunKind::AsyncBlocking, http_proxy_request_blocking,
            {"url", "method", "headers", "body", "timeoutSecs"});
}

}  // namespace tallowick
