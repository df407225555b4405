// The service start beyond its fixed 500 ms settling wait (pid-file and
// tracked-child tests, lock, scaffold, port probe, spawn, pid file), and the
// status command of a running server, answered from the tracked child or
// from the pid file. Real stand-in servers of the build, on a data root of
// the benchmark's own.
#include <benchmark/benchmark.h>

#include <chrono>

#include "backend/service_control.h"
#include "backend/service_start.h"
#include "backend/tracked_backend.h"
#include "platform/env.h"
#include "platform/process_info.h"
#include "python_env/bundled_server.h"
#include "testing/fixtures.h"
#include "testing/loopback_http_server.h"

namespace {

using namespace tallowick;

// A data root and workspace of the benchmark's own on a free port, with the
// build's shipped server; removed at exit.
struct BenchRoot {
  testing::TempDir dir;
  BundledServer server{platform::current_exe_path()->parent_path().parent_path() / "resources" / "tallowick-server"};
  BenchRoot() {
    platform::set_env_var("TALLOWICK_ROOT", (dir / "root").string());
    testing::write_text(dir / "root" / "workspaces" / "w1" / ".env",
                        "API_PORT=" + std::to_string(testing::unused_loopback_port()) + "\n");
  }
  ~BenchRoot() { kill_tracked(); }
  static void kill_tracked() {
    if (auto tracked = take_tracked_backend()) {
      (void)tracked->child.kill();
      (void)tracked->child.wait();
    }
  }
};

void BM_ServiceStartBeyondTheSettlingWait(benchmark::State& state) {
  BenchRoot bench;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    auto status = tallowick_service_start(bench.server, "", "w1");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    if (!status) {
      state.SkipWithError(status.error().c_str());
      break;
    }
    state.SetIterationTime(took.count() - 0.5);
    BenchRoot::kill_tracked();
  }
}
BENCHMARK(BM_ServiceStartBeyondTheSettlingWait)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ServiceStatus(benchmark::State& state) {
  BenchRoot bench;
  auto started = tallowick_service_start(bench.server, "", "w1");
  if (!started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  const bool from_pid_file = state.range(0) == 1;
  std::optional<TrackedBackend> held;
  if (from_pid_file) {
    // As a later run of the program sees it: only the pid file names it.
    held = take_tracked_backend();
  }
  for (auto _ : state) benchmark::DoNotOptimize(tallowick_service_status("w1"));
  if (held) {
    (void)held->child.kill();
    (void)held->child.wait();
  }
}
BENCHMARK(BM_ServiceStatus)->Arg(0)->Arg(1)->ArgNames({"pid_file"})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
