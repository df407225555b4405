// ZIP speed on a generated tree (200 MB unless TALLOWICK_ZIP_BENCH_MB says
// otherwise) shaped like a workspace: many small text and JSON files, some
// large logs and databases, incompressible media. Writing is compared with
// Python's zipfile at the same Deflate level, extracting with unzip.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "core/zip_reader.h"
#include "core/zip_writer.h"
#include "testing/fixtures.h"
#include "testing/zip_fixtures.h"

namespace {

using namespace tallowick;
namespace fs = std::filesystem;

constexpr int kLevel = 6;

struct Tree {
  testing::TempDir dir;
  std::vector<std::string> files;  // relative to dir/"tree"
  std::uint64_t bytes = 0;
  fs::path root() const { return dir / "tree"; }
};

// Made once; its folder goes when the program ends.
const Tree& tree() {
  static Tree t;
  static const bool made = [] {
    const char* mb = std::getenv("TALLOWICK_ZIP_BENCH_MB");
    const std::uint64_t target = (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 200) << 20;
    std::mt19937 random(42);
    auto add = [&](const std::string& name, const std::string& content) {
      testing::write_text(t.root() / name, content);
      t.files.push_back(name);
      t.bytes += content.size();
    };
    for (unsigned i = 0; t.bytes < target; ++i) {
      switch (i % 50) {
        case 49: {  // media: incompressible
          std::string s(200000 + random() % 2000000, '\0');
          for (char& c : s) c = static_cast<char>(random());
          add("data/media/img" + std::to_string(i) + ".png", s);
          break;
        }
        case 48:  // a large log or database
          add("data/memory/db" + std::to_string(i) + ".bin", testing::mixed_content(1000000 + random() % 4000000, i));
          break;
        default: {  // small JSON and text
          std::string s;
          const unsigned lines = 20 + random() % 800;
          for (unsigned l = 0; l < lines; ++l)
            s += "{\"id\": " + std::to_string(random()) + ", \"text\": \"message " + std::to_string(l) +
                 " in session\", \"role\": \"assistant\"},\n";
          add("data/sessions/s" + std::to_string(i / 100) + "/m" + std::to_string(i) + ".json", s);
        }
      }
    }
    return true;
  }();
  (void)made;
  return t;
}

void write_ours(const fs::path& archive) {
  auto writer = ZipWriter::create(archive, {dos_time_from_unix(1736242205), kLevel});
  if (!writer) std::abort();
  for (const std::string& f : tree().files) {
    auto added = writer->add_file(f, tree().root() / f);
    if (!added || !added->written) std::abort();
  }
  if (!writer->finish()) std::abort();
}

const fs::path& our_archive() {
  static const fs::path path = [] {
    const fs::path p = tree().dir / "ours.zip";
    write_ours(p);
    return p;
  }();
  return path;
}

void report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree().bytes));
  state.counters["files"] = static_cast<double>(tree().files.size());
}

void BM_WriteOurs(benchmark::State& state) {
  const fs::path archive = tree().dir / "bench-ours.zip";  // the tree is made before timing starts
  for (auto _ : state) write_ours(archive);
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
  report(state);
}

void BM_WritePythonZipfile(benchmark::State& state) {
  const fs::path archive = tree().dir / "bench-python.zip";
  const std::string script =
      "import os, sys, zipfile\n"
      "root = sys.argv[2]\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=" +
      std::to_string(kLevel) +
      ") as z:\n"
      "    for d, _, files in os.walk(root):\n"
      "        for f in files:\n"
      "            p = os.path.join(d, f)\n"
      "            z.write(p, os.path.relpath(p, root))\n";
  for (auto _ : state) {
    const auto run = testing::run_tool({"/usr/bin/python3", "-c", script, archive.string(), tree().root().string()});
    if (run.exit_code != 0) state.SkipWithError(run.err.c_str());
  }
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
  report(state);
}

void BM_ExtractOurs(benchmark::State& state) {
  const fs::path out = tree().dir / "out-ours";
  const fs::path& archive = our_archive();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    auto reader = ZipReader::read(*open_for_reading(archive));
    if (!reader) std::abort();
    for (std::size_t i = 0; i < reader->entries().size(); ++i) {
      const fs::path target = out / reader->entries()[i].name;
      fs::create_directories(target.parent_path());
      auto entry = reader->open_entry(i);
      if (!entry || !extract_to_file(*entry, target)) std::abort();
    }
  }
  report(state);
}

void BM_ExtractUnzip(benchmark::State& state) {
  const fs::path out = tree().dir / "out-unzip";
  const fs::path& archive = our_archive();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    const auto run = testing::run_tool({"unzip", "-q", "-o", archive.string(), "-d", out.string()});
    if (run.exit_code != 0) state.SkipWithError(run.err.c_str());
  }
  report(state);
}

BENCHMARK(BM_WriteOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WritePythonZipfile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExtractOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExtractUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
