/*
 * Tests for the command bridge: reading the page's messages, repairing lone surrogate escapes,
 * keeping closed channels as runs, and handing earlier pages' calls to later pages. It also covers
 * building the calls and the script sent to the page, and finding a local time zone's next offset
 * change. Further tests check capability grants by window label, asset scope matching of
 * normalised paths, and which origins count as the interface's own.
 */
#include "framework/bridge.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include <gtest/gtest.h>

#include "framework/config.h"
#include "framework/uri_schemes.h"
#include "testing/fixtures.h"

namespace tallowick::framework {
namespace {

TEST(Bridge, ReadsThePagesMessages) {
  auto ready = parse_bridge_message(R"({"token":"t","kind":"ready"})");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->kind, BridgeMessage::Kind::Ready);
  EXPECT_EQ(parse_bridge_message(R"({"token":"t","kind":"painted"})")->kind, BridgeMessage::Kind::Painted);

  auto invoke = parse_bridge_message(R"({"token":"t","kind":"invoke","id":7,"cmd":"x","payload":{"a":1}})");
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->id, 7u);
  EXPECT_EQ(invoke->command, "x");
  EXPECT_EQ(std::get<Json>(invoke->payload), Json::parse(R"({"a":1})"));

  auto raw = parse_bridge_message(R"({"token":"t","kind":"invoke","id":8,"cmd":"x","raw":[0,255,65]})");
  ASSERT_TRUE(raw);
  // The literal is split so that \xff does not take the following A as another hex digit. The
  // three bytes come from the array [0,255,65].
  EXPECT_EQ(std::get<RawPayload>(raw->payload).bytes, std::string("\0\xff" "A", 3));

  auto close = parse_bridge_message(R"({"token":"t","kind":"close","id":9})");
  ASSERT_TRUE(close);
  EXPECT_EQ(close->kind, BridgeMessage::Kind::Close);
  EXPECT_EQ(close->id, 9u);

  // Refused, in order: an empty text, a non-object, a missing token, an unknown kind, a raw byte
  // above 255, an invoke without id, a close without id, and a repeated key that the strict reader
  // does not accept.
  for (const char* bad : {"", "[]", R"({"kind":"ready"})", R"({"token":"t","kind":"other"})",
                          R"({"token":"t","kind":"invoke","id":1,"cmd":"x","raw":[256]})",
                          R"({"token":"t","kind":"invoke","cmd":"x","payload":{}})", R"({"token":"t","kind":"close"})",
                          R"({"token":"t","token":"u","kind":"ready"})"}) {
    EXPECT_FALSE(parse_bridge_message(bad)) << bad;
  }
}

// The page writes half of a character (a text cut inside an emoji) as an
// escape the JSON reader refuses; the invoke is still read, with U+FFFD in
// its place, so it gets its answer.
TEST(Bridge, ReadsAnInvokeHoldingHalfACharacter) {
  struct Case {
    const char* text;  // of the payload's one string, as JSON.stringify writes it
    std::string read;
  };
  const Case cases[] = {
      {R"(a\ud83d)", "a\xEF\xBF\xBD"},
      {R"(\ude00b)", "\xEF\xBF\xBD" "b"},
      {R"(\udc00\ud800)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},   // a whole character stays one
      {R"(\\ud800)", "\\ud800"},                  // a backslash, then text
      {R"(\\\ud800)", "\\\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // The case's text is set inside a JSON string unchanged, as the page would have sent it.
    const std::string message =
        std::string(R"({"token":"t","kind":"invoke","id":3,"cmd":"x","payload":{"name":")") + c.text + "\"}}";
    auto invoke = parse_bridge_message(message);
    ASSERT_TRUE(invoke) << c.text << ": " << invoke.error();
    EXPECT_EQ(std::get<Json>(invoke->payload)["name"], c.read) << c.text;
  }
}

TEST(Bridge, KeepsTheClosedChannelsAsFewRuns) {
  // Closed in any order, once or again; the runs are as many as the gaps
  // between them.
  struct Case {
    std::vector<std::uint64_t> closed;
    std::size_t runs;
  };
  // For {1,10,2,9,max} the runs are 1–2, 9–10 and max–max, so 3. For {2,2,4,3,3} the repeats
  // change nothing, and 3 joins 2–2 and 4–4 into one run.
  const Case cases[] = {
      {{}, 0},
      {{1, 2, 3}, 1},
      {{3, 1, 2}, 1},
      {{1, 3, 5}, 3},
      {{5, 1, 3, 4, 2}, 1},
      {{2, 2, 4, 3, 3}, 1},
      {{1, 10, 2, 9, 18446744073709551615u}, 3},
  };
  for (const auto& c : cases) {
    ClosedChannels channels;
    for (auto id : c.closed) channels.close(id);
    EXPECT_EQ(channels.runs(), c.runs) << ::testing::PrintToString(c.closed);
    // The probes include 0, which is never closed, and the largest number, so channel+1 at the top
    // of the range is exercised by close().
    for (std::uint64_t id : {0ull, 1ull, 2ull, 3ull, 4ull, 5ull, 6ull, 8ull, 9ull, 10ull, 11ull, 18446744073709551615ull}) {
      const bool closed = std::find(c.closed.begin(), c.closed.end(), id) != c.closed.end();
      EXPECT_EQ(channels.closed(id), closed) << ::testing::PrintToString(c.closed) << " " << id;
    }
  }
}

// A page's calls not answered while it showed go to the pages after it:
// those still running by name, the answers once.
TEST(Bridge, KeepsTheCallsOfPagesThatWentForThePageShownNow) {
  EarlierCalls calls;
  // Trace: `seen` is taken and forgotten, and `reset` is kept with its answer. take(2) sees only
  // calls of pages below 2, so `own` waits for take(3). Each answer is handed over once, and the
  // fourth take finds nothing.
  const auto seen = calls.begin(1, "get_platform_info");
  const auto backup = calls.begin(1, "export_workspace_backup");
  const auto reset = calls.begin(1, "factory_reset");
  const auto own = calls.begin(2, "list_workspaces");
  calls.end(seen, true, Answer::success(1));
  calls.end(reset, false, Answer::failure("busy"));
  EXPECT_EQ(to_json_text(calls.take(2)),
            R"({"running":["export_workspace_backup"],"answered":[{"command":"factory_reset","answer":{"ok":false,"error":"busy"}}]})");
  calls.end(backup, false, Answer::success(Json::object({{"filename", "b.zip"}})));
  calls.end(own, false, Answer::success(nullptr));
  EXPECT_EQ(to_json_text(calls.take(2)),
            R"({"running":[],"answered":[{"command":"export_workspace_backup","answer":{"ok":true,"value":{"filename":"b.zip"}}}]})");
  EXPECT_EQ(to_json_text(calls.take(3)),
            R"({"running":[],"answered":[{"command":"list_workspaces","answer":{"ok":true,"value":null}}]})");
  EXPECT_EQ(to_json_text(calls.take(3)), R"({"running":[],"answered":[]})");

  // A page that asks for some commands leaves the others' answers for a
  // page that asks for them.
  const auto status = calls.begin(3, "get_service_status");
  const auto bundle = calls.begin(3, "export_diagnostic_bundle");
  calls.end(status, false, Answer::success(1));
  // `status` is answered but not asked for, so it stays. `bundle` still runs and is listed by
  // name. An empty list asks for no command at all.
  EXPECT_EQ(to_json_text(calls.take(4, std::vector<std::string>{"export_diagnostic_bundle"})),
            R"({"running":["export_diagnostic_bundle"],"answered":[]})");
  EXPECT_EQ(to_json_text(calls.take(4, std::vector<std::string>{})), R"({"running":[],"answered":[]})");
  calls.end(bundle, false, Answer::success("b.zip"));
  // Without a list every command is asked for, and the answers come oldest call first.
  EXPECT_EQ(to_json_text(calls.take(4)),
            R"({"running":[],"answered":[{"command":"get_service_status","answer":{"ok":true,"value":1}},)"
            R"({"command":"export_diagnostic_bundle","answer":{"ok":true,"value":"b.zip"}}]})");
}

// Answers that no page takes are dropped, the oldest first, past a bound;
// a call that still runs is kept however many there are, to be waited for.
TEST(Bridge, KeepsTheEarlierCallsThatRunAmongAnswersWithoutEnd) {
  // 3000 answers pass the bound of 1024, so only the last ones survive: values 1976 to 2999. All
  // 1501 running calls survive, `install` first because it has the lowest number.
  EarlierCalls calls;
  const auto install = calls.begin(1, "pip_install");
  std::vector<std::uint64_t> running;
  for (int i = 0; i < 1500; ++i) running.push_back(calls.begin(1, "backend_fetch"));
  for (int i = 0; i < 3000; ++i) calls.end(calls.begin(1, "get_platform_info"), false, Answer::success(i));
  Json kept = calls.take(2);
  EXPECT_EQ(kept["running"].size(), 1501u);
  EXPECT_EQ(kept["running"][0], Json("pip_install"));
  ASSERT_EQ(kept["answered"].size(), 1024u);
  EXPECT_EQ(kept["answered"][0]["answer"]["value"], Json(3000 - 1024));
  EXPECT_EQ(kept["answered"][1023]["answer"]["value"], Json(2999));

  // Once it has ended, its answer is kept as any other.
  calls.end(install, false, Answer::success("done"));
  EXPECT_EQ(to_json_text(calls.take(2, std::vector<std::string>{"pip_install"})),
            R"({"running":[],"answered":[{"command":"pip_install","answer":{"ok":true,"value":"done"}}]})");
  for (std::size_t i = 0; i < running.size(); ++i) calls.end(running[i], false, Answer::success(i));
  kept = calls.take(2);
  EXPECT_EQ(kept["running"].size(), 0u);
  ASSERT_EQ(kept["answered"].size(), 1024u);
  EXPECT_EQ(kept["answered"][0]["answer"]["value"], Json(1500 - 1024));
  EXPECT_EQ(to_json_text(calls.take(2)), R"({"running":[],"answered":[]})");
}

TEST(Bridge, SplitsPluginCommands) {
  // Only "plugin:" followed by a name, "|" and an op splits.
  EXPECT_EQ(split_plugin_command("plugin:dialog|ask"), (std::pair<std::string, std::string>{"dialog", "ask"}));
  EXPECT_FALSE(split_plugin_command("dialog|ask"));
  EXPECT_FALSE(split_plugin_command("plugin:dialog"));
  EXPECT_FALSE(split_plugin_command("get_platform_info"));
}

// What goes to the page is JSON text, valid UTF-8 (GVariant strings must be),
// that the page parses: never code made of a message's text.
TEST(Bridge, PageCallsCarryTextSafely) {
  const PageCall event = event_call("a\"b", Json("</script>\xff"));
  EXPECT_EQ(event.function, "event");
  EXPECT_EQ(event.key, "\"a\\\"b\"");
  EXPECT_EQ(event.value, "\"</script>\xEF\xBF\xBD\"");
  const PageCall answer = answer_call(3, Answer::failure("no \"such\""));
  EXPECT_EQ(answer.function, "answer");
  EXPECT_EQ(answer.key, "3");
  EXPECT_EQ(answer.value, "{\"ok\":false,\"error\":\"no \\\"such\\\"\"}");
  const PageCall channel = channel_call(7, Json("\x01"));
  EXPECT_EQ(channel.function, "channel");
  EXPECT_EQ(channel.key, "7");
  EXPECT_EQ(channel.value, "\"\\u0001\"");
  const std::string script = bridge_script("tok\"en", "main", {.offset_ms = -3600000, .from_ms = 5, .until_ms = 9});
  EXPECT_NE(script.find(R"(const token = "tok\"en";)"), std::string::npos);
  EXPECT_NE(script.find(R"(const localTime = {"offset":-3600000,"from":5,"until":9};)"), std::string::npos);
  EXPECT_NE(bridge_script("t", "main", {}).find("const localTime = null;"), std::string::npos);
  // A label holding the placeholder names stays text, and the real placeholders are still filled
  // in.
  const std::string odd = bridge_script("t", "__TOKEN__ __LOCAL_TIME__", {});
  EXPECT_NE(odd.find(R"(const token = "t";)"), std::string::npos);
  EXPECT_NE(odd.find(R"(const label = "__TOKEN__ __LOCAL_TIME__";)"), std::string::npos);
  EXPECT_NE(odd.find("const localTime = null;"), std::string::npos);
  EXPECT_NE(new_bridge_token(), new_bridge_token());
  // Eight random 32-bit words at eight hex digits each make 64 characters.
  EXPECT_EQ(new_bridge_token().size(), 64u);
}

TEST(LocalTimeSpan, HoldsTheOffsetOfNowUntilItsNextChangeToTheSecond) {
  constexpr std::int64_t kHour = 3600000;
  const struct {
    const char* zone;
    std::time_t now;  // UTC
    std::int64_t offset_ms;
    std::time_t until;  // UTC
  } cases[] = {
      // No change: a year ahead.
      {"UTC0", 1767225600 /* 2026-01-01 00:00 */, 0, 1767225600 + 366 * 86400},
      // Summer time from the last Sunday of March, 02:00 local.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1772366400 /* 2026-03-01 12:00 */, kHour, 1774746000 /* 2026-03-29 01:00 */},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1782907200 /* 2026-07-01 12:00 */, 2 * kHour, 1792890000 /* 2026-10-25 01:00 */},
      // Half an hour off the hour, in the southern summer; and west of UTC.
      {"ACST-9:30ACDT,M10.1.0,M4.1.0/3", 1768478400 /* 2026-01-15 12:00 */, 10 * kHour + kHour / 2,
       1775320200 /* 2026-04-04 16:30 */},
      {"NST3:30NDT,M3.2.0,M11.1.0", 1768478400, -(3 * kHour + kHour / 2), 1772947800 /* 2026-03-08 05:30 */},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    // TZ holds a POSIX zone rule, and tzset makes the C library read it before local_time_span
    // asks for local times.
    testing::ScopedEnv zone("TZ", c.zone);
    ::tzset();
    // In the first summer-time case, one hour east of UTC with the change at 02:00 local, `until`
    // is the first second at the new offset: 01:00 UTC, found to the second by the bisection.
    const LocalTimeSpan span = local_time_span(c.now);
    EXPECT_EQ(span.offset_ms, c.offset_ms);
    EXPECT_EQ(span.from_ms, std::int64_t{c.now} * 1000);
    EXPECT_EQ(span.until_ms, std::int64_t{c.until} * 1000);
  }
  ::tzset();  // the zone of before
}

TEST(Capability, GrantsByWindowLabelAndOperation) {
  const std::vector<Capability> caps = {
      {"default", {"main", "org-editor-popup"}, {{"dialog", "ask"}, {"app", "*"}}}};
  const struct {
    const char* label;
    const char* plugin;
    const char* op;
    bool allowed;
  } cases[] = {
      {"main", "dialog", "ask", true},         {"org-editor-popup", "dialog", "ask", true},
      {"main", "dialog", "open", false},       {"pet_window", "dialog", "ask", false},
      {"main", "app", "version", true},        {"other", "app", "version", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capability_allows(caps, c.label, c.plugin, c.op), c.allowed) << c.label << " " << c.plugin << "|" << c.op;
  }
}

TEST(AssetScope, MatchesTheNormalisedPathFolderByFolder) {
  // "**" matches any depth below its folder, while "*" matches within one folder only. Paths are
  // compared after "." and ".." are resolved, so ".." cannot climb out.
  const std::vector<std::string> pictures = {"/home/u/pictures/**", "/srv/*.png"};
  const struct {
    const char* path;
    bool in;
  } cases[] = {
      {"/home/u/pictures/a.png", true},
      {"/home/u/pictures/2024/trip/a.png", true},
      {"/home/u/pictures/./a.png", true},
      {"/home/u/pictures/../.ssh/id_rsa", false},
      {"/home/u/pictures/../../../etc/passwd", false},
      {"/srv/logo.png", true},
      {"/srv/sub/logo.png", false},  // "*" stays within one folder
      {"/srv/../etc/x.png", false},
      {"home/u/pictures/a.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(in_asset_scope(pictures, c.path), c.in) << c.path;
  EXPECT_TRUE(in_asset_scope({"**"}, "/etc/passwd"));
  // An empty scope admits nothing, and "**" alone admits any absolute path.
  EXPECT_FALSE(in_asset_scope({}, "/etc/passwd"));
}

TEST(Origin, OnlyTheInterfacesOwnPages) {
  // Only the tallowick scheme with the host exactly "localhost" counts. A longer host, another
  // scheme or another host is refused.
  EXPECT_TRUE(is_app_origin("tallowick://localhost/index.html"));
  EXPECT_TRUE(is_app_origin("tallowick://localhost"));
  for (const char* other : {"tallowick://localhost.evil/", "http://localhost/", "tallowick://other/",
                            "asset://localhost/etc/passwd", "about:blank"}) {
    EXPECT_FALSE(is_app_origin(other)) << other;
  }
}

}  // namespace
}  // namespace tallowick::framework
