#include "framework/page_messages.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>

#include "core/stderr.h"
#include "framework/app_state.h"
#include "framework/bridge.h"
#include "framework/command_handles.h"
#include "framework/main_thread.h"
#include "framework/uri_schemes.h"
#include "framework/webview_host.h"

namespace tallowick::framework {

namespace {

constexpr std::size_t kWaitingCallsMax = 4096;

// Runs `call` in the document the view shows. `taken`, when given, learns on
// the main thread whether that document took it: true only where the call's
// function said so, false where it said otherwise, threw, or never ran.
void run_call(WebKitWebView* view, const PageCall& call, std::function<void(bool)> taken = {}) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "f", g_variant_new_string(call.function.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "k", g_variant_new_string(call.key.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "v", g_variant_new_string(call.value.c_str()));
  // WebKit reads the arguments without taking them: they stay ours to free.
  GVariant* values = g_variant_ref_sink(g_variant_builder_end(&arguments));
  GAsyncReadyCallback finished = nullptr;
  gpointer data = nullptr;
  if (taken) {
    finished = +[](GObject* source, GAsyncResult* result, gpointer data) {
      std::unique_ptr<std::function<void(bool)>> taken(static_cast<std::function<void(bool)>*>(data));
      GError* error = nullptr;
      JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
      const bool yes = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
      if (value != nullptr) g_object_unref(value);
      if (error != nullptr) g_error_free(error);
      (*taken)(yes);
    };
    data = new std::function<void(bool)>(std::move(taken));
  }
  webkit_web_view_call_async_javascript_function(view, kPageCallBody, -1, values, nullptr, nullptr, nullptr, finished,
                                                 data);
  g_variant_unref(values);
}

// Runs calls, from any thread, in the document that the host shows now, in
// the order they are given; false once another document has replaced it
// (which numbers its calls and channels anew).
std::function<bool(PageCall call)> to_this_document(WebviewHost& host) {
  auto page = host.page;
  const std::uint64_t bound = page->load();
  WebviewHost* target = &host;
  return [page, bound, target](PageCall call) {
    if (page->load() != bound) return false;
    run_on_main([page, bound, target, call = std::move(call)] {
      if (page->load() == bound) run_call(target->view, call);
    });
    return true;
  };
}

// The answer to the page's invoke `id` of `command`, given once; kept for
// the page that follows when this one did not take it. That is known only
// once the answer has reached the page's script: the next document may have
// been committed in the web process before the program hears of it, or the
// page may go between the answer's sending and its running, and an answer
// that did not reach its page must not be lost.
Responder make_responder(WebviewHost& host, std::uint64_t id, std::string command) {
  auto page = host.page;
  const std::uint64_t bound = page->load();
  WebviewHost* target = &host;
  auto earlier = host.earlier_calls;
  const std::uint64_t call = earlier->begin(bound, std::move(command));
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [page, bound, target, id, earlier, call, answered](Answer answer) {
    if (answered->exchange(true)) return;
    run_on_main([page, bound, target, id, earlier, call, answer = std::move(answer)] {
      if (page->load() != bound) {
        earlier->end(call, false, answer);
        return;
      }
      run_call(target->view, answer_call(id, answer),
               [earlier, call, answer](bool taken) { earlier->end(call, taken, answer); });
    });
  };
}

// A channel refuses its messages, and is no longer wanted, once the page has
// closed it or another document has replaced the page.
ChannelSender make_channel_sender(WebviewHost& host) {
  auto page = host.page;
  const std::uint64_t bound = page->load();
  auto closed = host.closed_channels;
  return {.send = [send = to_this_document(host), closed](std::uint64_t channel, const Json& message) {
            return !closed->closed(channel) && send(channel_call(channel, message));
          },
          .wanted = [page, bound, closed](std::uint64_t channel) {
            return page->load() == bound && !closed->closed(channel);
          }};
}

std::string denied_text(std::string_view command, std::string_view label) {
  return std::string(command) + " not allowed on window '" + std::string(label) + "'";
}

void handle_invoke(AppState& s, WebviewHost& host, BridgeMessage message, Responder respond) {
  if (auto split = split_plugin_command(message.command)) {
    const auto& [plugin_name, op_name] = *split;
    for (auto& plugin : s.plugins) {
      if (plugin.name != plugin_name) continue;
      auto op = plugin.ops.find(op_name);
      if (op == plugin.ops.end()) break;
      if (!capability_allows(s.config.capabilities, host.config.label, plugin_name, op_name)) {
        respond(Answer::failure(denied_text(message.command, host.config.label)));
        return;
      }
      Json* args = std::get_if<Json>(&message.payload);
      op->second(PluginCall{*s.self, host.config.label, args ? std::move(*args) : Json::object(), std::move(respond),
                            make_channel_sender(host)});
      return;
    }
  }
  Request request;
  request.command = message.command;
  request.payload = std::move(message.payload);
  request.app = app_handle_for(s.self->shared_from_this());
  request.window = calling_window_for(s.self->shared_from_this(), host.config.label);
  request.channel_sender = make_channel_sender(host);
  request.respond = respond;
  if (!s.invoke || !s.invoke(std::move(request))) respond(Answer::failure(command_not_found_text(message.command)));
}

void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& host = *static_cast<WebviewHost*>(data);
  auto& s = state_of(*host.app);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  auto message = parse_bridge_message(text ? text : "");
  g_free(text);
  // Only the interface's own top-level pages hold the token; anything else
  // gets nothing.
  const char* uri = webkit_web_view_get_uri(host.view);
  if (!message || message->token != host.token || uri == nullptr || !is_app_origin(uri)) return;
  if (message->kind == BridgeMessage::Kind::Ready) {
    host.ready = true;
    while (!host.waiting.empty()) {
      run_call(host.view, host.waiting.front());
      host.waiting.pop_front();
    }
    return;
  }
  if (message->kind == BridgeMessage::Kind::Close) {
    host.closed_channels->close(message->id);
    return;
  }
  if (message->kind == BridgeMessage::Kind::Painted) {
    if (s.config.trace_first_paint && !s.painted) eprint("first-paint\n");
    s.painted = true;
    return;
  }
  Responder respond = make_responder(host, message->id, message->command);
  guard_main_thread("page message", [&] { handle_invoke(s, host, std::move(*message), std::move(respond)); });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& host = *static_cast<WebviewHost*>(data);
  // The document shown goes on running until the next one is committed: its
  // invokes and closes until then are its own, never the next document's
  // (which numbers its calls and channels anew).
  if (event == WEBKIT_LOAD_COMMITTED) {
    host.page->fetch_add(1);
    host.closed_channels = std::make_shared<ClosedChannels>();
  }
  if (event != WEBKIT_LOAD_STARTED) return;
  host.ready = false;
  const char* uri = webkit_web_view_get_uri(view);
  host.queue_open = uri != nullptr && is_app_origin(uri);
  if (!host.queue_open) host.waiting.clear();
}

// The page's alert and confirm as native message dialogs.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& host = *static_cast<WebviewHost*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
      type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    return FALSE;
  }
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(host.window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                          alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), host.config.title.c_str());
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, int response, gpointer data) {
                     auto* dialog = static_cast<WebKitScriptDialog*>(data);
                     if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT)
                       webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
                     webkit_script_dialog_close(dialog);
                     webkit_script_dialog_unref(dialog);
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  eprint(std::string("the page's web process ended (") +
         (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit") + "); reloading\n");
  // A page the window was handed whole is handed over again: WebKit's own
  // reload finds nothing to load in the new process.
  const auto& host = *static_cast<WebviewHost*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && is_app_origin(uri)) {
    load_app_page(view, state_of(*host.app), uri);
  } else {
    webkit_web_view_reload(view);
  }
}
}  // namespace

void send_to_page(WebviewHost& host, PageCall call) {
  if (host.ready) {
    run_call(host.view, call);
  } else if (host.queue_open && host.waiting.size() < kWaitingCallsMax) {
    host.waiting.push_back(std::move(call));
  }
}

void attach_page_handlers(WebviewHost& host, WebKitUserContentManager* content) {
  g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_page_message), &host);
  g_signal_connect(host.view, "load-changed", G_CALLBACK(on_load_changed), &host);
  g_signal_connect(host.view, "script-dialog", G_CALLBACK(on_script_dialog), &host);
  g_signal_connect(host.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &host);
}

}  // namespace tallowick::framework
