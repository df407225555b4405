// What a server says of itself on GET /api/health.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace tallowick {

struct HealthAnswer {
  std::string version;               // empty when absent or not a string
  std::optional<std::uint32_t> pid;  // none unless a non-negative integer
};

// The two members of a health answer that the program reads; anything else
// in `body`, and a body that is no object, is passed over.
HealthAnswer read_health_answer(const Json& body);

}  // namespace tallowick
