#include "framework/bridge.h"

#include <algorithm>
#include <ctime>
#include <random>

#include <glib.h>

#include "core/embedded_file.h"
#include "core/json.h"

namespace tallowick {
// page_bridge.js, embedded at build time.
std::span<const EmbeddedFile> framework_page_scripts();
}  // namespace tallowick

namespace tallowick::framework {

namespace {

void replace(std::string& text, std::string_view placeholder, const std::string& value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

// The page's JSON.stringify writes a string's lone UTF-16 surrogate (half
// of a character, as a text cut in the middle of an emoji holds) as an
// escape such as \ud800, which is no character and which the JSON reader
// refuses, so the invoke that carried it would never be answered. Such an
// escape becomes U+FFFD, as a byte that is no UTF-8 does; a pair of escapes
// that makes one character stays. Nothing when the text holds none.
std::optional<std::string> with_lone_surrogates_replaced(std::string_view text) {
  auto surrogate_at = [&](std::size_t i, unsigned low, unsigned high) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    unsigned value = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const int digit = g_ascii_xdigit_value(text[k]);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return value >= low && value <= high;
  };
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
      i += 11;  // a character written as its two halves
    } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
      out.append(text.substr(copied, i - copied)).append("\\ufffd");
      copied = i + 6;
      i += 5;
    } else {
      ++i;  // the escaped character, a backslash included
    }
  }
  if (copied == 0) return std::nullopt;
  return out.append(text.substr(copied));
}

std::optional<long> utc_offset_at(std::time_t t) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  return local.tm_gmtoff;
}

}  // namespace

LocalTimeSpan local_time_span(std::time_t now) {
  const auto offset = utc_offset_at(now);
  if (!offset) return {};
  constexpr std::time_t kDay = 24 * 60 * 60;
  const std::time_t horizon = now + 366 * kDay;
  // The offset holds at `same`; `until` is the horizon or a moment where it
  // no longer holds.
  std::time_t same = now;
  std::time_t until = horizon;
  for (std::time_t t = now + kDay; t < horizon; t += kDay) {
    if (utc_offset_at(t) != offset) {
      until = t;
      break;
    }
    same = t;
  }
  if (until != horizon) {
    while (until - same > 1) {
      const std::time_t middle = same + (until - same) / 2;
      (utc_offset_at(middle) == offset ? same : until) = middle;
    }
  }
  return {.offset_ms = *offset * 1000, .from_ms = std::int64_t{now} * 1000, .until_ms = std::int64_t{until} * 1000};
}

std::string bridge_script(std::string_view token, std::string_view window_label, const LocalTimeSpan& local_time) {
  std::string script(framework_page_scripts().front().bytes);
  Json time = nullptr;
  if (local_time.from_ms < local_time.until_ms) {
    time = Json::object();
    time["offset"] = local_time.offset_ms;
    time["from"] = local_time.from_ms;
    time["until"] = local_time.until_ms;
  }
  // From the last placeholder to the first: a value put in never holds one
  // that is still to be filled in before it.
  replace(script, "__LOCAL_TIME__", to_json_text(time));
  replace(script, "__LABEL__", to_json_text(Json(std::string(window_label))));
  replace(script, "__TOKEN__", to_json_text(Json(std::string(token))));
  return script;
}

std::string new_bridge_token() {
  std::random_device device;
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    const unsigned word = device();
    for (int shift = 0; shift < 32; shift += 4) token += hex[(word >> shift) & 0xf];
  }
  return token;
}

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  const auto repaired = with_lone_surrogates_replaced(text);
  auto json = parse_json_strict(repaired ? *repaired : text);
  if (!json) return fail("bridge message: " + json.error());
  if (!json->is_object()) return fail("bridge message: not an object");
  BridgeMessage m;
  std::string kind;
  std::optional<Json> payload;
  std::optional<Json> raw;
  std::optional<std::uint64_t> id;
  auto r = read_record(*json, "bridge message", required_field("token", m.token), required_field("kind", kind),
                       optional_field("id", id), optional_field("cmd", m.command), optional_field("payload", payload),
                       optional_field("raw", raw));
  if (!r) return fail("bridge message: " + r.error());
  if (kind == "ready" || kind == "painted") {
    m.kind = kind == "ready" ? BridgeMessage::Kind::Ready : BridgeMessage::Kind::Painted;
    return m;
  }
  if (kind == "close") {
    if (!id) return fail("bridge message: a close without the channel's number");
    m.kind = BridgeMessage::Kind::Close;
    m.id = *id;
    return m;
  }
  if (kind != "invoke") return fail("bridge message: unknown kind " + kind);
  m.kind = BridgeMessage::Kind::Invoke;
  if (!id) return fail("bridge message: an invoke without its number");
  m.id = *id;
  if (raw) {
    std::vector<std::uint8_t> bytes;
    auto b = from_json_value(*raw, bytes);
    if (!b) return fail("bridge message: raw: " + b.error());
    m.payload = RawPayload{std::string(bytes.begin(), bytes.end())};
  } else {
    m.payload = payload ? std::move(*payload) : Json::object();
  }
  return m;
}

void ClosedChannels::close(std::uint64_t channel) {
  std::lock_guard lock(mutex_);
  auto next = runs_.upper_bound(channel);  // the first run after the number
  auto previous = next == runs_.begin() ? runs_.end() : std::prev(next);
  if (previous != runs_.end() && previous->second >= channel) return;  // closed before
  const bool joins_previous = previous != runs_.end() && previous->second + 1 == channel;
  const bool joins_next = next != runs_.end() && next->first == channel + 1;
  if (joins_previous && joins_next) {
    previous->second = next->second;
    runs_.erase(next);
  } else if (joins_previous) {
    previous->second = channel;
  } else if (joins_next) {
    const std::uint64_t last = next->second;
    runs_.erase(next);
    runs_.emplace(channel, last);
  } else {
    runs_.emplace(channel, channel);
  }
}

bool ClosedChannels::closed(std::uint64_t channel) const {
  std::lock_guard lock(mutex_);
  auto next = runs_.upper_bound(channel);
  return next != runs_.begin() && std::prev(next)->second >= channel;
}

std::size_t ClosedChannels::runs() const {
  std::lock_guard lock(mutex_);
  return runs_.size();
}

namespace {
// Pages that make calls without end and never take their answers leave no
// more than these answers; the oldest go first. A call that still runs is
// never dropped: its page, or the one after it, waits for its answer, and
// there are no more of them than the program runs at once.
constexpr std::size_t kEarlierAnswersMax = 1024;
}  // namespace

std::uint64_t EarlierCalls::begin(std::uint64_t page, std::string command) {
  std::lock_guard lock(mutex_);
  const std::uint64_t call = next_++;
  calls_.emplace(call, Call{.page = page, .command = std::move(command), .answer = std::nullopt});
  return call;
}

void EarlierCalls::end(std::uint64_t call, bool taken, const Answer& answer) {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(call);
  if (it == calls_.end()) return;
  if (taken) {
    calls_.erase(it);
    return;
  }
  it->second.answer = answer.to_wire();
  if (++answers_ <= kEarlierAnswersMax) return;
  for (auto oldest = calls_.begin(); oldest != calls_.end(); ++oldest) {
    if (oldest->second.answer) {
      calls_.erase(oldest);
      --answers_;
      break;
    }
  }
}

Json EarlierCalls::take(std::uint64_t page, const std::optional<std::vector<std::string>>& commands) {
  std::lock_guard lock(mutex_);
  Json running = Json::array();
  Json answered = Json::array();
  const auto asked = [&](const std::string& command) {
    return !commands || std::find(commands->begin(), commands->end(), command) != commands->end();
  };
  for (auto it = calls_.begin(); it != calls_.end();) {
    if (it->second.page >= page || !asked(it->second.command)) {
      ++it;
      continue;
    }
    if (!it->second.answer) {
      running.push_back(it->second.command);
      ++it;
      continue;
    }
    Json item = Json::object();
    item["command"] = it->second.command;
    item["answer"] = std::move(*it->second.answer);
    answered.push_back(std::move(item));
    it = calls_.erase(it);
    --answers_;
  }
  Json out = Json::object();
  out["running"] = std::move(running);
  out["answered"] = std::move(answered);
  return out;
}

PageCall event_call(std::string_view event, const Json& payload) {
  return {"event", to_json_text(Json(std::string(event))), to_json_text(payload)};
}

PageCall channel_call(std::uint64_t channel, const Json& message) {
  return {"channel", std::to_string(channel), to_json_text(message)};
}

PageCall answer_call(std::uint64_t id, const Answer& answer) {
  return {"answer", std::to_string(id), to_json_text(answer.to_wire())};
}

std::optional<std::pair<std::string, std::string>> split_plugin_command(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return std::nullopt;
  const auto bar = command.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(command.substr(prefix.size(), bar - prefix.size())),
                   std::string(command.substr(bar + 1))};
}

}  // namespace tallowick::framework

