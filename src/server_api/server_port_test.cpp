/*
 * A table of env texts and the port api_port_from_env_text must find in each, or none.
 */
#include "server_api/server_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace tallowick {
namespace {

TEST(ApiPortFromEnvText, FirstApiPortLineDecides) {
  // The second line only counts when the first is no match. "  API_PORT = 9000" has a space before
  // "=", so 9001 wins. The byte-order mark is not trimmed away, so that line never matches.
  const std::pair<std::string, std::optional<std::uint16_t>> cases[] = {
      {"API_PORT=8080", 8080},
      {"  API_PORT=+8080  \r\n", 8080},
      {"API_PORT=0", 0},
      {"API_PORT=0065535", 65535},
      {"API_PORT= 9000", 9000},
      {"API_PORT=65536\nAPI_PORT=9000", std::nullopt},
      {"API_PORT=-1\nAPI_PORT=9000", std::nullopt},
      {"API_PORT=8000 # dev\nAPI_PORT=9000", std::nullopt},
      {"API_PORT=\nAPI_PORT=9000", std::nullopt},
      {"API_PORT=+\n", std::nullopt},
      {"API_PORT=99999999999999999999", std::nullopt},
      {"  API_PORT = 9000\nAPI_PORT=9001", 9001},
      {"export API_PORT=8000\n#API_PORT=8001\napi_port=8002\nAPI_PORT=8003", 8003},
      {"\xEF\xBB\xBF" "API_PORT=8000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(api_port_from_env_text(text), want) << text;
}

}  // namespace
}  // namespace tallowick
