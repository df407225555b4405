/*
 * Checks the heartbeat reader against files that the fixture writes. It covers
 * heartbeat_is_stale's three ages around the 60 s bound, the object and array forms that
 * parse_heartbeat_json accepts and the inputs it rejects, the refusal of an oversized file, and
 * ids that leave the workspaces folder. The last test checks how build_service_status reports a
 * heartbeat, using a 30 s bound of its own.
 */
#include "backend/heartbeat.h"

#include <gtest/gtest.h>

#include "backend/service_status.h"
#include "backend/test_fixture.h"
#include "core/clock.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

using HeartbeatTest = BackendTest;

// The age is measured from the current whole second, so exactly 60 is not strictly beyond the
// bound and stays fresh, while 60.5 is stale. An age of -100 puts the timestamp 100 s in the
// future, which also counts as fresh.
TEST_F(HeartbeatTest, StaleBeyondSixtySecondsOfTheCurrentWholeSecond) {
  struct Case {
    double age;
    HeartbeatAge expected;
  };
  const std::vector<Case> cases = {
      {60, HeartbeatAge::Fresh}, {60.5, HeartbeatAge::Stale}, {-100, HeartbeatAge::Fresh}, {0.25, HeartbeatAge::Fresh}};
  for (const auto& c : cases) {
    // The comparison is against the whole second: retry when one ticks by.
    for (;;) {
      const auto now = unix_seconds();
      write_heartbeat("w1", static_cast<double>(now) - c.age);
      const auto got = heartbeat_is_stale("w1");
      // If the second ticked between the write and the check, heartbeat_is_stale would see an age
      // one higher than intended (60 would read 61, which is stale), so the case is written again.
      if (unix_seconds() != now) continue;
      EXPECT_EQ(got, c.expected) << c.age;
      break;
    }
  }
  // A workspace with no heartbeat file reads Missing.
  EXPECT_EQ(heartbeat_is_stale("none"), HeartbeatAge::Missing);
  // pid and timestamp are required fields of HeartbeatData, so this file is rejected and counts as
  // no heartbeat at all.
  testing::write_text(workspace("w1") / "data" / "backend.heartbeat", R"({"pid":1,"phase":"running"})");
  EXPECT_EQ(heartbeat_is_stale("w1"), HeartbeatAge::Missing) << "no timestamp: no heartbeat";
}

TEST_F(HeartbeatTest, ReaderAcceptsTheServersFormsAndRejectsTheRest) {
  // Unknown keys such as x are accepted, and the fractional part of the timestamp survives.
  auto full = parse_heartbeat_json(R"({"pid":42,"timestamp":1700000000.25,"phase":"running","http_ready":true,"x":1})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->pid, 42u);
  EXPECT_EQ(full->timestamp, 1700000000.25);
  EXPECT_EQ(full->phase, "running");
  EXPECT_TRUE(full->http_ready);
  // The array form is read by position as pid, then timestamp; phase and http_ready are optional
  // and keep their defaults.
  auto array = parse_heartbeat_json(R"([42, 1700000000])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->phase, "");
  EXPECT_FALSE(array->http_ready);
  // Rejected: a missing timestamp, a negative value for the unsigned pid, null for the string
  // phase, a duplicated key, and an array too short to hold the required timestamp.
  for (const char* bad : {R"({"pid":42})", R"({"pid":-1,"timestamp":1})", R"({"pid":1,"timestamp":1,"phase":null})",
                          R"({"pid":1,"timestamp":1,"timestamp":2})", R"([42])"}) {
    EXPECT_FALSE(parse_heartbeat_json(bad)) << bad;
  }

  // A file far larger than any heartbeat is not read, however it ends.
  testing::write_text(heartbeat("w1"), R"({"pid":42,"timestamp":1700000000})" + std::string(2 << 20, ' '));
  // 2 << 20 is 2,097,152 bytes of trailing spaces, so nothing is read even though the JSON at the
  // front is valid.
  EXPECT_FALSE(read_heartbeat("w1"));
}

TEST_F(HeartbeatTest, IdsThatLeaveTheWorkspacesReachNoFile) {
  // The heartbeat path of ".." would be <root>/data/backend.heartbeat.
  testing::write_text(root / "data" / "backend.heartbeat", R"({"pid":1,"timestamp":1})");
  // The id is refused, so the file in the root's own data folder is neither read nor deleted.
  EXPECT_FALSE(read_heartbeat(".."));
  remove_heartbeat_file("..");
  EXPECT_TRUE(fs::exists(root / "data" / "backend.heartbeat"));

  // An ordinary id still reaches its own file, and removing it succeeds.
  write_heartbeat("w1", 1);
  remove_heartbeat_file("w1");
  EXPECT_FALSE(fs::exists(workspace("w1") / "data" / "backend.heartbeat"));
}

// build_service_status calls a heartbeat stale beyond 30 s, not heartbeat_is_stale's 60 s: 45 is
// stale, while 20 and a future timestamp are not.
TEST_F(HeartbeatTest, StatusShowsTheHeartbeatStaleBeyondThirtySeconds) {
  // Without a heartbeat the phase is empty and the stale flag and age serialize as null; the keys
  // are in camel case.
  auto status = build_service_status("w1", false, std::nullopt, "/r/run/tallowick-w1.pid");
  EXPECT_EQ(to_json_text(to_json_value(status)),
            R"({"running":false,"pid":null,"pidFile":"/r/run/tallowick-w1.pid","heartbeatPhase":"",)"
            R"("heartbeatStale":null,"heartbeatAgeSecs":null})");

  struct Case {
    double age;
    bool stale;
  };
  for (const Case& c : {Case{45, true}, Case{20, false}, Case{-30, false}}) {
    write_heartbeat("w1", static_cast<double>(unix_seconds()) - c.age, "warming up");
    status = build_service_status("w1", true, 4242, "p");
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.pid, 4242u);
    EXPECT_EQ(status.pid_file, "p");
    EXPECT_EQ(status.heartbeat_phase, "warming up");
    EXPECT_EQ(status.heartbeat_stale, c.stale) << c.age;
    ASSERT_TRUE(status.heartbeat_age_secs);
    // The second may tick between writing the heartbeat and building the status, so the age is
    // checked to within one second.
    EXPECT_NEAR(*status.heartbeat_age_secs, c.age, 1.0);
  }
  const Json j = to_json_value(status);
  EXPECT_EQ(j["pid"], 4242);
  // The age serializes as a floating-point number even when its value is whole.
  EXPECT_TRUE(j["heartbeatAgeSecs"].is_number_float());
  EXPECT_EQ(j["heartbeatStale"], false);
}

}  // namespace
}  // namespace tallowick
