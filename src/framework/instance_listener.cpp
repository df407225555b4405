/*
 * Accepts connections from later starts on the instance's listening socket and gives each one a
 * GLib fd watch and a timeout, both pointing at a LaterStart owned by `AppState::later_starts`.
 * Whichever of the two fires first removes the other source and the entry through drop. A complete
 * message goes to the single-instance handler under guard_main_thread, unless the exit is already
 * under way. Each source owns its own heap Source record, which GLib's destroy notify deletes when
 * the source goes.
 */
#include "framework/instance_listener.h"

#include <glib-unix.h>

#include "core/panic.h"
#include "core/stderr.h"
#include "framework/app_state.h"
#include "framework/main_thread.h"

namespace tallowick::framework {

namespace {

// A start that sends nothing for this long is dropped, and so is the oldest
// one beyond the limit: silent clients cannot pile up.
constexpr unsigned kLaterStartSeconds = 30;
constexpr std::size_t kLaterStartsMax = 16;

// One per GLib source, so each source can free its own record without touching the other's.
struct Source {
  AppState* s;
  LaterStart* start;
};

// Removes the sources that are still registered (nonzero ids), then erases the entry, which
// destroys the LaterStart; a pointer not in the list is ignored, so a second drop of the same
// start does nothing.
void drop(AppState& s, LaterStart* start) {
  for (auto it = s.later_starts.begin(); it != s.later_starts.end(); ++it) {
    if (it->get() != start) continue;
    if (start->io_source != 0) g_source_remove(start->io_source);
    if (start->timeout_source != 0) g_source_remove(start->timeout_source);
    s.later_starts.erase(it);
    return;
  }
}

gboolean on_later_start_readable(gint, GIOCondition, gpointer data) {
  auto [s, start] = *static_cast<Source*>(data);
  // A start made once the exit was asked for is told to take our place,
  // not shown a window that is about to go.
  const bool ending = s->ending;
  auto message = start->connection.read_available(ending);
  // A value holding an empty optional means the message is not complete yet: keep watching. An
  // error or a complete message ends the watch.
  if (message && !message->has_value()) return G_SOURCE_CONTINUE;
  // Zeroed so that drop does not remove the source whose callback is running; returning
  // G_SOURCE_REMOVE removes it instead.
  start->io_source = 0;  // ends with this call
  drop(*s, start);
  if (!message) {
    eprint("single instance: a later start's message: " + message.error() + "\n");
  } else if (s->single_instance && !ending) {
    guard_main_thread("single instance", [&] { s->single_instance(*s->self, (*message)->args, (*message)->cwd); });
  }
  return G_SOURCE_REMOVE;
}

gboolean on_later_start_silent(gpointer data) {
  auto [s, start] = *static_cast<Source*>(data);
  // Same reason as in the readable callback: drop must leave this running source alone.
  start->timeout_source = 0;  // ends with this call
  drop(*s, start);
  return G_SOURCE_REMOVE;
}

void watch(AppState& s, platform::InstanceConnection connection) {
  // With 16 starts already watched, the oldest (the front) is dropped before the new one is added.
  if (s.later_starts.size() >= kLaterStartsMax) drop(s, s.later_starts.front().get());
  auto& start = s.later_starts.emplace_back(std::make_unique<LaterStart>(LaterStart{std::move(connection)}));
  auto free_source = [](gpointer data) { delete static_cast<Source*>(data); };
  start->io_source = g_unix_fd_add_full(G_PRIORITY_DEFAULT, start->connection.fd(),
                                        GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_later_start_readable,
                                        new Source{&s, start.get()}, free_source);
  start->timeout_source = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kLaterStartSeconds, on_later_start_silent,
                                                     new Source{&s, start.get()}, free_source);
}

gboolean on_connecting(gint, GIOCondition, gpointer data) {
  auto& s = *static_cast<AppState*>(data);
  // Accepts until no connection is pending (an empty optional) or accept fails; a failure is
  // logged and the listening watch stays.
  for (;;) {
    auto connection = s.instance->accept();
    if (!connection) {
      eprint("single instance: " + connection.error() + "\n");
      break;
    }
    if (!connection->has_value()) break;
    watch(s, std::move(**connection));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void listen_for_later_starts(AppState& s) {
  // The id is kept so that stop_listening_for_later_starts can remove the watch.
  s.instance_source = g_unix_fd_add(s.instance->listen_fd(), G_IO_IN, on_connecting, &s);
}

void stop_listening_for_later_starts(AppState& s) {
  while (!s.later_starts.empty()) drop(s, s.later_starts.front().get());
  if (s.instance_source != 0) g_source_remove(s.instance_source);
  s.instance_source = 0;
}

}  // namespace tallowick::framework
