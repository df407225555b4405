#include "backend/commands.h"

#include "backend/auto_start_flag.h"

namespace tallowick {

void register_backend_commands(CommandTable& table) {
  table.add("is_backend_auto_starting", RunKind::Sync, is_backend_auto_starting, {});
}

}  // namespace tallowick
