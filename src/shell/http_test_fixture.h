// Shared by the tests of the HTTP commands: one stand-in server with its test
// routes for the whole test binary, and a recorder of channel messages.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/invoke.h"
#include "core/json.h"
#include "testing/fixtures.h"
#include "testing/standin.h"

namespace tallowick::testing {

// Started on first use, ended when the test binary ends.
inline StandinServer& test_routes_server() {
  static TempDir workspace;
  static StandinServer server(workspace.path(), {{"TALLOWICK_STANDIN_TEST_ROUTES", "1"}});
  return server;
}

inline std::string test_route(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(test_routes_server().port()) + path;
}

// The messages sent on one channel. The channel takes `accept` messages and
// refuses every one after them, as the channel of a page that has gone does.
class ChannelRecorder {
 public:
  explicit ChannelRecorder(std::size_t accept = std::numeric_limits<std::size_t>::max()) : accept_(accept) {}

  Channel channel() {
    return Channel{7, [this](std::uint64_t, const Json& message) {
                     std::lock_guard lock(mutex_);
                     ++offered_;
                     if (got_.size() >= accept_) return false;
                     got_.push_back(message);
                     changed_.notify_all();
                     return true;
                   }};
  }

  // Every message up to the one that ends the stream ("done" or "error").
  std::vector<Json> wait_for_end() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return !got_.empty() && got_.back().is_object() &&
             (got_.back()["event"] == "done" || got_.back()["event"] == "error");
    });
    return got_;
  }

  void wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return got_.size() >= n; });
  }

  std::size_t offered() {
    std::lock_guard lock(mutex_);
    return offered_;
  }

 private:
  std::size_t accept_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> got_;
  std::size_t offered_ = 0;
};

// The texts of the "chunk" events joined.
inline std::string joined_chunks(const std::vector<Json>& events) {
  std::string text;
  for (const auto& e : events) {
    if (e["event"] == "chunk") text += e["data"]["text"].get<std::string>();
  }
  return text;
}

}  // namespace tallowick::testing
