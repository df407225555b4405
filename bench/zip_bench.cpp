// ZIP speed on a generated workspace tree (bench_tree.h). Writing is compared
// with Python's zipfile at the same Deflate level, extracting with unzip.
#include <benchmark/benchmark.h>

#include "bench_tree.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace {

using namespace tallowick;
using bench::bench_tree;
using bench::report_tree;
namespace fs = std::filesystem;

// Writes every tree file, in generation order, under its relative name and with one fixed DOS
// time, so repeated archives carry the same timestamps. Creation, any file or finish failing
// aborts the run.
void write_ours(const fs::path& archive) {
  auto writer = ZipWriter::create(archive, {dos_time_from_unix(1736242205), bench::kDeflateLevel});
  if (!writer) std::abort();
  for (const std::string& f : bench_tree().files) {
    auto added = writer->add_file(f, bench_tree().root() / f);
    // A file fails both on an error and when the result reports it was not written.
    if (!added || !added->written) std::abort();
  }
  if (!writer->finish()) std::abort();
}

// Written once on first use, outside any timed loop, and shared by both extraction benchmarks.
const fs::path& our_archive() {
  static const fs::path path = [] {
    const fs::path p = bench_tree().dir / "ours.zip";
    write_ours(p);
    return p;
  }();
  return path;
}

void BM_WriteOurs(benchmark::State& state) {
  const fs::path archive = bench_tree().dir / "bench-ours.zip";  // the tree is made before timing starts
  for (auto _ : state) write_ours(archive);
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
  report_tree(state);
}

void BM_WritePythonZipfile(benchmark::State& state) {
  const fs::path archive = bench_tree().dir / "bench-python.zip";
  for (auto _ : state) bench::python_zipfile(state, archive, bench_tree().root());
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
  report_tree(state);
}

void BM_ExtractOurs(benchmark::State& state) {
  const fs::path out = bench_tree().dir / "out-ours";
  const fs::path& archive = our_archive();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    // Opening the archive and reading its entry list are timed, as unzip does both within its own
    // run.
    auto reader = ZipReader::read(*platform::open_for_reading(archive));
    if (!reader) std::abort();
    for (std::size_t i = 0; i < reader->entries().size(); ++i) {
      // Entry names are relative paths such as data/sessions/s2/m250.json, so each parent folder
      // is created before extraction.
      const fs::path target = out / reader->entries()[i].name;
      fs::create_directories(target.parent_path());
      auto entry = reader->open_entry(i);
      // Each file is written through a handle to its folder, opened again for every entry.
      auto folder = platform::open_folder(target.parent_path());
      // Any failure aborts, so a broken extraction cannot be timed as a fast one.
      if (!entry || !folder || !extract_to_file(*entry, *folder, target.filename().native())) std::abort();
    }
  }
  report_tree(state);
}

void BM_ExtractUnzip(benchmark::State& state) {
  const fs::path out = bench_tree().dir / "out-unzip";
  const fs::path& archive = our_archive();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    // Extracts the same archive BM_ExtractOurs reads, into its own folder.
    bench::unzip(state, archive, out);
  }
  report_tree(state);
}

// Three wall-clock iterations each, because the work is file input and output and, for Python and
// unzip, child processes.
BENCHMARK(BM_WriteOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WritePythonZipfile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExtractOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExtractUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
