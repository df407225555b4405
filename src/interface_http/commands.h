// The interface's HTTP and file commands: backend_fetch, http_get_json,
// http_proxy_request, download_file, read_file_base64.
#pragma once

#include "core/command_table.h"

namespace tallowick {

void register_interface_http_commands(CommandTable& table);

}  // namespace tallowick
