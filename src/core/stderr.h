// Early warnings and diagnostic lines go to standard error, unbuffered.
#pragma once

#include <string_view>

namespace tallowick {

void eprint(std::string_view text);

}  // namespace tallowick
