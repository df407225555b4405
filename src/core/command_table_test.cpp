/*
 * Exercises CommandTable by registering six commands in a fixture and invoking them through a
 * bind-then-run path, using a headless app and window that record what the bodies do. The tests
 * pin down how each argument kind is decoded from a JSON payload. They fix the exact error texts
 * for bad or missing arguments and for bytes payloads. They also check how values, Result and void
 * bodies become Answers, that app, window and channel arguments come from the request rather than
 * the payload, and what describe() and add() report.
 */
#include "core/command_table.h"

#include <gtest/gtest.h>

#include <map>

#include "core/headless_app.h"

namespace tallowick {
namespace {

// Body of "kinds": echoes every decoded argument back as JSON, so one string comparison checks the
// whole decoding; entries and headers become arrays of pairs, so both accepted entry shapes
// compare the same.
Json echo_kinds(bool flag, std::uint16_t port, std::optional<std::uint64_t> count, std::vector<std::string> list,
                std::vector<EnvEntry> entries, std::optional<HeaderMap> headers) {
  Json entries_json = Json::array();
  for (const auto& e : entries) entries_json.push_back({e.key, e.value});
  // An absent or null headers argument stays JSON null here, which lets a test tell an empty
  // optional from a present one.
  Json headers_json = nullptr;
  if (headers) {
    headers_json = Json::array();
    for (const auto& [k, v] : *headers) headers_json.push_back({k, v});
  }
  // count is written as null when absent; the tests expect the largest u64 to come back digit for
  // digit.
  return Json{{"flag", flag},     {"port", port}, {"count", count ? Json(*count) : Json(nullptr)},
              {"list", list},     {"entries", entries_json}, {"headers", headers_json}};
}

Result<std::string> texts(std::string a, std::optional<std::string> b) {
  if (a == "fail") return fail("出错了: body error");
  return a + "|" + b.value_or("<none>");
}

// Takes no payload arguments, so any payload, even a bytes one, must still run it.
std::string no_args() { return "ran"; }

// One message a channel body sent, with the channel id it was addressed to.
struct Sent {
  std::uint64_t id;
  Json message;
};

class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Key lists name the payload and channel parameters in order; app handle and window parameters
    // get no key, as with_app's single "s" and with_channel's single "onEvent" show.
    table.add("kinds", RunKind::Sync, echo_kinds, {"flag", "port", "count", "list", "entries", "headers"});
    table.add("texts", RunKind::Sync, texts, {"a", "b"});
    table.add("no_args", RunKind::Sync, no_args, {});
    // The AppHandle& is filled from the invocation's app, so the emitted event lands in
    // `recorded`.
    table.add("with_app", RunKind::Sync, [](AppHandle& app, std::string s) { app.emit("seen", s); }, {"s"});
    // The run kind matters only to a dispatcher; here the body runs inline, and the channel's id
    // comes from the "onEvent" string.
    table.add("with_channel", RunKind::Async, [](Channel ch, CallingWindow& w) { ch.send(w.label()); }, {"onEvent"});
    table.add("nothing", RunKind::Sync, []() -> Result<void> { return ok(); }, {});
  }

  // One dispatch without threads: builds an Invocation with the recording app, a headless window
  // labelled "main" and a sender that stores each message, binds it, and turns a bind error into a
  // failed Answer before any body runs.
  Answer call(const std::string& name, Payload payload) {
    const CommandSpec* spec = table.find(name);
    EXPECT_NE(spec, nullptr) << name;
    std::shared_ptr<AppHandle> app = recorder;
    std::shared_ptr<CallingWindow> window = std::make_shared<HeadlessWindow>(record, "main");
    ChannelSender sender{.send = [this](std::uint64_t id, const Json& m) {
      sent.push_back({id, m});
      // Returning true reports the message as delivered.
      return true;
    }};
    Invocation inv{name, payload, app, window, sender};
    auto bound = spec->bind(inv);
    if (!bound) return Answer::failure(bound.error());
    return (*bound)();
  }

  std::vector<Json> recorded;
  // Declared before `recorder` because members initialise in declaration order, and the
  // HeadlessApp below is built from this recorder.
  HeadlessRecorder record = [this](const Json& line) { recorded.push_back(line); };
  CommandTable table;
  // Only "main" counts as an existing window for the app's window calls.
  std::shared_ptr<HeadlessApp> recorder = std::make_shared<HeadlessApp>(record, std::set<std::string, std::less<>>{"main"});
  std::vector<Sent> sent;
};

// Every argument of "kinds" valid and at an edge: the largest u16 and u64, a non-ASCII string,
// entries in both object and pair form, headers as an object; the helpers below vary one key of
// it.
const Json kValidKinds = Json::parse(R"({"flag":true,"port":65535,"count":18446744073709551615,
  "list":["a","中"],"entries":[{"key":"K","value":"V"},["K2","V2"]],"headers":{"X-A":"1","B":"2"}})");

// Copy of kValidKinds with one key replaced, so each error case has exactly one bad argument.
Json with(const std::string& key, const Json& value) {
  Json j = kValidKinds;
  j[key] = value;
  return j;
}
// Copy with one key removed; for the optional count this must still succeed.
Json without(const std::string& key) {
  Json j = kValidKinds;
  j.erase(key);
  return j;
}

TEST_F(CommandTableTest, DecodesEveryArgumentKind) {
  const Answer a = call("kinds", kValidKinds);
  ASSERT_TRUE(a.ok) << a.error_text();
  EXPECT_EQ(to_json_text(a.value),
            R"({"flag":true,"port":65535,"count":18446744073709551615,"list":["a","中"],)"
            R"("entries":[["K","V"],["K2","V2"]],"headers":[["X-A","1"],["B","2"]]})");
  // An absent optional count and a null optional headers both decode to empty optionals rather
  // than failing.
  EXPECT_EQ(call("kinds", without("count")).value["count"], nullptr);
  EXPECT_EQ(call("kinds", with("headers", nullptr)).value["headers"], nullptr);
}

// Each case fixes the whole message: "invalid args `<key>` for command `<name>`: " followed by the
// type, value, length or field that failed.
TEST_F(CommandTableTest, DecodingErrorTexts) {
  const std::string pre = "invalid args `";
  struct Case {
    std::string command;
    Payload payload;
    std::string error;
  };
  const Case cases[] = {
      {"kinds", without("flag"), "invalid args `flag` for command `kinds`: command kinds missing required key flag"},
      {"kinds", with("flag", nullptr), "invalid args `flag` for command `kinds`: invalid type: null, expected a boolean"},
      {"kinds", with("flag", "true"),
       "invalid args `flag` for command `kinds`: invalid type: string \"true\", expected a boolean"},
      {"kinds", with("port", 65536), "invalid args `port` for command `kinds`: invalid value: integer `65536`, expected u16"},
      {"kinds", with("port", "80"), "invalid args `port` for command `kinds`: invalid type: string \"80\", expected u16"},
      {"kinds", with("port", -1), "invalid args `port` for command `kinds`: invalid value: integer `-1`, expected u16"},
      {"kinds", with("count", -1), "invalid args `count` for command `kinds`: invalid value: integer `-1`, expected u64"},
      {"kinds", with("count", 1.5),
       "invalid args `count` for command `kinds`: invalid type: floating point `1.5`, expected u64"},
      {"kinds", with("list", Json::array({"a", 1})),
       "invalid args `list` for command `kinds`: invalid type: integer `1`, expected a string"},
      {"kinds", with("list", "a"), "invalid args `list` for command `kinds`: invalid type: string \"a\", expected a sequence"},
      {"kinds", with("entries", Json::parse(R"([{"key":"K"}])")),
       "invalid args `entries` for command `kinds`: missing field `value`"},
      {"kinds", with("entries", Json::parse(R"([["K"]])")),
       "invalid args `entries` for command `kinds`: invalid length 1, expected struct EnvEntry with 2 elements"},
      {"kinds", with("headers", Json::parse(R"({"A":1})")),
       "invalid args `headers` for command `kinds`: invalid type: integer `1`, expected a string"},
      // Only the first failing argument in table order is named.
      {"kinds", Json::object(), "invalid args `flag` for command `kinds`: command kinds missing required key flag"},
      {"kinds", Json::array({true}), "invalid args `flag` for command `kinds`: command kinds missing required key flag"},
      {"kinds", RawPayload{"bytes"},
       "invalid args `flag` for command `kinds`: command kinds expected a value for key flag but the IPC call used a "
       "bytes payload"},
      {"texts", RawPayload{""},
       "invalid args `a` for command `texts`: command texts expected a value for key a but the IPC call used a bytes "
       "payload"},
      {"texts", Json{{"a", "x"}, {"b", 5}}, "invalid args `b` for command `texts`: invalid type: integer `5`, expected a string"},
      {"with_channel", Json{{"onEvent", "__CHANNEL__:x"}},
       "invalid args `onEvent` for command `with_channel`: invalid value: string \"__CHANNEL__:x\", expected a string "
       "of the form \"__CHANNEL__:<number>\""},
      {"with_channel", Json{{"onEvent", 3}},
       "invalid args `onEvent` for command `with_channel`: invalid type: integer `3`, expected a string of the form "
       "\"__CHANNEL__:<number>\""},
      {"with_channel", RawPayload{"x"},
       "invalid args `onEvent` for command `with_channel`: command with_channel expected a value for key onEvent but "
       "the IPC call used a bytes payload"},
  };
  // EXPECT rather than ASSERT, so every wrong text in the table is reported in one run.
  for (const auto& c : cases) {
    const Answer a = call(c.command, c.payload);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error_text(), c.error);
  }
}

TEST_F(CommandTableTest, AnswerForms) {
  EXPECT_EQ(call("texts", Json{{"a", "x"}}).value, "x|<none>");
  EXPECT_EQ(call("texts", Json{{"a", "x"}, {"b", nullptr}}).value, "x|<none>");
  EXPECT_EQ(call("texts", Json{{"a", "x"}, {"b", "y"}, {"ignored", 1}}).value, "x|y");
  // A Result failure from the body passes through unchanged, without the "invalid args" prefix.
  const Answer body_error = call("texts", Json{{"a", "fail"}});
  EXPECT_FALSE(body_error.ok);
  EXPECT_EQ(body_error.error_text(), "出错了: body error");
  // A Result<void> body answers ok with a null value.
  const Answer nothing = call("nothing", Json::object());
  EXPECT_TRUE(nothing.ok);
  EXPECT_TRUE(nothing.value.is_null());
}

TEST_F(CommandTableTest, CommandsWithoutPayloadArgumentsAcceptAnyPayload) {
  // Includes a bytes payload with a non-UTF-8 byte: with no keys to look up, each of these
  // payloads must still run the body.
  for (const Payload& p : {Payload(Json(nullptr)), Payload(Json(42)), Payload(Json("x")), Payload(RawPayload{"\xFF"})}) {
    EXPECT_EQ(call("no_args", p).value, "ran");
  }
}

// The emitted event shows up in `recorded`, and the channel string "__CHANNEL__:17" routes the
// window's label to sender id 17.
TEST_F(CommandTableTest, HandleWindowAndChannelComeFromTheRequest) {
  EXPECT_TRUE(call("with_app", Json{{"s", "hi"}}).ok);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(to_json_text(recorded[0]), R"({"event":"seen","payload":"hi"})");
  EXPECT_TRUE(call("with_channel", Json{{"onEvent", "__CHANNEL__:17"}}).ok);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, 17u);
  EXPECT_EQ(sent[0].message, "main");
}

// with_channel has one key but two args: the CallingWindow parameter is listed as a keyless arg
// after the channel.
TEST_F(CommandTableTest, RowsDescribeTheirArguments) {
  const CommandSpec* spec = table.find("with_channel");
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(spec->args.size(), 2u);
  EXPECT_EQ(spec->args[0].key, "onEvent");
  EXPECT_EQ(spec->args[0].kind, ArgKind::EventChannel);
  EXPECT_EQ(spec->args[1].kind, ArgKind::CallingWindow);
  std::map<std::string, std::string> described;
  const Json description = table.describe();
  // Rows are keyed by name, so the checks do not depend on the order of describe()'s rows.
  for (const Json& row : description["commands"]) described[row["name"]] = to_json_text(row);
  // Keyless args omit "key"; "fails" is true for the Result-returning bodies and "result" names
  // the success value's JSON type, "null" for void and Result<void>.
  EXPECT_EQ(described["with_channel"],
            R"({"name":"with_channel","run":"async","args":[{"key":"onEvent","kind":"event_channel"},)"
            R"({"kind":"calling_window"}],"result":"null","fails":false})");
  EXPECT_EQ(described["with_app"],
            R"({"name":"with_app","run":"sync","args":[{"kind":"application_handle"},{"key":"s","kind":"text"}],)"
            R"("result":"null","fails":false})");
  EXPECT_EQ(described["texts"],
            R"({"name":"texts","run":"sync","args":[{"key":"a","kind":"text"},{"key":"b","kind":"optional_text"}],)"
            R"("result":"string","fails":true})");
  EXPECT_EQ(described["nothing"], R"({"name":"nothing","run":"sync","args":[],"result":"null","fails":true})");
  // add rejects a name already in the table and a key list that does not match the payload
  // parameters, both with std::logic_error.
  EXPECT_THROW(table.add("texts", RunKind::Sync, texts, {"a", "b"}), std::logic_error);
  EXPECT_THROW(table.add("keys", RunKind::Sync, texts, {"a"}), std::logic_error);
}

}  // namespace
}  // namespace tallowick
