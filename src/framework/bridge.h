// The command bridge between the program and the interface's pages: the
// script that gives a page its interface object, the messages the page sends,
// and the calls that carry answers, events and channel messages to the page.
//
// A page sends JSON text through the script message handler "tallowick":
//   {"token":…,"kind":"ready"}                    once per document, at its start
//   {"token":…,"kind":"painted"}                  once per document, at its first frame
//   {"token":…,"kind":"invoke","id":…,"cmd":…,"payload":…}  or "raw":[bytes]
//                                 instead of "payload"; answered by the call
//                                 answer_call(id, {"ok":…,"value"|"error":…})
//   {"token":…,"kind":"close","id":…}  the page closed its channel `id`
// Messages have no reply of their own: WebKit turns a reply value into its
// own script context's value, which a value of any other context (the only
// kind the program could make) corrupts.
// The token is the webview's own secret, known only to the script injected
// into the top frame of the interface's pages, so that frames and pages of
// other origins cannot call the program.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/invoke.h"
#include "core/result.h"

namespace tallowick::framework {

inline constexpr const char* kMessageHandler = "tallowick";

// Local time as the C library sees it around one moment: from `from_ms`
// until before `until_ms` (milliseconds since the epoch), it is UTC plus
// `offset_ms`. Empty (from_ms == until_ms) when the C library cannot say.
struct LocalTimeSpan {
  std::int64_t offset_ms = 0;
  std::int64_t from_ms = 0;
  std::int64_t until_ms = 0;
};

// The span from `now` to the next change of its UTC offset, looked for up to
// a year ahead (a span of a year when there is none).
LocalTimeSpan local_time_span(std::time_t now);

// The page's bridge for a webview with `token` in the window `window_label`,
// which tells the page the local time of `local_time`: the page's own local
// time (JavaScript's Date) loads the time zone tables, some 1.5 MiB, at its
// first use, which the interface's log then does without.
std::string bridge_script(std::string_view token, std::string_view window_label, const LocalTimeSpan& local_time);

// A fresh secret for one webview.
std::string new_bridge_token();

struct BridgeMessage {
  enum class Kind { Ready, Painted, Invoke, Close };
  Kind kind = Kind::Ready;
  std::string token;
  std::uint64_t id = 0;  // the page's number for an invoke, or the channel closed
  std::string command;
  Payload payload;
};
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// The numbers of the channels that one document closed. A page numbers its
// channels 1, 2, 3… and closes most of them soon after it made them, so they
// are kept as runs of consecutive numbers: there are about as many runs as
// channels still open, however many were closed. Any thread.
class ClosedChannels {
 public:
  void close(std::uint64_t channel);
  bool closed(std::uint64_t channel) const;
  std::size_t runs() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::uint64_t> runs_;  // first number -> last number
};

// The invokes of a webview's pages whose page another one replaced before
// their answers came (the web process ended, a reload): the work goes on in
// the program, and its answer has no page to go to. The page shown now asks
// what of that still runs, and takes the answers that came since, each once.
// Any thread.
class EarlierCalls {
 public:
  // An invoke of `command` by the page numbered `page`; its number.
  std::uint64_t begin(std::uint64_t page, std::string command);
  // The call's answer: forgotten when its page took it, kept otherwise.
  void end(std::uint64_t call, bool taken, const Answer& answer);
  // For the page numbered `page`: {"running":[command…],
  // "answered":[{"command":…,"answer":{"ok":…,"value"|"error":…}}…]} of the
  // calls of the pages before it, oldest first, of the commands `commands`
  // (every command where not given). The answers are handed over; those of
  // other commands stay for a page that asks for them.
  Json take(std::uint64_t page, const std::optional<std::vector<std::string>>& commands = std::nullopt);

 private:
  struct Call {
    std::uint64_t page = 0;
    std::string command;
    std::optional<Json> answer;
  };
  std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Call> calls_;
  std::size_t answers_ = 0;  // the calls of calls_ that hold their answer
};

// One call of the page's interface object: its function `function` with the
// two values whose JSON texts are `key` and `value`. Every call runs the same
// function body (kPageCallBody) with these as its arguments, so the page
// compiles that body once instead of a script of its own for every message,
// and no text of a message becomes code.
struct PageCall {
  std::string function;  // "event", "channel" or "answer"
  std::string key;
  std::string value;
};
// Its value says whether the page took the call (for an answer: whether the
// page was waiting for it).
inline constexpr const char* kPageCallBody =
    "return window.__TALLOWICK_IPC__[f](JSON.parse(k), JSON.parse(v)) === true;";

PageCall event_call(std::string_view event, const Json& payload);
PageCall channel_call(std::uint64_t channel, const Json& message);
PageCall answer_call(std::uint64_t id, const Answer& answer);

// "plugin:<name>|<op>" split into name and op.
std::optional<std::pair<std::string, std::string>> split_plugin_command(std::string_view command);

}  // namespace tallowick::framework
