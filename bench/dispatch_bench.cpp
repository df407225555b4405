// Dispatching costs: a full round trip of a no-argument sync command through
// the dispatcher (queue, command thread, answer), and decoding a payload of
// six arguments.
#include <benchmark/benchmark.h>

#include <future>

#include "core/dispatcher.h"

namespace {

using namespace tallowick;

// Registers two commands. One takes no arguments and answers false. The other takes six arguments,
// and its name list matches the keys of the payload decoded in BM_DecodeSixArguments.
std::shared_ptr<CommandTable> bench_table() {
  auto table = std::make_shared<CommandTable>();
  table->add("is_backend_auto_starting", RunKind::Sync, [] { return false; }, {});
  table->add("export_workspace_backup", RunKind::Sync,
             [](std::string, std::string, bool, bool, std::uint16_t, std::optional<std::uint64_t>) { return true; },
             {"workspaceId", "outputDir", "includeUserdata", "includeMedia", "apiPort", "tailBytes"});
  return table;
}

void BM_SyncRoundTrip(benchmark::State& state) {
  // Built once, outside the loop, so only the cost of each request is measured.
  Dispatcher dispatcher(bench_table());
  for (auto _ : state) {
    // A new promise is made each iteration because its value can be set only once. get() blocks
    // until respond has run, so each iteration covers the full round trip.
    std::promise<Answer> answered;
    Request r;
    r.command = "is_backend_auto_starting";
    r.respond = [&](Answer a) { answered.set_value(std::move(a)); };
    dispatcher.dispatch(std::move(r));
    benchmark::DoNotOptimize(answered.get_future().get());
  }
}
BENCHMARK(BM_SyncRoundTrip)->UseRealTime();

void BM_DecodeSixArguments(benchmark::State& state) {
  auto table = bench_table();
  const CommandSpec* spec = table->find("export_workspace_backup");
  const Payload payload = Json::parse(R"({"workspaceId":"default","outputDir":"/home/user/Downloads",
      "includeUserdata":true,"includeMedia":false,"apiPort":18900,"tailBytes":400000})");
  const std::string name = spec->name;
  // These are left null and default: bind receives no app, window or live sender.
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<CallingWindow> window;
  ChannelSender sender;
  for (auto _ : state) {
    auto bound = spec->bind(Invocation{name, payload, app, window, sender});
    benchmark::DoNotOptimize(bound);
  }
}
BENCHMARK(BM_DecodeSixArguments);

}  // namespace

BENCHMARK_MAIN();
