// The diagnostic bundle of a workspace with 200 MB of logs and traces
// (TALLOWICK_BUNDLE_BENCH_MB changes the amount), against Python's zipfile
// writing the same entries from the same files at the same Deflate level.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "diagnostics/diagnostic_bundle.h"
#include "testing/fixtures.h"
#include "testing/zip_fixtures.h"

namespace {

using namespace tallowick;
namespace fs = std::filesystem;

// Owns the temporary folder for the bundle benchmarks. bytes totals every file written, the global
// logs included, for the tree_MB counter.
struct BundleTree {
  testing::TempDir dir;
  std::uint64_t bytes = 0;
  fs::path root() const { return dir / "root"; }
  fs::path workspace() const { return root() / "workspaces" / "bench"; }
};

// Server logs (most of it), then traces in the data folders, newest last;
// the global logs of the data root.
const BundleTree& bundle_tree() {
  static BundleTree t;
  // This lambda runs once, at the first call, because it initialises a function-local static;
  // later calls reuse the finished tree.
  static const bool made = [] {
    const char* mb = std::getenv("TALLOWICK_BUNDLE_BENCH_MB");
    // Mebibytes shifted into bytes: unset gives 209715200. Text that strtoull cannot read gives 0,
    // and then only the two global logs are written.
    const std::uint64_t target = (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 200) << 20;
    // A fixed seed keeps file sizes and log lines the same from run to run.
    std::mt19937 random(7);
    auto add = [&](const fs::path& path, const std::string& content) {
      testing::write_text(path, content);
      t.bytes += content.size();
    };
    // Appends whole lines until the size is reached, so the text usually ends past size by part of
    // one line.
    auto log_text = [&](std::size_t size) {
      std::string s;
      while (s.size() < size) {
        s += "2025-01-07 09:30:05 INFO  [agent] step " + std::to_string(random() % 100000) +
             " tool=search tokens=" + std::to_string(random() % 4096) + " latency_ms=" +
             std::to_string(random() % 900) + "\n";
      }
      return s;
    };
    const char* traces[] = {"llm_debug", "delegation_logs", "react_traces", "traces",
                            "orgs", "tool_overflow", "failure_analysis", "retrospects"};
    // Three of every four files are server logs of 1000000 to 4999999 bytes. Every fourth (i % 4
    // == 3) is a trace of 200000 to 999999 bytes. Such i are 3, 7, 11, 15…, so traces[i % 8] only
    // ever takes entries 3 and 7.
    for (unsigned i = 0; t.bytes < target; ++i) {
      if (i % 4 == 3) {
        add(t.workspace() / "data" / traces[i % 8] / ("t" + std::to_string(i) + ".json"),
            testing::mixed_content(200000 + random() % 800000, i));
      } else {
        add(t.workspace() / "logs" / ("serve-" + std::to_string(i) + ".log"), log_text(1000000 + random() % 4000000));
      }
    }
    // These two logs are added after the loop, so the tree ends past the target by about 2 MB.
    add(t.root() / "logs" / "frontend.log", log_text(2000000));
    add(t.root() / "logs" / "onboarding-2025-01-07.log", log_text(20000));
    return true;
  }();
  (void)made;
  return t;
}

// Points the data root at the generated tree before each export. Any failure prints its error and
// aborts, so an error is never timed as a fast export.
fs::path bundle_ours(const fs::path& archive) {
  ::setenv("TALLOWICK_ROOT", bundle_tree().root().c_str(), 1);
  // Passes an empty JSON object; the Python script below writes the same "{}" as system-info.json,
  // so both archives hold matching content.
  auto path = export_diagnostic_bundle("bench", std::string("{}"), archive.string());
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().c_str());
    std::abort();
  }
  return *path;
}

void report(benchmark::State& state, const fs::path& archive) {
  // Reads the archive of the last iteration, in decimal megabytes: 52428800 bytes reports 52.4288.
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
  state.counters["tree_MB"] = static_cast<double>(bundle_tree().bytes) / 1e6;
}

void BM_BundleOurs(benchmark::State& state) {
  const fs::path archive = bundle_tree().dir / "ours.zip";  // the tree is made before timing starts
  for (auto _ : state) bundle_ours(archive);
  report(state, archive);
}

// Python's zipfile writes the entries of our bundle, in its order, each from
// the file it came from.
void BM_BundlePythonZipfile(benchmark::State& state) {
  // Our bundle is made once, outside the timing, to supply the entry names and their order that
  // the script copies.
  const fs::path ours = bundle_ours(bundle_tree().dir / "entries.zip");
  const fs::path archive = bundle_tree().dir / "python.zip";
  // Maps each entry back to its source file. Names under logs/ come from the workspace logs
  // folder, names under global_logs/ from the data root's logs folder, and anything else from the
  // workspace data folder. For example, logs/serve-0.log reads <workspace>/logs/serve-0.log.
  static const char* const script =
      "import sys, zipfile\n"
      "ours, out, ws, root = sys.argv[1:5]\n"
      "with zipfile.ZipFile(ours) as z:\n"
      "    names = z.namelist()\n"
      "def source(name):\n"
      "    top, rest = name.split('/', 1) if '/' in name else ('', name)\n"
      "    if top == 'logs': return ws + '/logs/' + rest\n"
      "    if top == 'global_logs': return root + '/logs/' + rest\n"
      "    return ws + '/data/' + name\n"
      "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:\n"
      "    for name in names:\n"
      "        if name == 'system-info.json': z.writestr(name, '{}')\n"
      "        else: z.write(source(name), name)\n";
  for (auto _ : state) {
    const auto run = testing::run_tool({"/usr/bin/python3", "-c", script, ours.string(), archive.string(),
                                        bundle_tree().workspace().string(), bundle_tree().root().string()});
    if (run.exit_code != 0) state.SkipWithError(run.err.c_str());
  }
  report(state, archive);
}

// Wall-clock time is used because the work happens in files and, for Python, in a child process
// whose CPU time this process does not count.
BENCHMARK(BM_BundleOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BundlePythonZipfile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
