// Launch at login as pages reach it: "plugin:autostart|enable", "disable"
// and "is_enabled", on the entry that the program describes.
#include "framework/app.h"

namespace tallowick::framework {

// `launch` is called on every operation, so each one acts on the login entry as it is at that
// moment. A failure to get it is answered with its error, and no platform call is made.
Plugin autostart_plugin(LoginLaunchSource launch) {
  Plugin p{"autostart", {}};
  p.ops["enable"] = [launch](PluginCall call) {
    auto entry = launch();
    auto done = entry ? platform::enable_launch_at_login(*entry) : Result<void>(fail(entry.error()));
    // Enable and disable answer null on success.
    call.respond(done ? Answer::success(nullptr) : Answer::failure(done.error()));
  };
  p.ops["disable"] = [launch](PluginCall call) {
    auto entry = launch();
    auto done = entry ? platform::disable_launch_at_login(*entry) : Result<void>(fail(entry.error()));
    call.respond(done ? Answer::success(nullptr) : Answer::failure(done.error()));
  };
  p.ops["is_enabled"] = [launch](PluginCall call) {
    auto entry = launch();
    auto enabled = entry ? platform::launch_at_login_enabled(*entry) : Result<bool>(fail(entry.error()));
    // The answer's value is the platform's bool.
    call.respond(enabled ? Answer::success(*enabled) : Answer::failure(enabled.error()));
  };
  return p;
}

}  // namespace tallowick::framework
