#include "backend/health_answer.h"

namespace tallowick {

HealthAnswer read_health_answer(const Json& body) {
  HealthAnswer answer;
  if (!body.is_object()) return answer;
  if (auto it = body.find("version"); it != body.end() && it->is_string()) answer.version = it->get<std::string>();
  // A pid that does not fit is cut to its low 32 bits; whatever it then
  // names must still pass the identity test before anything is stopped.
  if (auto it = body.find("pid"); it != body.end() && it->is_number_unsigned())
    answer.pid = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  return answer;
}

}  // namespace tallowick
