// The bridge commands against the real stand-in installed by pip in a
// virtual environment of the build (tests/standin-venv), through a
// dispatcher of their own rows. The stand-in's hooks (echo, canned output,
// sleep) and its call log live in a state folder per test.
#include "bridge/commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/dispatcher.h"
#include "core/json.h"
#include "platform/process_info.h"
#include "testing/desktop.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Answers of dispatched requests, by index.
class Answers {
 public:
  // Each request gets its own index. emplace never overwrites, so a second answer for the same
  // index is dropped. notify_all wakes every waiter, and each rechecks its own index.
  Responder responder(int index) {
    return [this, index](Answer a) {
      std::lock_guard lock(mutex_);
      got_.emplace(index, std::move(a));
      cv_.notify_all();
    };
  }
  // Blocks with no timeout until that index has an answer, then returns a copy and leaves the
  // stored answer in place.
  Answer wait(int index) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return got_.count(index) > 0; });
    return got_.at(index);
  }
  // Checks without waiting, used to show that a call is still pending.
  bool has(int index) {
    std::lock_guard lock(mutex_);
    return got_.count(index) > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int, Answer> got_;
};

// Each test gets fresh root and state folders, both set in the environment for the fixture's
// lifetime. Members are built in declaration order, so tmp exists before the paths that use it,
// and the paths exist before the ScopedEnv members that publish them.
class BridgeCommandsTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path root = tmp / "root";
  fs::path state = tmp / "state";
  // The interpreter comes from a virtual environment inside the build folder, with the bridge
  // module installed by pip.
  std::string venv = (testing::build_dir() / "tests" / "standin-venv").string();
  ScopedEnv root_env{"TALLOWICK_ROOT", root.string()};
  ScopedEnv state_env{"TALLOWICK_STANDIN_BRIDGE_STATE", state.string()};
  Answers answers;
  int next_index = 0;
  std::unique_ptr<Dispatcher> dispatcher;

  // The dispatcher gets a table holding only the bridge rows, so any other command name fails to
  // dispatch.
  void SetUp() override {
    auto table = std::make_shared<CommandTable>();
    register_bridge_commands(*table, {testing::real_server_dir()});
    dispatcher = std::make_unique<Dispatcher>(table);
  }

  // Sends without waiting and returns the index under which the answer will arrive. This lets a
  // test keep several calls in flight at once.
  int send(const std::string& command, Json payload) {
    Request request;
    request.command = command;
    request.payload = std::move(payload);
    request.respond = answers.responder(next_index);
    EXPECT_TRUE(dispatcher->dispatch(std::move(request))) << command;
    return next_index++;
  }
  // Sends and blocks until this call's answer arrives.
  Answer call(const std::string& command, Json payload) { return answers.wait(send(command, std::move(payload))); }

  // The answer's text, which must be a success.
  std::string text(const Answer& a) {
    // A non-string value yields a marker text rather than throwing, so the later comparison fails
    // with a readable message.
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value.is_string() ? a.value.get<std::string>() : "<not a string: " + a.value.dump() + ">";
  }
  // Unparsable output becomes the JSON string "<not JSON>", which matches no expected object or
  // array.
  Json json_of(const Answer& a) { return parse_json_strict(text(a)).value_or(Json("<not JSON>")); }

  // The hooks file maps a sub-command, or "*" for any, to how the child behaves: echo, canned
  // output, exit code or sleep.
  void hooks(const Json& value) { testing::write_text(state / "hooks.json", to_json_text(value)); }

  // The stand-in's call log: the argv of each run that started, its pid,
  // and its start and end times.
  struct Run {
    std::vector<std::string> argv;
    std::uint32_t pid = 0;
    double start = 0, end = -1;
  };
  // Each log line is one JSON object. A line with argv opens a run, and a line without it closes
  // every run of the same pid by setting end. A run not yet closed keeps end at -1.
  std::vector<Run> runs() {
    std::vector<Run> out;
    if (!fs::exists(state / "calls.log")) return out;
    const std::string log = testing::read_text(state / "calls.log");
    std::size_t at = 0;
    // Only lines that end in a newline are read, so a line still being written is skipped until
    // its newline lands. A malformed line throws through value().
    for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
      const Json line = parse_json_strict(log.substr(at, end - at)).value();
      const auto pid = line["pid"].get<std::uint32_t>();
      if (line.contains("argv")) {
        out.push_back({line["argv"].get<std::vector<std::string>>(), pid, line["start"].get<double>()});
      } else {
        for (auto& run : out) {
          if (run.pid == pid) run.end = line["end"].get<double>();
        }
      }
    }
    return out;
  }
};

// Every row is called through the dispatcher with keys in a scrambled order. The echoed argv must
// follow the table's order.
TEST_F(BridgeCommandsTest, EveryCommandBuildsItsCommandLine) {
  hooks({{"*", {{"echo", true}}}});
  // What the child must not inherit, and what the runner sets.
  ScopedEnv pythonpath("PYTHONPATH", "/elsewhere");
  ScopedEnv virtual_env("VIRTUAL_ENV", "/other-venv");
  ScopedEnv conda("CONDA_PREFIX", "/conda");
  // The workspace path that the child receives, built from the root set by the fixture.
  const std::string ws = (root / "workspaces" / "ws-1").string();
  struct Case {
    std::string command;
    Json payload;  // keys deliberately out of the table's order
    std::vector<std::string> argv;
    std::optional<std::string> api_key;  // DUNMARROW_API_KEY as the child sees it
  };
  // Two list-models cases show the key handling. With apiKey "sk-secret" and a providerSlug, argv
  // gains "--provider-slug openai" and the variable is "sk-secret". With apiKey "" and no
  // providerSlug, argv stops after "--base-url u" and the variable is set but empty, not absent.
  const Case cases[] = {
      {"tallowick_list_providers", {{"venvDir", venv}}, {"list-providers"}},
      {"tallowick_list_models",
       {{"apiKey", "sk-secret"}, {"providerSlug", "openai"}, {"baseUrl", "https://a.invalid/v1"}, {"venvDir", venv},
        {"apiType", "openai"}},
       {"list-models", "--api-type", "openai", "--base-url", "https://a.invalid/v1", "--provider-slug", "openai"},
       "sk-secret"},
      {"tallowick_list_models",
       {{"apiKey", ""}, {"baseUrl", "u"}, {"apiType", "t"}, {"venvDir", venv}},
       {"list-models", "--api-type", "t", "--base-url", "u"},
       ""},
      {"tallowick_list_skills", {{"workspaceId", "ws-1"}, {"venvDir", venv}}, {"list-skills", "--workspace-dir", ws}},
      {"tallowick_install_skill",
       {{"url", "https://s.invalid/a b?x=\"1\""}, {"workspaceId", "ws-1"}, {"venvDir", venv}},
       {"install-skill", "--workspace-dir", ws, "--url", "https://s.invalid/a b?x=\"1\""}},
      {"tallowick_uninstall_skill",
       {{"skillName", "pdf"}, {"venvDir", venv}, {"workspaceId", "ws-1"}},
       {"uninstall-skill", "--workspace-dir", ws, "--skill-name", "pdf"}},
      {"tallowick_get_skill_config",
       {{"skillName", "技能"}, {"workspaceId", "ws-1"}, {"venvDir", venv}},
       {"get-skill-config", "--workspace-dir", ws, "--skill-name", "技能"}},
      {"tallowick_list_marketplace", {{"venvDir", venv}}, {"list-marketplace"}},
      {"tallowick_ensure_channel_deps",
       {{"workspaceId", "ws-1"}, {"venvDir", venv}},
       {"ensure-channel-deps", "--workspace-dir", ws}},
      {"tallowick_health_check_endpoint",
       {{"endpointName", "main"}, {"workspaceId", "ws-1"}, {"venvDir", venv}},
       {"health-check-endpoint", "--workspace-dir", ws, "--endpoint-name", "main"}},
      {"tallowick_health_check_im",
       {{"channel", "feishu"}, {"workspaceId", "ws-1"}, {"venvDir", venv}},
       {"health-check-im", "--workspace-dir", ws, "--channel", "feishu"}},
      {"tallowick_feishu_validate",
       {{"domain", "lark"}, {"appSecret", "s e\"c'r"}, {"appId", "cli_1"}, {"venvDir", venv}},
       {"feishu-validate", "--app-id", "cli_1", "--app-secret", "s e\"c'r", "--domain", "lark"}},
      {"tallowick_feishu_onboard_start", {{"venvDir", venv}}, {"feishu-onboard-start", "--domain", "feishu"}},
      {"tallowick_feishu_onboard_poll",
       {{"deviceCode", "dc"}, {"venvDir", venv}, {"domain", "feishu"}},
       {"feishu-onboard-poll", "--domain", "feishu", "--device-code", "dc"}},
      {"tallowick_wecom_onboard_start", {{"venvDir", venv}}, {"wecom-onboard-start"}},
      {"tallowick_wecom_onboard_poll", {{"scode", "sc"}, {"venvDir", venv}}, {"wecom-onboard-poll", "--scode", "sc"}},
      {"tallowick_qqbot_validate",
       {{"appSecret", "sec"}, {"appId", "123"}, {"venvDir", venv}},
       {"qqbot-validate", "--app-id", "123", "--app-secret", "sec"}},
      // A value beginning with "-" is joined to its option, so that the
      // module's parser does not take it for an option of its own.
      {"tallowick_qqbot_validate",
       {{"appSecret", "-s e"}, {"appId", "--id"}, {"venvDir", venv}},
       {"qqbot-validate", "--app-id=--id", "--app-secret=-s e"}},
      {"tallowick_qqbot_onboard_start", {{"venvDir", venv}}, {"qqbot-onboard-start"}},
      {"tallowick_qqbot_onboard_poll",
       {{"sessionId", "s1"}, {"venvDir", venv}},
       {"qqbot-onboard-poll", "--session-id", "s1"}},
      {"tallowick_qqbot_onboard_create", {{"sessionId", "ignored"}, {"venvDir", venv}}, {"qqbot-onboard-create"}},
      {"tallowick_qqbot_onboard_poll_and_create",
       {{"sessionId", "s1"}, {"venvDir", venv}},
       {"qqbot-onboard-poll-and-create", "--session-id", "s1"}},
      {"tallowick_wechat_onboard_start", {{"venvDir", venv}}, {"wechat-onboard-start"}},
      {"tallowick_wechat_onboard_poll", {{"qrcode", "q"}, {"venvDir", venv}}, {"wechat-onboard-poll", "--qrcode", "q"}},
  };
  // A set, because list-models and qqbot-validate each have two cases. Comparing its size with the
  // row count shows that every row was called at least once.
  std::set<std::string> covered;
  for (const auto& c : cases) {
    const Json echo = json_of(call(c.command, c.payload));
    EXPECT_EQ(echo["argv"], Json(c.argv)) << c.command;
    // The child inherits the test's working folder and does not run in the workspace.
    EXPECT_EQ(echo["cwd"], fs::current_path().string()) << c.command;
    const Json& env = echo["env"];
    // A null Json means the variable must be absent from the child's environment.
    EXPECT_EQ(env["DUNMARROW_API_KEY"], c.api_key ? Json(*c.api_key) : Json()) << c.command;
    for (const char* cleared : {"PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV", "CONDA_PREFIX"}) {
      EXPECT_EQ(env[cleared], Json()) << c.command << " " << cleared;
    }
    // The runner forces UTF-8 for the interpreter and its standard streams on every call.
    EXPECT_EQ(env["PYTHONUTF8"], "1");
    EXPECT_EQ(env["PYTHONIOENCODING"], "utf-8");
    covered.insert(c.command);
  }
  EXPECT_EQ(covered.size(), bridge_commands().size());
  // The workspace path is passed on, but nothing on the program's side creates it.
  EXPECT_FALSE(fs::exists(root / "workspaces")) << "the program creates no workspace folder";
}

// Covers optional keys given as null, empty or a wrong type, and required keys that are missing,
// null or hold a NUL. Every refused call must start no child.
TEST_F(BridgeCommandsTest, OptionalArgumentsAndRefusedArguments) {
  hooks({{"*", {{"echo", true}}}});
  // Keys shared by several commands. Keys a command does not list are ignored.
  const Json base = {{"venvDir", venv}, {"workspaceId", "w"}, {"apiType", "t"},
                     {"baseUrl", "u"},    {"apiKey", "k"},       {"appId", "1"}};
  auto with = [&](const char* key, Json value) {
    Json payload = base;
    payload[key] = std::move(value);
    return payload;
  };
  auto without = [&](const char* key) {
    Json payload = base;
    payload.erase(key);
    return payload;
  };
  const std::string ws = (root / "workspaces" / "w").string();
  // The length is given explicitly, so the NUL and the three bytes after it stay in the string.
  const Json nul = std::string("sec\0ret", 7);
  const std::string nul_cause = "a value handed to a program cannot hold a NUL character";
  struct Case {
    std::string command;
    Json payload;
    std::vector<std::string> argv;  // empty: refused, see error
    std::string error;
  };
  // The pattern is that null drops an optional option, while an empty string is kept as an empty
  // value. A wrong type names the key and the JSON type found, such as "integer `5`".
  const Case cases[] = {
      {"tallowick_list_models", base, {"list-models", "--api-type", "t", "--base-url", "u"}},
      {"tallowick_list_models", with("providerSlug", nullptr), {"list-models", "--api-type", "t", "--base-url", "u"}},
      {"tallowick_list_models", with("providerSlug", ""),
       {"list-models", "--api-type", "t", "--base-url", "u", "--provider-slug", ""}},
      {"tallowick_list_models", with("providerSlug", 5), {},
       "invalid args `providerSlug` for command `tallowick_list_models`: invalid type: integer `5`, expected a string"},
      {"tallowick_list_models", without("apiKey"), {},
       "invalid args `apiKey` for command `tallowick_list_models`: command tallowick_list_models missing required key "
       "apiKey"},
      {"tallowick_list_models", with("apiKey", nullptr), {},
       "invalid args `apiKey` for command `tallowick_list_models`: invalid type: null, expected a string"},
      {"tallowick_health_check_endpoint", with("endpointName", ""),
       {"health-check-endpoint", "--workspace-dir", ws, "--endpoint-name", ""}},
      {"tallowick_health_check_im", with("channel", nullptr), {"health-check-im", "--workspace-dir", ws}},
      {"tallowick_health_check_im", with("channel", Json::array()), {},
       "invalid args `channel` for command `tallowick_health_check_im`: invalid type: sequence, expected a string"},
      {"tallowick_feishu_onboard_start", with("domain", nullptr), {"feishu-onboard-start", "--domain", "feishu"}},
      {"tallowick_feishu_onboard_start", with("domain", ""), {"feishu-onboard-start", "--domain", ""}},
      {"tallowick_feishu_onboard_start", with("domain", false), {},
       "invalid args `domain` for command `tallowick_feishu_onboard_start`: invalid type: boolean `false`, expected a "
       "string"},
      {"tallowick_feishu_onboard_poll", with("deviceCode", ""),
       {"feishu-onboard-poll", "--domain", "feishu", "--device-code", ""}},
      // The first argument in the table's order that fails is the one named.
      {"tallowick_feishu_onboard_poll", Json::object({{"domain", 1}}), {},
       "invalid args `venvDir` for command `tallowick_feishu_onboard_poll`: command tallowick_feishu_onboard_poll "
       "missing required key venvDir"},
      {"tallowick_feishu_onboard_poll", with("domain", 1), {},
       "invalid args `domain` for command `tallowick_feishu_onboard_poll`: invalid type: integer `1`, expected a "
       "string"},
      {"tallowick_wecom_onboard_poll", base, {},
       "invalid args `scode` for command `tallowick_wecom_onboard_poll`: command tallowick_wecom_onboard_poll missing "
       "required key scode"},
      // A child would receive a value cut at its NUL.
      {"tallowick_list_models", with("apiKey", nul), {},
       "invalid args `apiKey` for command `tallowick_list_models`: " + nul_cause},
      {"tallowick_list_models", with("baseUrl", nul), {},
       "invalid args `baseUrl` for command `tallowick_list_models`: " + nul_cause},
      {"tallowick_list_models", with("venvDir", nul), {},
       "invalid args `venvDir` for command `tallowick_list_models`: " + nul_cause},
      {"tallowick_qqbot_validate", with("appSecret", nul), {},
       "invalid args `appSecret` for command `tallowick_qqbot_validate`: " + nul_cause},
      {"tallowick_wechat_onboard_poll", with("qrcode", nul), {},
       "invalid args `qrcode` for command `tallowick_wechat_onboard_poll`: " + nul_cause},
      {"tallowick_install_skill", with("url", nul), {},
       "invalid args `url` for command `tallowick_install_skill`: " + nul_cause},
  };
  for (const auto& c : cases) {
    // Counts the log before the call, so a refused call can be shown to add no run.
    const std::size_t before = runs().size();
    const Answer answer = call(c.command, c.payload);
    // An empty argv marks a case that must be refused with exactly the given error text.
    if (c.argv.empty()) {
      EXPECT_EQ(answer.error_text(), c.error) << c.payload.dump();
      EXPECT_EQ(runs().size(), before) << "no child for a refused call: " << c.payload.dump();
    } else {
      EXPECT_EQ(json_of(answer)["argv"], Json(c.argv)) << c.payload.dump();
    }
  }
}

// Ids that are empty, dot names, paths, separators of either kind, a drive-like colon or a NUL are
// all refused before any child starts.
TEST_F(BridgeCommandsTest, InvalidWorkspaceIdsStartNoChild) {
  const std::string commands[] = {"tallowick_list_skills", "tallowick_install_skill", "tallowick_uninstall_skill",
                                  "tallowick_get_skill_config", "tallowick_ensure_channel_deps",
                                  "tallowick_health_check_endpoint", "tallowick_health_check_im"};
  // The last id is built with length 3 so that its NUL is kept.
  const std::string ids[] = {"", ".", "..", "../../etc", "/tmp", "a/b", "a\\b", "c:x", std::string("a\0b", 3)};
  for (const auto& id : ids) {
    for (const auto& command : commands) {
      const Answer answer =
          call(command, {{"venvDir", venv}, {"workspaceId", id}, {"url", "u"}, {"skillName", "s"}});
      EXPECT_EQ(answer.error_text(), "invalid workspace id: " + id) << command;
    }
  }
  // Across all 63 calls (9 ids times 7 commands), the log stays empty.
  EXPECT_EQ(runs().size(), 0u);

  // An id that names no workspace is passed on: the bridge finds no skills
  // and the program creates nothing.
  EXPECT_EQ(text(call("tallowick_list_skills", {{"venvDir", venv}, {"workspaceId", "nope"}})), "[]");
  EXPECT_FALSE(fs::exists(root / "workspaces"));
}

// The answer is always a JSON string, never parsed output, whether the call succeeds or fails.
TEST_F(BridgeCommandsTest, OutputIsPassedOnAsAString) {
  struct Case {
    Json hook;
    bool ok;
    std::string text;  // the answer's string, or the error text
  };
  // Successful output is trimmed at both ends, while inner quotes, backslashes and control
  // characters stay. A nonzero exit fails with the code and both streams untrimmed. For example,
  // stdout " \n" with exit 1 and no stderr gives "python failed: exit code: 1\nstdout:\n
  // \n\nstderr:\n".
  const Case cases[] = {
      {{{"stdout", "  [1,2]\r\n"}}, true, "[1,2]"},
      {{{"stdout", "\n \"q\" \\ \x01 é\t\n"}}, true, "\"q\" \\ \x01 é"},
      {{{"stdout_hex", "61ff62"}}, true, "a\uFFFDb"},
      {{{"stderr", "only here\n"}}, true, ""},
      {{{"stdout", ""}}, true, ""},
      {{{"stdout", "not json"}}, true, "not json"},
      {{{"stdout", "x"}, {"stderr", "boom\n"}, {"exit", 2}}, false,
       "python failed: exit code: 2\nstdout:\nx\nstderr:\nboom\n"},
      {{{"stdout", " \n"}, {"exit", 1}}, false, "python failed: exit code: 1\nstdout:\n \n\nstderr:\n"},
  };
  for (const auto& c : cases) {
    // Hooks are rewritten for each case, so no behaviour carries over from the previous one.
    hooks({{"list-marketplace", c.hook}});
    const Answer answer = call("tallowick_list_marketplace", {{"venvDir", venv}});
    EXPECT_EQ(answer.ok, c.ok) << c.hook.dump();
    EXPECT_TRUE(answer.value.is_string()) << "a string, never parsed JSON: " << answer.value.dump();
    EXPECT_EQ(answer.ok ? answer.value.get<std::string>() : answer.error_text(), c.text) << c.hook.dump();
  }
}

TEST_F(BridgeCommandsTest, CallsRunSideBySide) {
  // Two calls of one command whose children would each run for ten minutes:
  // the second child starts while the first still runs.
  hooks({{"list-skills", {{"sleep", 600}}}});
  const Json payload = {{"venvDir", venv}, {"workspaceId", "w"}};
  const int first = send("tallowick_list_skills", payload);
  const int second = send("tallowick_list_skills", payload);
  // Waits up to 60 s for both children to log their start. The result is held until after the
  // cleanup below.
  const bool both = testing::eventually([&] { return runs().size() == 2; }, std::chrono::seconds(60));
  // The test ends its own children.
  for (const Run& run : runs()) {
    EXPECT_EQ(run.end, -1) << "each child runs while the other does";
    EXPECT_TRUE(platform::kill_pid(run.pid));
  }
  ASSERT_TRUE(both) << runs().size() << " children started";
  // A child killed by the test makes its call answer a failure.
  EXPECT_FALSE(answers.wait(first).ok);
  EXPECT_FALSE(answers.wait(second).ok);
}

TEST_F(BridgeCommandsTest, AHungChildHoldsUpNoOtherCommand) {
  hooks({{"list-skills", {{"sleep", 600}}}});
  const int hung = send("tallowick_list_skills", {{"venvDir", venv}, {"workspaceId", "w"}});
  ASSERT_TRUE(testing::eventually([&] { return !runs().empty(); }));
  const std::uint32_t pid = runs()[0].pid;

  // Five other calls finish while the hung child still runs, so one blocking job does not stall
  // the dispatcher.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(json_of(call("tallowick_list_providers", {{"venvDir", venv}})).is_array());
  }
  // The hung call is still unanswered after the five calls.
  EXPECT_FALSE(answers.has(hung));

  // The program never stops a bridge child; the test ends its own.
  ASSERT_TRUE(platform::kill_pid(pid));
  // rfind at position 0 is a prefix test: the error must begin with the signal line, and the
  // streams follow.
  EXPECT_EQ(answers.wait(hung).error_text().rfind("python failed: signal: 9\n", 0), 0u);
}

// Each channel is walked through start, one pending poll and a final poll. The outcome is chosen
// per channel through onboarding.json in the state folder.
TEST_F(BridgeCommandsTest, OnboardingFlowsFromStartToCredentials) {
  // Each flow: start, a poll that is still pending, a poll with the outcome.
  struct Flow {
    std::string channel;
    std::string outcome;
    std::string start, poll, id_key, id_arg;
    Json pending;
    std::function<bool(const Json&)> final;
  };
  // Every named key must be present, non-empty and non-null. Any other keys may appear.
  auto has = [](std::initializer_list<const char*> keys) {
    return [keys](const Json& j) {
      for (const char* k : keys) {
        if (!j.contains(k) || j[k] == "" || j[k].is_null()) return false;
      }
      return true;
    };
  };
  // The final answer must equal the expected object exactly.
  auto is = [](Json expected) { return [expected](const Json& j) { return j == expected; }; };
  const Flow flows[] = {
      {"feishu", "success", "tallowick_feishu_onboard_start", "tallowick_feishu_onboard_poll", "device_code",
       "deviceCode", {{"status", "authorization_pending"}}, has({"app_id", "app_secret"})},
      {"feishu", "expired", "tallowick_feishu_onboard_start", "tallowick_feishu_onboard_poll", "device_code",
       "deviceCode", {{"status", "authorization_pending"}}, is({{"error", "expired_token"}})},
      {"feishu", "denied", "tallowick_feishu_onboard_start", "tallowick_feishu_onboard_poll", "device_code",
       "deviceCode", {{"status", "authorization_pending"}}, is({{"error", "access_denied"}})},
      {"wecom", "success", "tallowick_wecom_onboard_start", "tallowick_wecom_onboard_poll", "scode", "scode",
       {{"status", "waiting"}}, has({"bot_id", "secret"})},
      {"wecom", "expired", "tallowick_wecom_onboard_start", "tallowick_wecom_onboard_poll", "scode", "scode",
       {{"status", "waiting"}}, is({{"status", "expired"}})},
      {"wecom", "error", "tallowick_wecom_onboard_start", "tallowick_wecom_onboard_poll", "scode", "scode",
       {{"status", "waiting"}}, has({"status", "error"})},
      {"qqbot", "success", "tallowick_qqbot_onboard_start", "tallowick_qqbot_onboard_poll", "session_id",
       "sessionId", {{"status", "waiting"}}, has({"status", "developer_id"})},
      {"qqbot", "error", "tallowick_qqbot_onboard_start", "tallowick_qqbot_onboard_poll", "session_id",
       "sessionId", {{"status", "waiting"}}, has({"status", "message"})},
      {"wechat", "success", "tallowick_wechat_onboard_start", "tallowick_wechat_onboard_poll", "qrcode", "qrcode",
       {{"status", "scaned"}}, has({"status", "token"})},
      {"wechat", "expired", "tallowick_wechat_onboard_start", "tallowick_wechat_onboard_poll", "qrcode", "qrcode",
       {{"status", "scaned"}}, is({{"status", "expired"}})},
  };
  for (const auto& f : flows) {
    // Sets this channel's outcome before the flow starts. Each flow's start gives a fresh id.
    testing::write_text(state / "onboarding.json", to_json_text(Json{{f.channel, f.outcome}}));
    const Json started = json_of(call(f.start, {{"venvDir", venv}}));
    ASSERT_TRUE(started.contains(f.id_key)) << started.dump();
    // The id from the start answer is passed back under the poll command's own key.
    const Json poll = {{"venvDir", venv}, {f.id_arg, started[f.id_key]}};
    // The same poll payload is sent twice: first it must answer the pending status, then the final
    // outcome.
    EXPECT_EQ(json_of(call(f.poll, poll)), f.pending) << f.channel << " " << f.outcome;
    const Json final = json_of(call(f.poll, poll));
    EXPECT_TRUE(f.final(final)) << f.channel << " " << f.outcome << ": " << final.dump();
  }

  // QQ bot: after the login the bot is created, with its secret or without.
  for (const std::string outcome : {"success", "needs-secret"}) {
    // With pending_polls set to 0, the first poll already reports the login as ok.
    testing::write_text(state / "onboarding.json", to_json_text(Json{{"qqbot", outcome}, {"pending_polls", 0}}));
    const Json session = {{"venvDir", venv},
                          {"sessionId", json_of(call("tallowick_qqbot_onboard_start", {{"venvDir", venv}}))["session_id"]}};
    EXPECT_EQ(json_of(call("tallowick_qqbot_onboard_poll", session))["status"], "ok");
    // The create step without a session takes the one that logged in last.
    for (const Json& bot : {json_of(call("tallowick_qqbot_onboard_poll_and_create", session)),
                            json_of(call("tallowick_qqbot_onboard_create", {{"venvDir", venv}}))}) {
      // Both create paths must give the same kind of result: full credentials on success, and a
      // needs_secret flag otherwise.
      EXPECT_TRUE(outcome == "success" ? has({"app_id", "app_secret"})(bot) : bot["needs_secret"] == true)
          << bot.dump();
    }
  }

  // A secret beginning with "-" is validated as the secret it is.
  for (const auto& [command, app_id] : {std::pair{"tallowick_qqbot_validate", "123"},
                                        std::pair{"tallowick_feishu_validate", "cli_1"}}) {
    // The secret begins with "-", so it goes out joined as "--app-secret=-s3cret-x". A true valid
    // shows that the module read it as the secret and not as an option.
    const Json valid = json_of(call(command, {{"venvDir", venv}, {"appId", app_id}, {"appSecret", "-s3cret-x"}}));
    EXPECT_EQ(valid["valid"], true) << command << ": " << valid.dump();
  }
}

}  // namespace
}  // namespace tallowick
