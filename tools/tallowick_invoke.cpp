// tallowick-invoke: runs one command through the program's real command table.
//
//   tallowick-invoke COMMAND ['JSON']        payload as JSON (default {})
//   tallowick-invoke --raw COMMAND 'BYTES'   a raw byte-string payload
//   --channel-timeout SECONDS                (before COMMAND) see below
//
// Prints {"ok":true,"value":…} or {"ok":false,"error":"…"} on standard output
// and exits 0 either way; events, channel messages and what a command asks of
// the application and its window (core/headless_app.h) go to standard error as
// JSON lines, and so does whatever a command's children write to the
// program's own standard output: the answer is the only line on standard
// output. A payload may name channels ("__CHANNEL__:<n>"); after a success
// answer the tool waits until each of them has ended with a message
// {"event":"done"} or {"event":"error",…}, or until the channel time-out has
// passed (none by default), so that a streamed body can be followed. Exits 2
// only when the tool itself is used wrongly. SIGTERM, SIGHUP and SIGINT end
// the command's children in the Python environment (venv, pip), then the tool.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/dispatcher.h"
#include "core/headless_app.h"
#include "core/json.h"
#include "core/stderr.h"
#include "platform/file_handle.h"
#include "platform/process.h"
#include "platform/process_exit.h"
#include "shell/command_registry.h"

namespace {

using namespace tallowick;

void record_on_stderr(const Json& line) { eprint(to_json_text(line) + "\n"); }

int usage() {
  eprint("usage: tallowick-invoke [--channel-timeout SECONDS] COMMAND ['JSON']\n"
         "       tallowick-invoke [--channel-timeout SECONDS] --raw COMMAND 'BYTES'\n");
  return 2;
}

// The channels that a payload names, at any depth.
void collect_channels(const Json& value, std::set<std::uint64_t>& out) {
  if (value.is_string()) {
    if (auto channel = command_detail::decode_channel(value, {})) out.insert(channel->id);
  } else if (value.is_structured()) {
    for (const auto& item : value) collect_channels(item, out);
  }
}

bool ends_a_stream(const Json& message) {
  return message.is_object() && message.contains("event") &&
         (message["event"] == "done" || message["event"] == "error");
}

// The channels of the call, and which of them have ended.
class ChannelWatch {
 public:
  explicit ChannelWatch(std::set<std::uint64_t> open) : open_(std::move(open)) {}

  // Writes a channel's message as a line of standard error; false, writing
  // nothing, once the wait is over, so that no message follows the tool's
  // last words.
  bool deliver(std::uint64_t channel, const Json& message) {
    std::lock_guard lock(mutex_);
    if (over_) return false;
    Json line = Json::object();
    line["channel"] = channel;
    line["message"] = message;
    eprint(to_json_text(line) + "\n");
    if (ends_a_stream(message)) {
      open_.erase(channel);
      ended_.notify_all();
    }
    return true;
  }

  // The channels still open when `limit` has passed (none: no limit).
  std::set<std::uint64_t> wait(std::optional<std::chrono::seconds> limit) {
    std::unique_lock lock(mutex_);
    auto all_ended = [&] { return open_.empty(); };
    if (limit) {
      ended_.wait_for(lock, *limit, all_ended);
    } else {
      ended_.wait(lock, all_ended);
    }
    over_ = true;
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::set<std::uint64_t> open_;
  bool over_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // A signal to end (Ctrl-C, a closed terminal, kill) ends the command's work
  // in the Python environment with the tool: pip and venv run in process
  // groups of their own, out of reach of the terminal's signals.
  platform::end_by_signals_to_end_after(platform::end_children_with_program);
  // Keep standard output for the answer; everything else written to it
  // (children that inherit it, for one) goes to standard error.
  const platform::FileHandle answer_out(::dup(STDOUT_FILENO));
  if (!answer_out.is_open() || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    eprint("tallowick-invoke: cannot set up standard output\n");
    return 2;
  }
  int i = 1;
  bool raw = false;
  std::optional<std::chrono::seconds> channel_timeout;
  for (; i < argc && std::string(argv[i]).starts_with("--"); ++i) {
    const std::string option = argv[i];
    if (option == "--raw") {
      raw = true;
    } else if (option == "--channel-timeout" && i + 1 < argc) {
      char* end = nullptr;
      const long long seconds = std::strtoll(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || seconds < 0) return usage();
      channel_timeout = std::chrono::seconds(seconds);
    } else {
      return usage();
    }
  }
  if (argc - i < 1 || argc - i > 2) return usage();

  Request request;
  request.command = argv[i];
  const std::string payload_text = argc - i == 2 ? argv[i + 1] : (raw ? "" : "{}");
  std::set<std::uint64_t> channels;
  if (raw) {
    request.payload = RawPayload{payload_text};
  } else {
    auto payload = parse_json_strict(payload_text);
    if (!payload) {
      eprint("tallowick-invoke: the payload is not JSON: " + payload.error() + "\n");
      return 2;
    }
    collect_channels(*payload, channels);
    request.payload = std::move(*payload);
  }
  auto watch = std::make_shared<ChannelWatch>(channels);
  // Headless: the one window that the program creates at start exists.
  request.app = std::make_shared<HeadlessApp>(record_on_stderr, std::set<std::string, std::less<>>{"main"});
  request.window = std::make_shared<HeadlessWindow>(record_on_stderr, "main");
  request.channel_sender.send = [watch](std::uint64_t channel, const Json& message) {
    return watch->deliver(channel, message);
  };
  std::promise<Answer> answered;
  request.respond = [&answered](Answer a) { answered.set_value(std::move(a)); };

  Dispatcher dispatcher(build_command_table(program_command_settings()));
  const std::string name = request.command;
  Answer answer = dispatcher.dispatch(std::move(request)) ? answered.get_future().get()
                                                          : Answer::failure(command_not_found_text(name));
  std::fflush(stdout);
  (void)answer_out.write_all(to_json_text(answer.to_wire()) + "\n");
  if (answer.ok) {
    for (const std::uint64_t channel : watch->wait(channel_timeout)) {
      eprint("tallowick-invoke: channel " + std::to_string(channel) + " did not end within the channel time-out\n");
    }
  }
  std::fflush(stderr);
  // Work that outlives the answer (a detached child's watcher, an idle pool
  // thread) must not hold the tool open.
  std::_Exit(0);
}
