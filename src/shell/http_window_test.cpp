// The interface's HTTP in the real window: the page's fetch of the local
// server through the program, the page's own upload, the HTTP plugin's
// scope, and a page that goes away while a body streams.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/json.h"
#include "core/text.h"
#include "testing/http_test_fixture.h"
#include "testing/desktop.h"
#include "testing/webdriver.h"

namespace tallowick {
namespace {

using testing::eventually;

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(DesktopWindow, ThePagesHttpReachesThisMachinesServerAndNothingElse) {
  testing::XvfbDisplay display;
  testing::DesktopHome home(display);
  auto& server = testing::test_routes_server();
  const std::string base = testing::test_route("");
  testing::WebDriver driver(home, {});
  // The interface relays fetch once it has loaded.
  ASSERT_TRUE(eventually([&] { return driver.run("return !String(window.fetch).includes('[native code]');") == true; }));

  const std::string fetch_json =
      "const [url, init, done] = arguments;"
      "fetch(url, init).then(r => r.json().then(body => done({status: r.status, body})))"
      "  .catch(e => done({error: String(e)}));";
  const Json health = driver.run_async(fetch_json, Json::array({base + "/api/health", Json::object()}));
  EXPECT_EQ(health["status"], 200) << health.dump();
  EXPECT_EQ(health["body"]["status"], "ok");
  // Through the program: no page origin and no browser's user agent reach the
  // server, the page's own header does.
  const Json echo = driver.run_async(
      fetch_json, Json::array({base + "/test/echo", {{"method", "PUT"}, {"body", "文本"}, {"headers", {{"X-From-Page", "1"}}}}}));
  ASSERT_EQ(echo["status"], 200) << echo.dump();
  EXPECT_EQ(echo["body"]["method"], "PUT");
  EXPECT_EQ(echo["body"]["body"], "文本");
  std::map<std::string, std::string> seen;
  for (const auto& h : echo["body"]["headers"]) seen[ascii_lowercase(h[0].get<std::string>())] = h[1];
  EXPECT_EQ(seen["x-from-page"], "1");
  EXPECT_FALSE(seen.contains("origin")) << echo.dump();
  EXPECT_FALSE(seen.contains("user-agent")) << echo.dump();

  // A form with a file goes from the webview itself, after its preflight.
  const Json upload = driver.run_async(
      "const [url, done] = arguments; const form = new FormData();"
      "form.append('note', '你好'); form.append('file', new Blob(['file body']), 'a.txt');"
      "fetch(url, {method: 'POST', body: form, headers: {'X-Upload': '1'}})"
      "  .then(r => r.json()).then(done, e => done({error: String(e)}));",
      Json::array({base + "/test/upload"}));
  EXPECT_EQ(upload["fields"]["note"], "你好") << upload.dump();
  ASSERT_EQ(upload["files"].size(), 1u) << upload.dump();
  EXPECT_EQ(upload["files"][0]["filename"], "a.txt");
  EXPECT_EQ(upload["files"][0]["text"], "file body");
  EXPECT_NE(server.output().find("\"OPTIONS /test/upload HTTP/1.1\" 204"), std::string::npos) << server.output();

  // The HTTP plugin reaches this machine's servers only.
  for (const std::string url : {"http://example.test/", "http://127.0.0.1.example/", "http://user@127.0.0.1/"}) {
    const Json refused = driver.invoke("plugin:http|fetch", {{"url", url}});
    EXPECT_EQ(refused["error"], "url not allowed on the configured scope: " + url) << refused.dump();
  }
  auto plugin_fetch = [&](const std::string& url) {
    const Json rid = driver.invoke("plugin:http|fetch", {{"method", "GET"}, {"url", url}});
    EXPECT_EQ(rid["ok"], true) << rid.dump();
    const Json head = driver.invoke("plugin:http|fetch_send", {{"rid", rid["value"]}});
    EXPECT_EQ(head["ok"], true) << head.dump();
    const Json body = driver.invoke("plugin:http|fetch_read_body", {{"rid", head["value"]["rid"]}});
    EXPECT_EQ(body["ok"], true) << body.dump();
    return std::pair(head["value"], base64_decode(body["value"].get<std::string>()).value_or("?"));
  };
  const auto [missing, missing_body] = plugin_fetch(base + "/test/not-found-body");
  EXPECT_EQ(missing["status"], 404);
  EXPECT_EQ(missing_body, "nothing here");
  const auto [moved, moved_body] = plugin_fetch(base + "/test/redirect?to=http://example.test/x");
  EXPECT_EQ(moved["status"], 302) << "a redirect off this machine is answered as it came";
  EXPECT_EQ(moved_body, "redirecting");
  const auto [followed, followed_body] = plugin_fetch(base + "/test/redirect?to=/test/latin1");
  EXPECT_EQ(followed["url"], base + "/test/latin1");
  EXPECT_EQ(followed_body, "caf\xE9");

  // A page that goes away while a body streams ends the transfer.
  const std::size_t gone_before = count_of(server.output(), "endless body ended: client gone");
  EXPECT_EQ(driver.run_async("const [url, done] = arguments;"
                             "fetch(url).then(r => r.body.getReader().read()).then(p => done(p.done), e => done(String(e)));",
                             Json::array({base + "/test/endless?ms=50"})),
            false);
  ASSERT_TRUE(driver.navigate("about:blank"));
  EXPECT_TRUE(eventually([&] { return count_of(server.output(), "endless body ended: client gone") > gone_before; }))
      << server.output();
}

}  // namespace
}  // namespace tallowick
