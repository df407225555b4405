/*
 * Checks the command table as a whole: that each row's arguments are well formed, and, by running
 * tallowick-invoke as a child process, that real commands answer as JSON on stdout while channel
 * events and diagnostics go to stderr. The later tests cover payload edge cases: texts holding
 * NUL, a payload that is not JSON and a channel that never ends.
 */
#include "shell/command_registry.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "testing/http_test_fixture.h"
#include "testing/fixtures.h"
#include "testing/loopback_http_server.h"

namespace tallowick {
namespace {

using testing::TempDir;

// Runs tallowick-invoke with the given arguments and environment changes, expects exit code 0 and
// stdout that parses as strict JSON, and returns it, or a null Json when it does not parse; err,
// when given, receives stderr.
Json invoke(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env,
            std::string* err = nullptr) {
  std::vector<std::string> argv{(testing::build_dir() / "tallowick-invoke").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto run = testing::run_tool(argv, env);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  if (err) *err = run.err;
  auto j = parse_json_strict(run.out);
  EXPECT_TRUE(j) << run.out;
  return j ? *j : Json();
}

TEST(CommandRegistry, EveryRowIsWellFormed) {
  auto table = build_command_table(program_command_settings());
  for (const auto& name : table->names()) {
    const CommandSpec* spec = table->find(name);
    ASSERT_NE(spec, nullptr);
    for (const auto& arg : spec->args) {
      // Arguments filled from the request itself, the application handle and the calling window,
      // have no payload key; every other argument must have one.
      const bool from_request = arg.kind == ArgKind::ApplicationHandle || arg.kind == ArgKind::CallingWindow;
      EXPECT_EQ(arg.key.empty(), from_request) << name;
    }
  }
}

TEST(TallowickInvoke, RunsCommandsOfTheRealTable) {
  TempDir home;
  const std::string root = (home / ".tallowick").string();
  std::string err;
  // An empty TALLOWICK_ROOT counts as unset, so the root falls back to HOME/.tallowick with no
  // custom root.
  const Json info = invoke({"get_root_dir_info", "{}"}, {{"HOME", home.path().string()}, {"TALLOWICK_ROOT", ""}}, &err);
  EXPECT_EQ(to_json_text(info),
            R"({"ok":true,"value":{"defaultRoot":")" + root + R"(","currentRoot":")" + root + R"(","customRoot":null}})");
  EXPECT_EQ(err, "");

  // A custom_root that is not a string is reported on stderr, one line each time the file is read.
  testing::write_text(home / ".tallowick" / "root_config.json", R"({"custom_root":7})");
  invoke({"get_root_dir_info"}, {{"HOME", home.path().string()}, {"TALLOWICK_ROOT", std::nullopt}}, &err);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << "the file is read twice per call: " << err;

  const Json platform = invoke({"get_platform_info", "[1,2]"}, {{"HOME", home.path().string()}});
  EXPECT_EQ(platform["value"]["os"], "linux");
  EXPECT_EQ(platform["value"]["tallowickRootDir"], root);

  // With --raw a payload that is not JSON is still accepted; command names match only with their
  // exact case.
  EXPECT_EQ(invoke({"--raw", "is_backend_auto_starting", "\x01\x02"}, {}), Json::parse(R"({"ok":true,"value":false})"));
  EXPECT_EQ(invoke({"Get_root_dir_info"}, {}), Json::parse(R"({"ok":false,"error":"Command Get_root_dir_info not found"})"));
}

TEST(TallowickInvoke, FollowsTheCallsChannelsUntilTheyEnd) {
  auto fetch = [](const std::string& path) {
    // An onEvent of "__CHANNEL__:5" makes the command send events on channel 5, which the tool
    // prints as JSON lines on stderr until the done event.
    return R"({"onEvent":"__CHANNEL__:5","url":")" + testing::test_route(path) + "\"}";
  };
  std::string err;
  const Json answer = invoke({"backend_fetch", fetch("/test/not-found-body")}, {}, &err);
  EXPECT_EQ(answer["value"]["status"], 404);
  EXPECT_EQ(err,
            "{\"channel\":5,\"message\":{\"event\":\"chunk\",\"data\":{\"text\":\"nothing here\"}}}\n"
            "{\"channel\":5,\"message\":{\"event\":\"done\"}}\n");

  // The endless route never sends done, so after at least the first chunk the tool gives up on the
  // channel and says so at the end of stderr.
  invoke({"--channel-timeout", "1", "backend_fetch", fetch("/test/endless?ms=50")}, {}, &err);
  EXPECT_NE(err.find(R"({"channel":5,"message":{"event":"chunk","data":{"text":"tick 0\n"}}})"), std::string::npos);
  EXPECT_TRUE(err.ends_with("tallowick-invoke: channel 5 did not end within the channel time-out\n")) << err;
}

// A text that becomes a path, a child's argument or an environment value is
// handed to the system as a C string, which would end at a NUL: such a text
// is refused, and nothing is made under the shorter name.
TEST(TallowickInvoke, ATextHoldingNulIsRefusedNotCutShort) {
  TempDir home;
  const testing::EnvChanges env = {{"HOME", home.path().string()},
                                   {"TALLOWICK_ROOT", (home / "root").string()},
                                   {"XDG_CONFIG_HOME", (home / "config").string()}};
  invoke({"create_workspace", R"({"id":"ws","name":"W","setCurrent":true})"}, env);
  const std::string at = home.path().string() + "/";
  struct Case {
    std::string command;
    std::string payload;
    std::string error;
  };
  const Case cases[] = {
      {"export_diagnostic_bundle", R"({"workspaceId":"ws","destPath":")" + at + R"(a.zip\u0000b"})",
       "Failed to create zip file: the path holds a NUL character"},
      {"export_env_backup", R"({"workspaceId":"ws","destPath":")" + at + R"(e.env\u0000b"})",
       "Failed to copy .env: the path holds a NUL character"},
      {"export_workspace_backup",
       R"({"workspaceId":"ws","outputDir":")" + at +
           R"(out\u0000b","includeUserdata":false,"includeMedia":false,"apiPort":)" +
           std::to_string(testing::unused_loopback_port()) + "}",
       "create output dir: the path holds a NUL character"},
      {"read_file_base64", R"({"path":")" + at + R"(root/state.json\u0000.txt"})",
       "invalid args `path` for command `read_file_base64`: a path cannot hold a NUL character"},
  };
  // The listing is taken after the workspace exists, so anything made under a cut-short name would
  // show as a difference.
  const auto before = testing::folder_names(home.path());
  for (const auto& c : cases) {
    EXPECT_EQ(invoke({c.command, c.payload}, env), Json({{"ok", false}, {"error", c.error}})) << c.command;
  }
  EXPECT_EQ(testing::folder_names(home.path()), before);
}

TEST(TallowickInvoke, RefusesAPayloadThatIsNotJson) {
  const auto run = testing::run_tool({(testing::build_dir() / "tallowick-invoke").string(), "get_root_dir_info", "{"});
  // A payload that fails to parse exits with 2 and prints nothing, unlike a command error, which
  // exits 0 with ok false.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace tallowick
