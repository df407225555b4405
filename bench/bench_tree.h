// A generated tree shaped like a workspace (200 MB unless
// TALLOWICK_ZIP_BENCH_MB says otherwise): many small text and JSON files,
// some large databases, incompressible media. It lies at
// `<dir>/workspaces/bench`, so that it is the workspace "bench" of the data
// root `<dir>`. Also the programs the ZIP benchmarks are compared with.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/fixtures.h"

namespace tallowick::bench {

inline constexpr int kDeflateLevel = 6;

struct BenchTree {
  testing::TempDir dir;
  std::vector<std::string> files;  // relative to root()
  std::uint64_t bytes = 0;
  std::filesystem::path root() const { return dir / "workspaces" / "bench"; }
};

// Made at the first call; its folder goes when the program ends.
const BenchTree& bench_tree();

// Bytes processed and the file count of the tree, per iteration.
void report_tree(benchmark::State& state);

// Writes every file under `root` into `archive` with Python's zipfile at
// kDeflateLevel.
void python_zipfile(benchmark::State& state, const std::filesystem::path& archive, const std::filesystem::path& root);

// Extracts `archive` into `out` with unzip.
void unzip(benchmark::State& state, const std::filesystem::path& archive, const std::filesystem::path& out);

}  // namespace tallowick::bench
