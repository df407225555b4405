/*
 * Runs whole Dispatchers against small tables and checks routing and answers. Unknown names are
 * refused without an answer, Sync commands run serially in order, and async work runs fully
 * concurrently. Panics and exceptions become error answers while later requests still succeed, and
 * decoding errors of async commands come back as answers. The last test uses EXPECT_EXIT to run a
 * child process that holds a process limit, checking the answer given when no thread can be
 * started. Answers and PanicRecorder gather results from pool threads under a mutex.
 */
#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>

#include "core/panic.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

// Collects answers; waits for a given number of them.
class Answers {
 public:
  // Each responder tags its answer with the request index; answers are stored in completion order,
  // so tests that index `got` dispatch one request at a time.
  Responder responder(int index) {
    return [this, index](Answer a) {
      std::lock_guard lock(mutex_);
      got_.emplace_back(index, std::move(a));
      cv_.notify_all();
    };
  }
  std::vector<std::pair<int, Answer>> wait(std::size_t n) {
    std::unique_lock lock(mutex_);
    // Returns a copy once at least n answers have arrived; it blocks for ever if fewer ever come.
    cv_.wait(lock, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<int, Answer>> got_;
};

// Builds a request with no app, window or channel sender; the commands used here take none of
// those.
Request request(std::string name, Json payload, Responder r) {
  Request req;
  req.command = std::move(name);
  req.payload = std::move(payload);
  req.respond = std::move(r);
  return req;
}

// Replaces the panic hook for one test and records what it gets.
class PanicRecorder {
 public:
  PanicRecorder() {
    // set_panic_hook returns the previous hook, which the destructor puts back so later tests see
    // the usual reporting.
    old_ = set_panic_hook([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
    });
  }
  ~PanicRecorder() { set_panic_hook(old_); }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  PanicHook old_;
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

TEST(Dispatcher, UnknownNamesAreNotTaken) {
  auto table = std::make_shared<CommandTable>();
  table->add("get_root_dir_info", RunKind::Sync, [] { return std::string("x"); }, {});
  Dispatcher d(table);
  // Lookup is exact: differing case, surrounding spaces, a prefix and an empty name are all
  // refused, and the responder must not be called, since answering "not found" is left to the
  // caller.
  for (const char* name : {"Get_root_dir_info", "get_root_dir_info ", " get_root_dir_info", "get_root", ""}) {
    bool answered = false;
    EXPECT_FALSE(d.dispatch(request(name, Json::object(), [&](Answer) { answered = true; }))) << name;
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(command_not_found_text("Get_root_dir_info"), "Command Get_root_dir_info not found");
}

TEST(Dispatcher, SyncCommandsRunOneAtATimeInArrivalOrder) {
  std::mutex mutex;
  std::vector<int> order;
  int running = 0, most = 0;
  auto table = std::make_shared<CommandTable>();
  // `running` counts bodies inside at once and `most` keeps its peak; yielding between the two
  // locked sections gives another body a chance to overlap if the dispatcher allowed it.
  table->add("step", RunKind::Sync,
             [&](std::string n) {
               {
                 std::lock_guard lock(mutex);
                 most = std::max(most, ++running);
               }
               std::this_thread::yield();
               std::lock_guard lock(mutex);
               order.push_back(std::stoi(n));
               --running;
             },
             {"n"});
  Answers answers;
  {
    Dispatcher d(table);
    // The scope ends the Dispatcher, whose destruction finishes every request already taken,
    // before the order is checked.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(d.dispatch(request("step", {{"n", std::to_string(i)}}, answers.responder(i))));
    answers.wait(50);
  }
  // A peak of 1 shows no two Sync bodies overlapped, and order[i] == i shows they ran in arrival
  // order.
  EXPECT_EQ(most, 1);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(Dispatcher, AsyncWorkGrowsThePoolSoNoTaskWaitsForAnother) {
  // Every task waits until all of them have started: this only finishes when
  // they all run at once, for blocking work and for async bodies (which wait
  // on the network) alike.
  constexpr int kTasks = 40;
  // Both kinds end on the blocking pool (AsyncBlocking after a worker decodes it), so both must
  // let 40 bodies wait at once; with fewer threads than tasks the test would hang.
  for (const RunKind kind : {RunKind::AsyncBlocking, RunKind::Async}) {
    std::mutex mutex;
    std::condition_variable cv;
    int started = 0;
    auto table = std::make_shared<CommandTable>();
    table->add("wait_all", kind,
               [&]() {
                 std::unique_lock lock(mutex);
                 ++started;
                 cv.notify_all();
                 // Each body holds its thread until the 40th has started, so no answer exists
                 // before all run together.
                 cv.wait(lock, [&] { return started == kTasks; });
                 return true;
               },
               {});
    Dispatcher d(table);
    Answers answers;
    for (int i = 0; i < kTasks; ++i) d.dispatch(request("wait_all", Json::object(), answers.responder(i)));
    const auto got = answers.wait(kTasks);
    for (const auto& [i, a] : got) EXPECT_TRUE(a.ok && a.value == true);
  }
}

TEST(Dispatcher, APanickingBlockingBodyAnswersTheJoinFailureAndServingGoesOn) {
  PanicRecorder panics;
  auto table = std::make_shared<CommandTable>();
  // Each body fails differently: panic(), a plain exception, and a panic in a Sync body; "fine"
  // then shows the pools still serve. Waiting for each answer before the next dispatch fixes the
  // index order in `got`.
  table->add("boom", RunKind::AsyncBlocking, []() -> Result<std::string> { panic("disk \"gone\""); }, {});
  table->add("throws", RunKind::AsyncBlocking, []() -> Result<std::string> { throw std::runtime_error("bad"); }, {});
  table->add("sync_boom", RunKind::Sync, []() { panic("sync broke"); }, {});
  table->add("fine", RunKind::AsyncBlocking, [] { return std::string("still here"); }, {});
  Dispatcher d(table);
  Answers answers;
  d.dispatch(request("boom", Json::object(), answers.responder(0)));
  answers.wait(1);
  d.dispatch(request("throws", Json::object(), answers.responder(1)));
  answers.wait(2);
  d.dispatch(request("sync_boom", Json::object(), answers.responder(2)));
  answers.wait(3);
  d.dispatch(request("fine", Json::object(), answers.responder(3)));
  const auto got = answers.wait(4);

  // Blocking bodies get the join-failure text with their task id; the Sync panic gets the
  // command's internal-error text instead.
  const std::string join = "后台任务失败（join error）: task ";
  EXPECT_FALSE(got[0].second.ok);
  EXPECT_EQ(got[0].second.error_text().rfind(join, 0), 0u) << got[0].second.error_text();
  EXPECT_NE(got[0].second.error_text().find("panicked with message \"disk \\\"gone\\\"\""), std::string::npos);
  EXPECT_NE(got[1].second.error_text().find("panicked with message \"bad\""), std::string::npos);
  EXPECT_EQ(got[2].second.error_text(), "command sync_boom failed with an internal error: sync broke");
  EXPECT_TRUE(got[3].second.ok);
  EXPECT_EQ(got[3].second.value, "still here");

  const auto texts = panics.texts();
  // Three hook calls, one each for the two panics and the thrown std::runtime_error; "fine"
  // reports nothing.
  ASSERT_EQ(texts.size(), 3u);
  // The report starts with the panic site in this file, then a newline and the raw, unescaped
  // message.
  EXPECT_EQ(texts[0].rfind("panicked at ", 0), 0u);
  EXPECT_NE(texts[0].find("dispatcher_test.cpp:"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find(":\ndisk \"gone\""), std::string::npos);
}

TEST(Dispatcher, DecodingErrorsOfAsyncCommandsAreAnsweredFromTheirTask) {
  auto table = std::make_shared<CommandTable>();
  bool ran = false;
  // 65536 is one above the u16 range, so binding fails on the worker and the body never runs.
  table->add("needs_port", RunKind::AsyncBlocking, [&](std::uint16_t) { ran = true; }, {"apiPort"});
  Dispatcher d(table);
  Answers answers;
  d.dispatch(request("needs_port", {{"apiPort", 65536}}, answers.responder(0)));
  const auto got = answers.wait(1);
  EXPECT_EQ(got[0].second.error_text(),
            "invalid args `apiPort` for command `needs_port`: invalid value: integer `65536`, expected u16");
  EXPECT_FALSE(ran);
}

// Where no thread can be started (the user's limit on processes and threads
// reached), every kind of command is answered with the reason at once, and
// once the limit eases the dispatcher serves again.
TEST(Dispatcher, ARequestNoThreadCanBeStartedForIsAnsweredAndServingResumesAfter) {
  // Runs in the child process: it reports mismatches to stderr and ends with its own exit code, so
  // the limit it holds cannot reach the test process.
  const auto run = [] {
    auto table = std::make_shared<CommandTable>();
    table->add("sync", RunKind::Sync, [] { return std::string("sync ran"); }, {});
    table->add("async", RunKind::Async, [] { return std::string("async ran"); }, {});
    table->add("blocking", RunKind::AsyncBlocking, [] { return std::string("blocking ran"); }, {});
    Dispatcher d(table);
    int failures = 0;
    const auto ask = [&](const char* name, bool threads_allowed) {
      Answers answers;
      d.dispatch(request(name, Json::object(), answers.responder(0)));
      const Answer got = answers.wait(1)[0].second;
      const bool as_expected = threads_allowed
                                   ? got.ok && got.value == std::string(name) + " ran"
                                   : !got.ok && got.error_text().starts_with("无法启动后台线程") &&
                                         got.error_text().ends_with("Resource temporarily unavailable");
      if (!as_expected) {
        std::fprintf(stderr, "%s (threads allowed: %d): %s\n", name, threads_allowed, to_json_text(got.value).c_str());
        ++failures;
      }
    };
    // With the limit held, each kind must fail at once with the no-thread text ending in the
    // EAGAIN message; after lifting it, the same Dispatcher must run each command.
    testing::hold_process_limit();
    for (const char* name : {"sync", "async", "blocking"}) ask(name, false);
    testing::lift_process_limit();
    for (const char* name : {"sync", "async", "blocking"}) ask(name, true);
    // std::_Exit skips destructors and atexit handlers, so the Dispatcher's pools are not drained
    // in the child.
    std::_Exit(failures == 0 ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tallowick
