// The process list and the orphan sweep on a busy machine: without and with
// 2000 extra processes (sleeps), beside 10 idle Python processes whose
// command lines both must read. The program runs itself again in a PID
// namespace of its own first: the sweep kills by what processes are, and must
// never reach one of the machine's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "backend/orphan_sweep.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "testing/pid_namespace.h"

namespace {

using namespace tallowick;

std::deque<platform::Child> sleepers;

platform::Child spawn_or_die(platform::Command command) {
  command.out = platform::Stdio::null();
  command.err = platform::Stdio::null();
  auto child = platform::spawn(command);
  if (!child) {
    std::fprintf(stderr, "spawn failed: %s\n", child.error().c_str());
    std::exit(1);
  }
  return std::move(*child);
}

void end_all(std::deque<platform::Child>& children) {
  for (auto& child : children) (void)child.kill();
  for (auto& child : children) (void)child.wait();
  children.clear();
}

// Brings the extra processes to `count`.
void extra_processes(std::size_t count) {
  while (sleepers.size() > count) {
    (void)sleepers.back().kill();
    (void)sleepers.back().wait();
    sleepers.pop_back();
  }
  while (sleepers.size() < count) sleepers.push_back(spawn_or_die({.program = "/bin/sleep", .args = {"3600"}}));
}

void BM_ListProcesses(benchmark::State& state) {
  extra_processes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tallowick_list_processes());
  state.counters["processes"] = static_cast<double>(platform::list_user_processes().size());
}
BENCHMARK(BM_ListProcesses)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_OrphanSweep(benchmark::State& state) {
  extra_processes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    if (!kill_orphan_backends().empty()) state.SkipWithError("the sweep found a server");
  }
  state.counters["processes"] = static_cast<double>(platform::list_user_processes().size());
}
BENCHMARK(BM_OrphanSweep)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(testing::kPidNamespaceMark) == nullptr) {
    if (const std::string why = testing::pid_namespace_unavailable_reason(); !why.empty()) {
      std::fprintf(stderr, "sweep_bench: %s\n", why.c_str());
      return 1;
    }
    const std::vector<std::string> command = testing::in_new_pid_namespace(std::vector<std::string>(argv, argv + argc));
    platform::Command again{.program = command[0], .args = {command.begin() + 1, command.end()}};
    again.env.set(testing::kPidNamespaceMark, "1");
    auto status = platform::run_wait(again);
    return status && status->success() ? 0 : 1;
  }
  if (!testing::inside_own_pid_namespace()) {
    std::fprintf(stderr, "sweep_bench: not in a PID namespace of its own\n");
    return 1;
  }
  std::deque<platform::Child> pythons;
  for (int i = 0; i < 10; ++i)
    pythons.push_back(spawn_or_die({.program = "/usr/bin/python3", .args = {"-c", "import time; time.sleep(3600)"}}));

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  end_all(sleepers);
  end_all(pythons);
  return 0;
}
