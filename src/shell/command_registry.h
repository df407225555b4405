// The program's command table: every subsystem's rows.
#pragma once

#include <memory>

#include "core/command_table.h"

namespace tallowick {

std::shared_ptr<const CommandTable> build_command_table();

}  // namespace tallowick
