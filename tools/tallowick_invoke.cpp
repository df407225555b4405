// tallowick-invoke: runs one command through the program's real command table.
//
//   tallowick-invoke COMMAND ['JSON']        payload as JSON (default {})
//   tallowick-invoke --raw COMMAND 'BYTES'   a raw byte-string payload
//
// Prints {"ok":true,"value":…} or {"ok":false,"error":"…"} on standard output
// and exits 0 either way; events and channel messages go to standard error as
// JSON lines, and so does whatever a command's children write to the
// program's own standard output: the answer is the only line on standard
// output. Exits 2 only when the tool itself is used wrongly.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "core/dispatcher.h"
#include "core/json.h"
#include "core/stderr.h"
#include "platform/fd.h"
#include "shell/command_registry.h"

namespace {

using namespace tallowick;

class StderrApp : public AppHandle {
 public:
  void emit(const std::string& event, const Json& payload) override {
    Json line = Json::object();
    line["event"] = event;
    line["payload"] = payload;
    eprint(to_json_text(line) + "\n");
  }
};

int usage() {
  eprint("usage: tallowick-invoke COMMAND ['JSON']\n       tallowick-invoke --raw COMMAND 'BYTES'\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Keep standard output for the answer; everything else written to it
  // (children that inherit it, for one) goes to standard error.
  const platform::Fd answer_out(::dup(STDOUT_FILENO));
  if (!answer_out.is_open() || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    eprint("tallowick-invoke: cannot set up standard output\n");
    return 2;
  }
  int i = 1;
  const bool raw = argc > 1 && std::string(argv[1]) == "--raw";
  if (raw) ++i;
  if (argc - i < 1 || argc - i > 2) return usage();

  Request request;
  request.command = argv[i];
  const std::string payload_text = argc - i == 2 ? argv[i + 1] : (raw ? "" : "{}");
  if (raw) {
    request.payload = RawPayload{payload_text};
  } else {
    auto payload = parse_json_strict(payload_text);
    if (!payload) {
      eprint("tallowick-invoke: the payload is not JSON: " + payload.error() + "\n");
      return 2;
    }
    request.payload = std::move(*payload);
  }
  request.app = std::make_shared<StderrApp>();
  request.channel_sender = [](std::uint64_t channel, const Json& message) {
    Json line = Json::object();
    line["channel"] = channel;
    line["message"] = message;
    eprint(to_json_text(line) + "\n");
    return true;
  };
  std::promise<Answer> answered;
  request.respond = [&answered](Answer a) { answered.set_value(std::move(a)); };

  Dispatcher dispatcher(build_command_table());
  const std::string name = request.command;
  Answer answer = dispatcher.dispatch(std::move(request)) ? answered.get_future().get()
                                                          : Answer::failure(command_not_found_text(name));
  std::fflush(stdout);
  (void)answer_out.write_all(to_json_text(answer.to_wire()) + "\n");
  std::fflush(stderr);
  // Work that outlives the answer (a detached child's watcher, an idle pool
  // thread) must not hold the tool open.
  std::_Exit(0);
}
