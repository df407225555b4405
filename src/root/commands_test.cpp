// The rows of this subsystem, run through the real command table: argument
// keys, answer forms.
#include <gtest/gtest.h>

#include "core/json.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

using testing::TempDir;

TEST(RootCommands, RunThroughTheCommandTable) {
  TempDir home;
  const auto root = home / "root";
  const std::map<std::string, std::optional<std::string>> env = {{"HOME", home.path().string()},
                                                                 {"TALLOWICK_ROOT", root.string()}};
  auto invoke = [&](const std::string& command, const std::string& payload) {
    const auto run = testing::run_tool({(testing::build_dir() / "tallowick-invoke").string(), command, payload}, env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out.substr(0, run.out.size() - 1);  // without the line end
  };
  const std::string ws = (root / "workspaces" / "w1").string();
  const std::pair<std::pair<std::string, std::string>, std::string> calls[] = {
      {{"is_first_run", "{}"}, R"({"ok":true,"value":true})"},
      {{"get_current_workspace_id", "{}"}, R"({"ok":true,"value":null})"},
      {{"create_workspace", R"({"id":"w1","name":"One","setCurrent":false})"},
       R"({"ok":true,"value":{"id":"w1","name":"One","path":")" + ws + R"(","isCurrent":true}})"},
      {{"create_workspace", R"({"id":"w2","name":"Two"})"},
       R"({"ok":false,"error":"invalid args `setCurrent` for command `create_workspace`: command create_workspace missing required key setCurrent"})"},
      {{"create_workspace", R"({"id":"w2","name":"Two","setCurrent":false})"},
       R"({"ok":true,"value":{"id":"w2","name":"Two","path":")" + (root / "workspaces" / "w2").string() +
           R"(","isCurrent":false}})"},
      {{"set_current_workspace", R"({"id":"w2"})"}, R"({"ok":true,"value":null})"},
      {{"get_current_workspace_id", "{}"}, R"({"ok":true,"value":"w2"})"},
      {{"list_workspaces", "{}"},
       R"({"ok":true,"value":[{"id":"w1","name":"One","path":")" + ws + R"(","isCurrent":false},{"id":"w2","name":"Two","path":")" +
           (root / "workspaces" / "w2").string() + R"(","isCurrent":true}]})"},
      {{"workspace_write_file", R"({"workspaceId":"w1","relativePath":"notes/a.md","content":"hi"})"},
       R"({"ok":true,"value":null})"},
      {{"workspace_read_file", R"({"workspaceId":"w1","relativePath":"notes/a.md"})"}, R"({"ok":true,"value":"hi"})"},
      {{"workspace_update_env", R"({"workspaceId":"w1","entries":[{"key":"B","value":"2"},["A","1"]]})"},
       R"({"ok":true,"value":null})"},
      {{"workspace_update_env", R"({"workspaceId":"w1","entries":[["A"]]})"},
       R"({"ok":false,"error":"invalid args `entries` for command `workspace_update_env`: invalid length 1, expected struct EnvEntry with 2 elements"})"},
      {{"workspace_read_file", R"({"workspaceId":"../w1","relativePath":".env"})"},
       R"({"ok":false,"error":"invalid workspace id: ../w1"})"},
      {{"is_first_run", "{}"}, R"({"ok":true,"value":false})"},
  };
  for (const auto& [call, want] : calls) EXPECT_EQ(invoke(call.first, call.second), want) << call.first << " " << call.second;
  EXPECT_TRUE(testing::read_text(root / "workspaces" / "w1" / ".env").ends_with("\nA=1\nB=2\n"));
}

}  // namespace
}  // namespace tallowick
