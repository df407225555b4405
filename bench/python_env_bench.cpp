// The program's own cost around Python's: create_venv against `python -m venv`
// run directly, and pip_install against the same three children (pip
// upgrade, pip install, import check) run directly, all with the build's
// shipped runtime and the stand-in's wheel from a loopback index.
//
//   scripts/bench.sh python_env_bench
#include <benchmark/benchmark.h>

#include <deque>
#include <filesystem>

#include "core/headless_app.h"
#include "python_env/bundled_runtime_env.h"
#include "python_env/bundled_server.h"
#include "python_env/interpreter.h"
#include "python_env/pip_install.h"
#include "python_env/python_command.h"
#include "python_env/streaming_child.h"
#include "python_env/venv.h"
#include "python_env/venv_python.h"
#include "testing/fixtures.h"
#include "testing/loopback_http_server.h"

namespace {

using namespace tallowick;
namespace fs = std::filesystem;


// State shared by every benchmark through the global pointer below. main creates it before any
// benchmark runs, and its temporary folder, index server and venv path last until main returns.
struct Setup {
  testing::TempDir tmp;
  fs::path venv = tmp / "venv";
  std::unique_ptr<testing::LoopbackHttpServer> index;
  std::string index_url;
  // The shipped server resources are found through TALLOWICK_BUILD_DIR, a path fixed at compile
  // time.
  BundledServer server{fs::path(TALLOWICK_BUILD_DIR) / "resources" / "tallowick-server"};
};
// Set by main to its local Setup. Benchmarks dereference it without a check, so they must run only
// from main.
Setup* setup = nullptr;

// The old venv is deleted with timing paused, so each iteration times a creation from scratch.
void remove_venv(benchmark::State& state) {
  state.PauseTiming();
  fs::remove_all(setup->venv);
  state.ResumeTiming();
}

void BM_CreateVenv_Program(benchmark::State& state) {
  for (auto _ : state) {
    remove_venv(state);
    auto r = create_venv_blocking(setup->server, setup->venv.string());
    if (!r) state.SkipWithError(r.error().c_str());
  }
}

void BM_CreateVenv_Direct(benchmark::State& state) {
  for (auto _ : state) {
    remove_venv(state);
    // Uses the same interpreter and runtime environment as the program, so the gap to
    // BM_CreateVenv_Program is the program's own work.
    platform::Command command{.program = bundled_python_path(setup->server),
                              .args = {"-m", "venv", setup->venv.string()}};
    apply_bundled_python_env(command, bundled_runtime_home(setup->server));
    auto status = platform::run_wait(command);
    // Skips both when the child cannot be started (empty status) and when it exits unsuccessfully.
    if (!status || !status->success()) state.SkipWithError("python -m venv failed");
  }
}

// pip_install of an already installed package does no install: remove it
// first, outside the timing.
void uninstall_standin(benchmark::State& state) {
  state.PauseTiming();
  platform::Command command{.program = venv_python_path(setup->venv.string()),
                            .args = {"-m", "pip", "uninstall", "-y", "-q", "tallowick"}};
  (void)platform::run_capture(command);
  state.ResumeTiming();
}

void ensure_venv(benchmark::State& state) {
  // Runs before the loop, so creating the venv is not timed; a failure skips the benchmark.
  if (auto r = create_venv_blocking(setup->server, setup->venv.string()); !r) state.SkipWithError(r.error().c_str());
}

void BM_PipInstall_Program(benchmark::State& state) {
  ensure_venv(state);
  // The event callback drops every message it receives; pip_install only needs an app to report
  // to.
  HeadlessApp app([](const Json&) {}, {});
  for (auto _ : state) {
    uninstall_standin(state);
    auto r = pip_install(setup->server, app, setup->venv.string(), "tallowick", setup->index_url);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}

void BM_PipInstall_DirectThreeSteps(benchmark::State& state) {
  ensure_venv(state);
  const ResolvedPython python{venv_python_path(setup->venv.string()), std::nullopt};
  // Dereferenced without a check: this assumes pip_trusted_host gives a host for the loopback
  // index URL.
  const std::string host = *pip_trusted_host(setup->index_url);
  const std::vector<std::string> index = {"-i", setup->index_url, "--trusted-host", host};
  // Adds the index and trusted-host flags only when with_index is set; the import check runs
  // without them. args is taken by value, so inserting into it leaves the caller's list alone.
  auto run = [&](std::vector<std::string> args, bool with_index) {
    if (with_index) args.insert(args.end(), index.begin(), index.end());
    return platform::run_capture(resolved_python_command(python, std::move(args), true));
  };
  for (auto _ : state) {
    uninstall_standin(state);
    (void)run({"-m", "pip", "install", "-U", "pip", "setuptools", "wheel"}, true);
    auto installed = run({"-m", "pip", "install", "-U", "tallowick"}, true);
    // Imports the package and its bridge module, then prints the version or an empty string. A
    // zero exit shows the install can be used.
    auto verified = run({"-c", "import tallowick; import tallowick.dunmarrow.bridge; "
                               "print(getattr(tallowick,'__version__',''))"},
                        false);
    if (!installed || !installed->status.success() || !verified || !verified->status.success()) {
      state.SkipWithError("direct pip install failed");
    }
  }
}

// Times only the install child, to separate that step's cost from the upgrade and the import
// check.
void BM_PipInstall_DirectInstallOnly(benchmark::State& state) {
  ensure_venv(state);
  const ResolvedPython python{venv_python_path(setup->venv.string()), std::nullopt};
  const std::string host = *pip_trusted_host(setup->index_url);
  for (auto _ : state) {
    uninstall_standin(state);
    auto installed = platform::run_capture(resolved_python_command(
        python, {"-m", "pip", "install", "-U", "tallowick", "-i", setup->index_url, "--trusted-host", host}, true));
    if (!installed || !installed->status.success()) state.SkipWithError("direct pip install failed");
  }
}

// The streaming runner alone against a plain capture of the same child,
// which writes 500 short lines to each stream.
platform::Command chatty_child() {
  // Both output benchmarks run this same child, so the difference between them is the runner
  // alone.
  return {.program = "/bin/sh",
          .args = {"-c", "i=0; while [ $i -lt 500 ]; do echo out $i; echo err $i >&2; i=$((i+1)); done"}};
}

void BM_ChildOutput_Streamed(benchmark::State& state) {
  for (auto _ : state) {
    std::string collected;
    std::size_t pieces = 0;
    auto status = run_streaming_child(chatty_child(), "bench", collected, [&](const std::string&) { ++pieces; });
    if (!status || !status->success()) state.SkipWithError("child failed");
    benchmark::DoNotOptimize(pieces);
  }
}

void BM_ChildOutput_Captured(benchmark::State& state) {
  for (auto _ : state) {
    auto output = platform::run_capture(chatty_child());
    if (!output || !output->status.success()) state.SkipWithError("child failed");
  }
}

}  // namespace

BENCHMARK(BM_ChildOutput_Streamed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChildOutput_Captured)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CreateVenv_Program)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CreateVenv_Direct)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PipInstall_Program)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_PipInstall_DirectThreeSteps)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_PipInstall_DirectInstallOnly)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

int main(int argc, char** argv) {
  // pip sees neither this machine's configuration nor its home; the data
  // root is a temporary one.
  std::deque<testing::ScopedEnv> pip_env;
  // A deque's emplace_back never moves elements already in it, so each guard stays at a fixed
  // address while more are added.
  for (const auto& [name, value] : testing::without_machine_pip_config()) pip_env.emplace_back(name, value);

  Setup s;
  // Published before any benchmark runs and valid until main returns, after every benchmark has
  // finished.
  setup = &s;
  ::setenv("TALLOWICK_ROOT", (s.tmp / "root").c_str(), 1);
  ::setenv("HOME", (s.tmp / "home").c_str(), 1);
  const fs::path build = TALLOWICK_BUILD_DIR;
  // Serves the build's index folder over loopback HTTP; index_url is the address pip is given as
  // its index.
  s.index = std::make_unique<testing::LoopbackHttpServer>(testing::static_files_handler(build / "standin-index"));
  s.index_url = s.index->url("/");

  // Benchmarks start only after every environment change above, so each child sees the temporary
  // HOME and data root.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
