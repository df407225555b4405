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
// close() closes it as the page does. A transfer that outlives the recorder
// finds its channel closed.
class ChannelRecorder {
 public:
  explicit ChannelRecorder(std::size_t accept = std::numeric_limits<std::size_t>::max())
      : state_(std::make_shared<State>()) {
    state_->accept = accept;
  }
  ~ChannelRecorder() {
    close();
  }
  ChannelRecorder(const ChannelRecorder&) = delete;
  ChannelRecorder& operator=(const ChannelRecorder&) = delete;

  Channel channel() {
    return Channel{7, {.send = [state = state_](std::uint64_t, const Json& message) {
                         std::lock_guard lock(state->mutex);
                         ++state->offered;
                         if (state->got.size() >= state->accept) return false;
                         state->got.push_back(message);
                         state->changed.notify_all();
                         return true;
                       },
                       .wanted = [state = state_](std::uint64_t) {
                         std::lock_guard lock(state->mutex);
                         return !state->closed;
                       }}};
  }

  void close() {
    std::lock_guard lock(state_->mutex);
    state_->accept = 0;
    state_->closed = true;
  }

  // Every message up to the one that ends the stream ("done" or "error").
  std::vector<Json> wait_for_end() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] {
      const auto& got = state_->got;
      return !got.empty() && got.back().is_object() &&
             (got.back()["event"] == "done" || got.back()["event"] == "error");
    });
    return state_->got;
  }

  std::size_t offered() {
    std::lock_guard lock(state_->mutex);
    return state_->offered;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Json> got;
    std::size_t accept = 0;
    std::size_t offered = 0;
    bool closed = false;
  };
  std::shared_ptr<State> state_;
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
