// The command protocol between the interface and the program: requests,
// answers, events and channels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/json_record.h"
#include "core/result.h"

namespace tallowick {

// A payload that is not JSON, as a page may send bytes.
struct RawPayload {
  std::string bytes;
};
using Payload = std::variant<Json, RawPayload>;

// Where events for the interface go.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

// The application as command bodies see it: events to every window, the
// windows by label, the tray and the program's end. Callable from any thread;
// each call returns once it is done. The desktop program's handle acts on its
// real windows; tallowick-invoke's records what was asked.
class AppHandle : public EventSink {
 public:
  // Each answers false when no window has the label.
  virtual bool show_window(std::string_view label) = 0;
  virtual bool hide_window(std::string_view label) = 0;
  virtual bool unminimize_window(std::string_view label) = 0;
  // Gives the window the focus; a minimised window stays minimised and
  // asks for the user's attention instead.
  virtual bool focus_window(std::string_view label) = 0;
  // The tray icon's tooltip, and a desktop notification.
  virtual Result<void> set_tray_tooltip(const std::string& text) = 0;
  virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
  // Ends the program with `code` after its exit handler has run.
  virtual void exit(int code) = 0;
};

// The answer to one request: a JSON value, or one error text.
struct Answer {
  bool ok = true;
  Json value;  // the error text as a JSON string when !ok

  static Answer success(Json value) { return {true, std::move(value)}; }
  static Answer failure(std::string text) { return {false, Json(std::move(text))}; }
  std::string error_text() const { return ok ? std::string() : value.get<std::string>(); }
  // {"ok":true,"value":…} or {"ok":false,"error":"…"}
  Json to_wire() const;
};

using Responder = std::function<void(Answer)>;
// The program's side of the channels of one page.
struct ChannelSender {
  // Sends one message on a channel; false when the channel refuses it (the
  // page closed it or has gone), after which the sender should stop.
  std::function<bool(std::uint64_t channel, const Json& message)> send;
  // Whether the page still wants the channel's messages (false once it
  // closed the channel or has gone), without sending one. Cheap enough to be
  // asked often. Empty: always.
  std::function<bool(std::uint64_t channel)> wanted;
};

// A channel that the page created and passed as an argument.
struct Channel {
  std::uint64_t id = 0;
  ChannelSender sender;
  bool send(const Json& message) const { return sender.send && sender.send(id, message); }
  // A sender with nothing to send yet asks this now and then, and stops
  // when it turns false.
  bool wanted() const { return sender.send && (!sender.wanted || sender.wanted(id)); }
};

// The window that sent a request. Callable from any thread.
class CallingWindow {
 public:
  virtual ~CallingWindow() = default;
  virtual const std::string& label() const = 0;
  // Begins moving the window with the pointer.
  virtual Result<void> start_dragging() = 0;
};

// One `.env` change: an object {"key":…,"value":…} or an array [key, value].
struct EnvEntry {
  std::string key;
  std::string value;

  static constexpr std::string_view json_name = "EnvEntry";
  static constexpr auto json_fields() {
    return std::tuple{field("key", &EnvEntry::key), field("value", &EnvEntry::value)};
  }
};

struct Request {
  std::string command;
  Payload payload = Json::object();
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<CallingWindow> window;
  ChannelSender channel_sender;
  Responder respond;
};

// The framework's answer to a name the dispatcher does not take.
std::string command_not_found_text(const std::string& name);

}  // namespace tallowick
