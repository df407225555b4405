#include "root/commands.h"

#include "root/data_root.h"

namespace tallowick {

void register_root_commands(CommandTable& table) {
  table.add("get_root_dir_info", RunKind::Sync, get_root_dir_info, {});
  table.add("get_platform_info", RunKind::Sync, get_platform_info, {});
}

}  // namespace tallowick
