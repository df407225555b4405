// HTTP requests made by the interface itself: a page asks for a request
// ("fetch", answered with its id), sends it ("fetch_send", answered with the
// response head), reads its body ("fetch_read_body", Base64) or cancels it
// ("fetch_cancel"). Only addresses in the scope of the calling window's
// capability are reached; any other is refused before a connection, also as
// the target of a redirect.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/base64.h"
#include "core/json.h"
#include "core/panic.h"
#include "framework/app.h"
#include "platform/http_client.h"

namespace tallowick::framework {

namespace {

constexpr const char* kPlugin = "http";
constexpr const char* kCancelled = "Request cancelled";

// One request from its creation until its body has been read or it was
// cancelled.
struct Fetch {
  platform::HttpRequest request;
  std::atomic<bool> cancelled{false};

  std::mutex mutex;
  bool sent = false;
  std::string body;
  std::optional<Answer> ended;  // the body, or why there is none
  Responder body_reader;        // a read waiting for the end
};

class Fetches {
 public:
  std::uint32_t add(std::shared_ptr<Fetch> fetch) {
    std::lock_guard lock(mutex_);
    const std::uint32_t rid = next_++;
    table_[rid] = std::move(fetch);
    return rid;
  }
  std::shared_ptr<Fetch> find(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    const auto it = table_.find(rid);
    return it == table_.end() ? nullptr : it->second;
  }
  std::shared_ptr<Fetch> take(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    const auto it = table_.find(rid);
    if (it == table_.end()) return nullptr;
    auto fetch = std::move(it->second);
    table_.erase(it);
    return fetch;
  }

 private:
  std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Fetch>> table_;
};

struct FetchArgs {
  std::string method = "GET";
  std::string url;
  Json headers = Json::array();
  std::optional<std::string> body;  // Base64
  std::optional<std::uint64_t> connect_timeout_ms;
  std::optional<std::uint32_t> max_redirections;
};

// [[name, value], …] or {name: value, …}.
Result<HeaderMap> header_list(const Json& headers) {
  HeaderMap out;
  if (headers.is_object()) {
    auto r = from_json_value(headers, out);
    if (!r) return fail(r.error());
    return out;
  }
  if (!headers.is_array()) return fail(invalid_type_text(headers, "a list of [name, value] pairs"));
  for (const auto& pair : headers) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return fail(invalid_type_text(pair, "a [name, value] pair of strings"));
    }
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

Result<std::uint32_t> rid_of(const Json& args) {
  std::uint32_t rid = 0;
  auto r = read_record(args, "fetch arguments", required_field("rid", rid));
  if (!r) return fail(r.error());
  return rid;
}

Json head_json(std::uint32_t rid, const platform::HttpResponse& head) {
  Json headers = Json::array();
  for (const auto& [name, value] : head.headers) headers.push_back(Json::array({name, value}));
  Json j = Json::object();
  j["status"] = head.status;
  j["statusText"] = std::string(platform::http_reason_phrase(head.status));
  j["url"] = head.url;
  j["headers"] = std::move(headers);
  j["rid"] = rid;
  return j;
}

// Ends the body: answers a waiting read, or keeps the answer for the read
// to come.
void end_body(Fetch& fetch, Answer answer) {
  Responder reader;
  {
    std::lock_guard lock(fetch.mutex);
    if (fetch.ended) return;
    fetch.ended = std::move(answer);
    reader = std::move(fetch.body_reader);
  }
  if (reader) reader(*fetch.ended);
}

void transfer(std::uint32_t rid, std::shared_ptr<Fetch> fetch, Responder answer_head) {
  bool head_answered = false;
  auto panicked = run_guarded("http plugin transfer", [&] {
    const platform::HttpStream stream{[&](const platform::HttpResponse& head) {
                                        head_answered = true;
                                        answer_head(Answer::success(head_json(rid, head)));
                                        return true;
                                      },
                                      [&](std::string_view piece) {
                                        std::lock_guard lock(fetch->mutex);
                                        fetch->body.append(piece);
                                        return true;
                                      },
                                      [&] { return !fetch->cancelled.load(); }};
    platform::HttpResult result = platform::http_send(fetch->request, &stream);
    const std::string error = fetch->cancelled ? std::string(kCancelled) : result ? "" : result.error().message;
    if (!head_answered) {
      answer_head(Answer::failure(error));
      end_body(*fetch, Answer::failure(error));
    } else if (!error.empty()) {
      end_body(*fetch, Answer::failure(error));
    } else {
      std::string body;
      {
        std::lock_guard lock(fetch->mutex);
        body = base64_encode(fetch->body);
        fetch->body.clear();
      }
      end_body(*fetch, Answer::success(std::move(body)));
    }
  });
  if (panicked) {
    if (!head_answered) answer_head(Answer::failure(panicked->message));
    end_body(*fetch, Answer::failure(panicked->message));
  }
}

}  // namespace

Plugin http_plugin() {
  auto fetches = std::make_shared<Fetches>();
  Plugin p{kPlugin, {}};

  p.ops["fetch"] = [fetches](PluginCall call) {
    FetchArgs a;
    auto r = read_record(call.args, "fetch arguments", optional_field("method", a.method),
                         required_field("url", a.url), optional_field("headers", a.headers),
                         optional_field("body", a.body), optional_field("connectTimeout", a.connect_timeout_ms),
                         optional_field("maxRedirections", a.max_redirections));
    if (!r) return call.respond(Answer::failure(r.error()));
    if (!capability_allows_url(call.app.config().capabilities, call.window_label, kPlugin, "fetch", a.url)) {
      return call.respond(Answer::failure("url not allowed on the configured scope: " + a.url));
    }
    auto headers = header_list(a.headers);
    if (!headers) return call.respond(Answer::failure(headers.error()));
    auto fetch = std::make_shared<Fetch>();
    fetch->request.method = a.method;
    fetch->request.url = a.url;
    fetch->request.headers = std::move(*headers);
    if (a.body) {
      auto bytes = base64_decode(*a.body);
      if (!bytes) return call.respond(Answer::failure("the request body is not Base64"));
      fetch->request.body = std::move(*bytes);
    }
    if (a.connect_timeout_ms) fetch->request.connect_timeout = std::chrono::milliseconds(*a.connect_timeout_ms);
    if (a.max_redirections) fetch->request.max_redirects = *a.max_redirections;
    // A redirect may lead only where the page itself may go.
    fetch->request.redirect_allowed = [caps = call.app.config().capabilities,
                                       label = call.window_label](std::string_view url) {
      return capability_allows_url(caps, label, kPlugin, "fetch", std::string(url));
    };
    call.respond(Answer::success(fetches->add(std::move(fetch))));
  };

  p.ops["fetch_send"] = [fetches](PluginCall call) {
    auto rid = rid_of(call.args);
    if (!rid) return call.respond(Answer::failure(rid.error()));
    auto fetch = fetches->find(*rid);
    if (!fetch) return call.respond(Answer::failure("no request with the id " + std::to_string(*rid)));
    {
      std::lock_guard lock(fetch->mutex);
      if (fetch->sent) return call.respond(Answer::failure("the request was sent already"));
      fetch->sent = true;
    }
    try {
      std::thread(transfer, *rid, fetch, call.respond).detach();
    } catch (const std::system_error& e) {
      fetches->take(*rid);
      call.respond(Answer::failure(std::string("cannot start the request: ") + e.what()));
    }
  };

  p.ops["fetch_read_body"] = [fetches](PluginCall call) {
    auto rid = rid_of(call.args);
    if (!rid) return call.respond(Answer::failure(rid.error()));
    auto fetch = fetches->find(*rid);
    if (!fetch) return call.respond(Answer::failure("no request with the id " + std::to_string(*rid)));
    std::unique_lock lock(fetch->mutex);
    if (!fetch->sent) return call.respond(Answer::failure("the request was not sent"));
    if (fetch->body_reader) return call.respond(Answer::failure("the body is being read already"));
    // Read once: the request is done with when its body has been answered.
    Responder respond = [fetches, rid = *rid, respond = std::move(call.respond)](Answer a) {
      fetches->take(rid);
      respond(std::move(a));
    };
    if (fetch->ended) {
      Answer answer = *fetch->ended;
      lock.unlock();
      return respond(std::move(answer));
    }
    fetch->body_reader = std::move(respond);
  };

  p.ops["fetch_cancel"] = [fetches](PluginCall call) {
    auto rid = rid_of(call.args);
    if (!rid) return call.respond(Answer::failure(rid.error()));
    if (auto fetch = fetches->take(*rid)) {
      fetch->cancelled = true;
      // One not sent yet has nobody else to end it.
      end_body(*fetch, Answer::failure(kCancelled));
    }
    call.respond(Answer::success(nullptr));
  };
  return p;
}

}  // namespace tallowick::framework
