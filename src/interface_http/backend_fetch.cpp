#include "interface_http/backend_fetch.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "core/panic.h"
#include "core/text.h"
#include "platform/http_client.h"
#include "interface_http/http_request_args.h"

namespace tallowick {

namespace {

using namespace std::chrono_literals;

// A value with anything but tab and visible ASCII is given as "".
std::string header_value_text(const std::string& value) {
  const bool plain = std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
  return plain ? value : std::string();
}

BackendFetchAnswer answer_of(const platform::HttpResponse& head) {
  BackendFetchAnswer answer;
  answer.status = head.status;
  for (const auto& [name, value] : head.headers) answer.headers[ascii_lowercase(name)] = header_value_text(value);
  return answer;
}

Json chunk_event(std::string text) {
  Json e = Json::object();
  e["event"] = "chunk";
  e["data"] = Json::object({{"text", std::move(text)}});
  return e;
}

Json done_event() { return Json::object({{"event", "done"}}); }

Json error_event(std::string message) {
  Json e = Json::object();
  e["event"] = "error";
  e["data"] = Json::object({{"message", std::move(message)}});
  return e;
}

using HeadPromise = std::promise<Result<BackendFetchAnswer>>;

// The body's pieces as text. A character whose bytes a piece cuts is held
// back until the next piece brings the rest, so that it arrives whole rather
// than as replacement characters on both sides of the cut; only bytes that
// can never be one are replaced.
class BodyText {
 public:
  // The text of `piece` up to a cut character ("" when that is all).
  std::string next(std::string_view piece) {
    // Only a piece that follows a cut is copied to join it; the rest are
    // decoded where they lie.
    std::string joined;
    if (!held_.empty()) {
      joined = std::exchange(held_, std::string()).append(piece);
      piece = joined;
    }
    const std::size_t whole = piece.size() - cut_utf8_tail_length(piece);
    held_.assign(piece.substr(whole));
    return lossy_utf8(piece.substr(0, whole));
  }
  // What is still held when the body ends: a character cut short for good.
  std::string rest() { return lossy_utf8(std::exchange(held_, std::string())); }

 private:
  std::string held_;
};

// The transfer, from the request to the end of the body: answers the head
// through `head`, then sends the body's events on `channel`. It stops as soon
// as the page closes the channel or goes, also while the server says
// nothing: a server that never answers would otherwise hold the transfer, its
// socket and the waiting call for as long as it lives.
void run_transfer(const platform::HttpRequest& request, Channel channel, const std::shared_ptr<HeadPromise>& head,
                  const std::string& failure_prefix) {
  bool answered = false;
  auto answer = [&](Result<BackendFetchAnswer> r) {
    answered = true;
    head->set_value(std::move(r));
  };
  const auto panicked = run_guarded("backend_fetch transfer", [&] {
    BodyText text;
    auto send_text = [&](std::string piece_text) {
      return piece_text.empty() || channel.send(chunk_event(std::move(piece_text)));
    };
    platform::HttpStream stream{[&](const platform::HttpResponse& response) {
                                  answer(answer_of(response));
                                  return true;
                                },
                                [&](std::string_view piece) { return send_text(text.next(piece)); },
                                [&] { return channel.wanted(); }};
    const platform::HttpResult result = platform::http_send(request, &stream);
    if (!answered) {
      answer(fail(failure_prefix + result.error().message));
    } else if (result) {
      if (send_text(text.rest())) channel.send(done_event());
    } else if (result.error().kind != platform::HttpErrorKind::Aborted) {
      if (send_text(text.rest())) channel.send(error_event(result.error().message));
    }
  });
  if (!panicked) return;
  if (!answered) {
    answer(fail(failure_prefix + panicked->message));
  } else {
    channel.send(error_event(panicked->message));
  }
}

}  // namespace

bool is_local_backend_url(std::string_view url) {
  for (std::string_view prefix : {"http://127.0.0.1", "http://localhost"}) {
    if (!url.starts_with(prefix)) continue;
    std::string_view rest = url.substr(prefix.size());
    if (rest.empty() || rest.front() == '/') return true;
    if (rest.front() != ':') return false;
    rest.remove_prefix(1);
    const auto digits = std::find_if(rest.begin(), rest.end(), [](char c) { return c < '0' || c > '9'; }) - rest.begin();
    if (digits == 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(digits));
    return rest.empty() || rest.front() == '/';
  }
  return false;
}

Result<BackendFetchAnswer> backend_fetch(Channel on_event, std::string url, std::optional<std::string> method,
                                         std::optional<HeaderMap> headers, std::optional<std::string> body,
                                         std::optional<std::uint64_t> timeout_secs) {
  if (!is_local_backend_url(url)) return fail("backend_fetch only allows localhost URLs");
  const std::string text = method_text(method);
  platform::HttpRequest request{.method = sent_method(text, {"PUT", "POST", "PATCH", "DELETE"}),
                                .url = url,
                                .headers = headers.value_or(HeaderMap{}),
                                .body = std::move(body),
                                .connect_timeout = 10s,
                                .redirect_allowed = is_local_backend_url};
  if (timeout_secs) request.timeout = seconds_limit(*timeout_secs);

  // The transfer outlives this call: it streams the body after the answer.
  auto head = std::make_shared<HeadPromise>();
  auto answered = head->get_future();
  try {
    std::thread(run_transfer, std::move(request), std::move(on_event), head, "HTTP " + text + " failed (" + url + "): ")
        .detach();
  } catch (const std::system_error& e) {
    return fail(std::string("HTTP client error: cannot start the transfer: ") + e.what());
  }
  return answered.get();
}

}  // namespace tallowick
