#include "framework/bridge.h"

#include <gtest/gtest.h>

#include "framework/config.h"
#include "framework/uri_schemes.h"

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
  EXPECT_EQ(std::get<RawPayload>(raw->payload).bytes, std::string("\0\xff" "A", 3));

  for (const char* bad : {"", "[]", R"({"kind":"ready"})", R"({"token":"t","kind":"other"})",
                          R"({"token":"t","kind":"invoke","id":1,"cmd":"x","raw":[256]})",
                          R"({"token":"t","kind":"invoke","cmd":"x","payload":{}})",
                          R"({"token":"t","token":"u","kind":"ready"})"}) {
    EXPECT_FALSE(parse_bridge_message(bad)) << bad;
  }
}

TEST(Bridge, SplitsPluginCommands) {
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
  const std::string script = bridge_script("tok\"en", "main");
  EXPECT_NE(script.find(R"(const token = "tok\"en";)"), std::string::npos);
  EXPECT_NE(new_bridge_token(), new_bridge_token());
  EXPECT_EQ(new_bridge_token().size(), 64u);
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
  EXPECT_FALSE(in_asset_scope({}, "/etc/passwd"));
}

TEST(Origin, OnlyTheInterfacesOwnPages) {
  EXPECT_TRUE(is_app_origin("tallowick://localhost/index.html"));
  EXPECT_TRUE(is_app_origin("tallowick://localhost"));
  for (const char* other : {"tallowick://localhost.evil/", "http://localhost/", "tallowick://other/",
                            "asset://localhost/etc/passwd", "about:blank"}) {
    EXPECT_FALSE(is_app_origin(other)) << other;
  }
}

}  // namespace
}  // namespace tallowick::framework
