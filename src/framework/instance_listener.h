// The running instance's side of single instance: later starts connect to
// its socket and send their arguments and working directory, which reach the
// single-instance handler on the main thread. Their bytes are read as they
// arrive, so a start that connects and stays silent never holds up the window.
#pragma once

namespace tallowick::framework {

struct AppState;

// Main thread; `s.instance` holds the lock.
void listen_for_later_starts(AppState& s);
void stop_listening_for_later_starts(AppState& s);

}  // namespace tallowick::framework
