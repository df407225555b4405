// The launch-at-login commands through the real command table: the entry in
// the autostart folder and autoStartBackend in state.json.
#include <gtest/gtest.h>

#include "core/json.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary home. Commands run in a separate tallowick-invoke process with
// HOME, XDG_CONFIG_HOME and TALLOWICK_ROOT inside it, so the entry and state.json land there.
class AutostartCommands : public ::testing::Test {
 protected:
  testing::TempDir home;
  fs::path entry = home / ".config" / "autostart" / "com.tallowick.dunmarrow.desktop";

  Json invoke(const std::string& command, const Json& args = Json::object()) {
    const auto run = testing::run_tool({(testing::build_dir() / "tallowick-invoke").string(), command, to_json_text(args)},
                                       {{"HOME", home.path().string()},
                                        {"XDG_CONFIG_HOME", (home / ".config").string()},
                                        {"TALLOWICK_ROOT", (home / "root").string()}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // A reply that is not strict JSON becomes a null Json, which then fails the comparisons it is
    // checked against.
    return parse_json_strict(run.out).value_or(Json());
  }

  Json auto_start_backend() {
    const auto state = parse_json_strict(testing::read_text(home / "root" / "state.json"));
    // Null when state.json is missing, unparsable or lacks the key, so "never written" is told
    // apart from false.
    return state && state->contains("autoStartBackend") ? (*state)["autoStartBackend"] : Json();
  }
};

// The reply of a command that succeeds with no value.
const Json kNull = Json::parse(R"({"ok":true,"value":null})");

TEST_F(AutostartCommands, TheEntryFollowsTheSwitchAndStateJsonMirrorsIt) {
  EXPECT_EQ(invoke("autostart_is_enabled"), Json::parse(R"({"ok":true,"value":false})"));
  EXPECT_EQ(invoke("autostart_set_enabled", {{"enabled", true}}), kNull);
  // Enabling an entry that is already there must succeed too.
  EXPECT_EQ(invoke("autostart_set_enabled", {{"enabled", true}}), kNull);
  EXPECT_EQ(invoke("autostart_is_enabled"), Json::parse(R"({"ok":true,"value":true})"));
  EXPECT_EQ(auto_start_backend(), true);
  EXPECT_NE(testing::read_text(entry).find(" --background\n"), std::string::npos) << testing::read_text(entry);

  // Switched off by the user in the session's settings.
  testing::write_text(entry, testing::read_text(entry) + "Hidden=true\n");
  // Hidden=true makes the existing file read as off, and enabling again must turn it back on.
  EXPECT_EQ(invoke("autostart_is_enabled"), Json::parse(R"({"ok":true,"value":false})"));
  EXPECT_EQ(invoke("autostart_set_enabled", {{"enabled", true}}), kNull);
  EXPECT_EQ(invoke("autostart_is_enabled"), Json::parse(R"({"ok":true,"value":true})"));

  EXPECT_EQ(invoke("autostart_set_enabled", {{"enabled", false}}), kNull);
  // Disabling removes the entry file itself.
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(auto_start_backend(), false);
}

TEST_F(AutostartCommands, AFolderThatCannotHoldTheEntryChangesNothing) {
  // A plain file in place of the autostart folder makes writing the entry fail.
  testing::write_text(home / ".config" / "autostart", "not a folder");
  const Json answer = invoke("autostart_set_enabled", {{"enabled", true}});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"].get<std::string>().rfind("autostart enable failed: ", 0), 0u) << answer;
  // The choice is recorded only after a successful change, so state.json is never created.
  EXPECT_FALSE(fs::exists(home / "root" / "state.json"));
}

}  // namespace
}  // namespace tallowick
