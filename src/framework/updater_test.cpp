/*
 * Tests version ordering against a table read in both directions, and the update flow against a
 * loopback server. The UpdateServer fixture holds a fresh minisign key pair and a package of about
 * 300,000 bytes. It also holds a manifest, a status and a served package, which tests change under
 * the mutex the server's handler also takes. publish writes a manifest whose entry for this
 * platform points at the served package, and check runs check_for_update expecting success.
 */
#include "framework/updater.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/base64.h"
#include "testing/http_test_fixture.h"
#include "testing/loopback_http_server.h"
#include "testing/minisign_signer.h"

namespace tallowick::framework {
namespace {

using testing::LoopbackHttpServer;

TEST(Updater, VersionsCompareBySemanticVersioning) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"1.27.5", "1.27.5", 0},        {"v1.27.5", "1.27.5", 0},        {"1.27.5+build.7", "1.27.5", 0},
      {"1.28.0", "1.27.5", 1},        {"1.27.10", "1.27.9", 1},        {"2.0.0", "1.99.99", 1},
      {"1.28.0-beta.1", "1.28.0", -1}, {"1.28.0-beta.2", "1.28.0-beta.10", -1},
      {"1.28.0-alpha", "1.28.0-alpha.1", -1}, {"1.28.0-1", "1.28.0-alpha", -1}, {"1.28.0-rc", "1.27.5", 1},
  };
  for (const auto& [a, b, expected] : cases) {
    EXPECT_EQ(compare_versions(a, b), expected) << a << " vs " << b;
    // Every case is also checked reversed, so the table proves the ordering antisymmetric.
    EXPECT_EQ(compare_versions(b, a), -expected) << b << " vs " << a;
  }
  // Empty text, wrong part counts, a non-number, an empty pre-release or identifier, and a bare
  // word all parse as nothing.
  for (const char* bad : {"", "1.2", "1.2.3.4", "1.x.3", "1.2.3-", "1.2.3-a..b", "latest"}) {
    EXPECT_EQ(compare_versions(bad, "1.0.0"), std::nullopt) << bad;
  }
}

// A loopback update server: the manifest and the package, each replaceable.
class UpdateServer : public ::testing::Test {
 protected:
  testing::MinisignKeys keys = testing::make_minisign_keys();
  // Large enough that the download arrives in more than one piece, which the progress test relies
  // on.
  std::string package = make_package();
  std::mutex mutex;
  std::string manifest;
  // Kept apart from package, so a test can alter the served bytes while the signature still covers
  // the original.
  std::string served_package = package;
  int manifest_status = 200;
  LoopbackHttpServer server{[this](const testing::ReceivedRequest& r) {
    std::lock_guard lock(mutex);
    if (r.target == "/api/latest.json") {
      // A bare 204 with no body, for the path where nothing is newer.
      if (manifest_status == 204) return std::string("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
      return LoopbackHttpServer::response(manifest_status, "X", manifest, {{"Content-Type", "application/json"}});
    }
    if (r.target == "/pkg/update.tar.gz") return LoopbackHttpServer::response(200, "OK", served_package);
    return LoopbackHttpServer::response(404, "Not Found", "");
  }};
  UpdaterSettings settings{{server.url("/api/latest.json")}, base64_encode(keys.public_key_file), "passive"};

  static std::string make_package() {
    std::string bytes;
    for (int i = 0; bytes.size() < 300'000; ++i) bytes += std::to_string(i * 7919) + ",";
    return bytes;
  }

  void publish(const std::string& version, const std::string& signature_file) {
    // Beside this platform's entry, a foreign platform's entry shows that only
    // update_platform_key's entry is chosen.
    Json m = {{"version", version},
              {"notes", "Faster starts"},
              {"pub_date", "2024-05-01T10:00:00Z"},
              {"platforms",
               {{"windows-x86_64", {{"url", "https://example.invalid/setup.exe"}, {"signature", "x"}}},
                {update_platform_key(),
                 {{"url", server.url("/pkg/update.tar.gz")}, {"signature", base64_encode(signature_file)}}}}}};
    std::lock_guard lock(mutex);
    manifest = m.dump();
  }

  std::optional<AvailableUpdate> check(std::string_view current = "1.27.5") {
    auto r = check_for_update(settings, current);
    EXPECT_TRUE(r) << r.error();
    // A failed check is recorded by EXPECT_TRUE and yields none, so the test carries on.
    return r ? *r : std::nullopt;
  }
};

TEST_F(UpdateServer, ASignedNewerUpdateIsFoundAndDownloadedWithProgress) {
  publish("1.28.0", testing::minisign_signature_file(package, keys));
  const auto update = check();
  ASSERT_TRUE(update);
  EXPECT_EQ(to_json_text(update->to_json()),
            R"({"version":"1.28.0","currentVersion":"1.27.5","body":"Faster starts","date":"2024-05-01T10:00:00Z"})");

  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  int chunks = 0, finished = 0;
  const DownloadProgress progress{[&](std::optional<std::uint64_t> length) { announced = length; },
                                  [&](std::uint64_t n) {
                                    received += n;
                                    ++chunks;
                                  },
                                  [&] { ++finished; }};
  auto bytes = download_update(*update, settings, progress);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, package);
  // The announced length equals the package size, and the chunk sizes add up to it.
  EXPECT_EQ(announced, package.size());
  EXPECT_EQ(received, package.size());
  EXPECT_GT(chunks, 1) << "progress comes piece by piece";
  EXPECT_EQ(finished, 1);

  // Installing always fails on this machine, even after a good download.
  auto installed = install_update(*update);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("cannot be installed on this machine"), std::string::npos) << installed.error();
}

TEST_F(UpdateServer, NothingNewerIsNoUpdate) {
  // An equal and an older version checked against 1.27.5, and a pre-release checked against its
  // own release 1.28.0, all give none.
  for (const char* version : {"1.27.5", "1.27.4", "1.28.0-beta.1"}) {
    publish(version, testing::minisign_signature_file(package, keys));
    EXPECT_EQ(check("1.28.0-beta.1" == std::string(version) ? "1.28.0" : "1.27.5"), std::nullopt) << version;
  }
  manifest_status = 204;
  EXPECT_EQ(check(), std::nullopt);

  settings.endpoints = {};
  EXPECT_EQ(check(), std::nullopt) << "no endpoint: no update, and nothing asked";
  // A whitespace-only endpoint counts as no endpoint.
  settings.endpoints = {"  "};
  EXPECT_EQ(check(), std::nullopt);
}

TEST_F(UpdateServer, TheEndpointsAreAskedInOrder) {
  publish("1.28.0", testing::minisign_signature_file(package, keys));
  // Nothing listens on the first endpoint's port, so its failure moves the check on to the working
  // second one.
  settings.endpoints = {"http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/latest.json",
                        server.url("/api/latest.json")};
  EXPECT_TRUE(check());

  // A plain HTTP address off this machine is refused, and as the only endpoint its message becomes
  // the error.
  settings.endpoints = {"http://updates.example.com/latest.json"};
  auto plain = check_for_update(settings, "1.27.5");
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().find("not an HTTPS address"), std::string::npos) << plain.error();
}

TEST_F(UpdateServer, BadManifestsAndSettingsAreErrors) {
  // Each manifest is paired with part of the error it must produce: unparsable text, no version,
  // no entry for this platform and no top-level pair, and a version that is not semantic.
  const std::pair<const char*, const char*> manifests[] = {
      {"not json", "not JSON"},
      {R"({"notes":"x"})", "cannot be read"},
      {R"({"version":"1.28.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", "no package for"},
      {R"({"version":"next","url":"https://x/y","signature":"s"})", "not a semantic version"},
  };
  for (const auto& [text, error] : manifests) {
    {
      std::lock_guard lock(mutex);
      manifest = text;
    }
    auto r = check_for_update(settings, "1.27.5");
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find(error), std::string::npos) << r.error();
  }
  // A 500 status fails the only endpoint.
  manifest_status = 500;
  EXPECT_FALSE(check_for_update(settings, "1.27.5"));

  // With no key the check fails before any request, even though the manifest is good.
  settings.public_key = "";
  EXPECT_FALSE(check_for_update(settings, "1.27.5")) << "no key: nothing could ever be checked";
}

// A manifest is a few KiB: one far larger, or one that never ends, is an
// error and not read on and on.
TEST_F(UpdateServer, AManifestBeyondItsLimitsIsAnError) {
  {
    std::lock_guard lock(mutex);
    // 5 MiB of spaces exceeds the default 4 MiB limit, which the message gives as 4194304.
    manifest = std::string(5u << 20, ' ');
  }
  auto large = check_for_update(settings, "1.27.5");
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), "the update manifest is larger than 4194304 bytes");

  settings.endpoints = {testing::test_route("/test/endless?ms=50")};
  // A body that keeps coming is cut off by a one-second body timeout.
  auto endless = check_for_update(settings, "1.27.5", {.body_timeout = std::chrono::seconds(1)});
  ASSERT_FALSE(endless);
  EXPECT_NE(endless.error().find("timed out"), std::string::npos) << endless.error();
}

TEST_F(UpdateServer, AWrongSignatureOrATamperedPackageIsRefused) {
  const auto other = testing::make_minisign_keys();
  // Signed with a key pair other than the one whose public key the settings hold.
  publish("1.28.0", testing::minisign_signature_file(package, other));
  int finished = 0;
  const DownloadProgress progress{nullptr, nullptr, [&] { ++finished; }};
  auto signed_by_other = download_update(*check(), settings, progress);
  ASSERT_FALSE(signed_by_other);
  EXPECT_NE(signed_by_other.error().find("signature does not match"), std::string::npos) << signed_by_other.error();

  publish("1.28.0", testing::minisign_signature_file(package, keys));
  {
    std::lock_guard lock(mutex);
    // One bit of byte 1000 is flipped in the served copy only, so the signature made over the
    // original no longer matches.
    served_package[1000] ^= 1;
  }
  auto tampered = download_update(*check(), settings, progress);
  ASSERT_FALSE(tampered);
  EXPECT_NE(tampered.error().find("signature does not match"), std::string::npos) << tampered.error();
  // finished is never reported for a refused package.
  EXPECT_EQ(finished, 0);
}

}  // namespace
}  // namespace tallowick::framework
