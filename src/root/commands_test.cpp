// The rows of this subsystem, run through the real command table: argument
// keys, answer forms.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

using testing::TempDir;

// One ordered sequence through the tallowick-invoke tool, each step relying on the state the
// earlier steps left. The first workspace created becomes current even with setCurrent false, and
// setCurrent has no default. An .env entry may be an object or a two-element array, and a
// workspace id containing ".." is refused.
TEST(RootCommands, RunThroughTheCommandTable) {
  TempDir home;
  const auto root = home / "root";
  const std::map<std::string, std::optional<std::string>> env = {{"HOME", home.path().string()},
                                                                 {"TALLOWICK_ROOT", root.string()}};
  auto invoke = [&](const std::string& command, const std::string& payload) {
    const auto run = testing::run_tool({(testing::build_dir() / "tallowick-invoke").string(), command, payload}, env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Every answer is one JSON line; dropping the final newline lets it be compared with the
    // literals below.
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
  // A is written before B even though B was sent first.
  EXPECT_TRUE(testing::read_text(root / "workspaces" / "w1" / ".env").ends_with("\nA=1\nB=2\n"));
}

// Two processes on one data root (the command-line tool beside the window):
// every acknowledged create and .env update survives the other's.
TEST(RootCommands, TwoProcessesLoseNoChangeOfTheOther) {
  // Four threads run the tool as separate processes. Two each create 50 workspaces, and two each
  // add 25 .env keys to workspace e. A change lost to the other process would show as fewer than 1
  // + 2 * 50 = 101 workspaces, or a missing p or q line.
  TempDir home;
  const auto root = home / "root";
  const testing::EnvChanges env = {{"HOME", home.path().string()}, {"TALLOWICK_ROOT", root.string()}};
  auto invoke = [&](const std::string& command, const std::string& payload) {
    const auto run = testing::run_tool({(testing::build_dir() / "tallowick-invoke").string(), command, payload}, env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with(R"({"ok":true)")) << run.out;
  };
  invoke("create_workspace", R"({"id":"e","name":"E","setCurrent":false})");
  constexpr int kEach = 50;
  std::vector<std::thread> loops;
  for (const char* process : {"p", "q"}) {
    loops.emplace_back([&, process] {
      for (int i = 0; i < kEach; ++i)
        invoke("create_workspace", std::string(R"({"id":")") + process + std::to_string(i) +
                                       R"(","name":"n","setCurrent":false})");
    });
    loops.emplace_back([&, process] {
      for (int i = 0; i < kEach / 2; ++i)
        invoke("workspace_update_env", std::string(R"({"workspaceId":"e","entries":[{"key":")") + process +
                                           std::to_string(i) + R"(","value":"1"}]})");
    });
  }
  for (auto& loop : loops) loop.join();

  const Json state = parse_json_strict(testing::read_text(root / "state.json")).value();
  EXPECT_EQ(state["workspaces"].size(), 1u + 2 * kEach);
  const std::string env_file = testing::read_text(root / "workspaces" / "e" / ".env");
  for (const char* process : {"p", "q"}) {
    for (int i = 0; i < kEach / 2; ++i) {
      // Each key is looked up on its own, since the interleaving of the two processes is not
      // fixed.
      const std::string line = process + std::to_string(i) + "=1\n";
      EXPECT_NE(env_file.find(line), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace tallowick
