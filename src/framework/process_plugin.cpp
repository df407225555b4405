// Ending and restarting the program on the interface's request.
#include "core/json.h"
#include "framework/app.h"

namespace tallowick::framework {

// Each op answers its call once, and exit and restart answer success before acting on the app.
Plugin process_plugin() {
  Plugin p{"process", {}};
  p.ops["exit"] = [](PluginCall call) {
    std::int32_t code = 0;
    // With no code field the program exits with 0; a bad field answers with the read's error and
    // the program keeps running.
    auto r = read_record(call.args, "exit arguments", optional_field("code", code));
    if (!r) return call.respond(Answer::failure(r.error()));
    call.respond(Answer::success(nullptr));
    call.app.exit(code);
  };
  p.ops["restart"] = [](PluginCall call) {
    call.respond(Answer::success(nullptr));
    call.app.restart();
  };
  return p;
}

}  // namespace tallowick::framework
