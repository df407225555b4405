// The workspace backup commands on a generated 200 MB workspace
// (bench_tree.h), without a server: the export against Python's zipfile at
// the same Deflate level, the restore against unzip.
#include <benchmark/benchmark.h>

#include "bench_tree.h"
#include "root/workspace_backup_export.h"
#include "root/workspace_backup_import.h"

namespace {

using namespace tallowick;
using bench::bench_tree;
using bench::report_tree;
namespace fs = std::filesystem;

// The data root whose workspace "bench" is the tree.
void use_bench_root() { ::setenv("TALLOWICK_ROOT", bench_tree().dir.path().c_str(), 1); }

// Exports the bench workspace into out and returns the archive path taken from the answer's "path"
// field. Any failure prints its error and aborts, so an error is never timed.
std::string export_ours(const fs::path& out) {
  use_bench_root();
  auto answer = build_workspace_backup_zip("bench", out, true, true);
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().c_str());
    std::abort();
  }
  return (*answer)["path"];
}

// Made once, on first use, so both restore benchmarks read the same archive and its export stays
// out of their timing.
const std::string& our_archive() {
  static const std::string path = export_ours(bench_tree().dir / "archive");
  return path;
}

void BM_ExportOurs(benchmark::State& state) {
  const fs::path out = bench_tree().dir / "export-ours";  // the tree is made before timing starts
  std::string archive;
  // Keeps the path of the last export for the size counter.
  for (auto _ : state) archive = export_ours(out);
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
  report_tree(state);
}

void BM_ExportPythonZipfile(benchmark::State& state) {
  const fs::path archive = bench_tree().dir / "export-python.zip";
  for (auto _ : state) bench::python_zipfile(state, archive, bench_tree().root());
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
  report_tree(state);
}

void BM_RestoreOurs(benchmark::State& state) {
  const std::string& archive = our_archive();
  // Under <dir>/workspaces: use_bench_root makes <dir> the data root, so the restored workspace
  // sits beside "bench".
  const fs::path target = bench_tree().dir / "workspaces" / "restored";
  for (auto _ : state) {
    state.PauseTiming();
    // The earlier restore is removed with timing paused, so every iteration restores into a
    // workspace that does not exist yet.
    fs::remove_all(target);
    state.ResumeTiming();
    auto answer = restore_workspace_backup_locally("restored", archive);
    // Aborts unless the restore reports one file for each generated file: a tree of 5000 files
    // must give a restored_count of 5000.
    if (!answer || (*answer)["restored_count"] != bench_tree().files.size()) std::abort();
  }
  report_tree(state);
}

void BM_RestoreUnzip(benchmark::State& state) {
  const std::string& archive = our_archive();
  const fs::path target = bench_tree().dir / "unzipped";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
    // An unzip error skips the benchmark. The target was just removed, so -o never has anything to
    // overwrite.
    bench::unzip(state, archive, target);
  }
  report_tree(state);
}

BENCHMARK(BM_ExportOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExportPythonZipfile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RestoreOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RestoreUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
