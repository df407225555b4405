/*
 * Builds the shared benchmark tree on disk once per process and wraps the outside programs it is
 * compared with. bench_tree fills a function-local static BenchTree by writing generated files
 * under root() until their byte total reaches a target. It records each file's relative name and
 * size, which report_tree turns into per-iteration throughput and a file count. python_zipfile and
 * unzip run their tool through testing::run_tool, and a non-zero exit skips the benchmark with the
 * tool's error output.
 */
#include "bench_tree.h"

#include <cstdlib>
#include <random>

#include "testing/zip_fixtures.h"

namespace tallowick::bench {

const BenchTree& bench_tree() {
  static BenchTree t;
  // The immediately invoked lambda runs only on the first call, because a function-local static is
  // initialised once; later calls return the tree already filled.
  static const bool made = [] {
    const char* mb = std::getenv("TALLOWICK_ZIP_BENCH_MB");
    // The size is given in mebibytes and shifted into bytes: unset gives 200 << 20 = 209715200,
    // and "50" gives 52428800. Text that strtoull cannot read gives 0, so the loop writes no
    // files.
    const std::uint64_t target = (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 200) << 20;
    // A fixed seed makes every run generate the same sizes and contents.
    std::mt19937 random(42);
    auto add = [&](const std::string& name, const std::string& content) {
      testing::write_text(t.root() / name, content);
      t.files.push_back(name);
      t.bytes += content.size();
    };
    // The target is checked only before each file, so the tree can pass it by up to one file. Of
    // every 50 indices, one is media, one is a large binary and 48 are JSON.
    for (unsigned i = 0; t.bytes < target; ++i) {
      switch (i % 50) {
        case 49: {  // media: incompressible
          // The file is between 200000 and 2199999 random bytes.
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
          // Every 100 indices share one session folder: i = 250 goes to
          // data/sessions/s2/m250.json.
          add("data/sessions/s" + std::to_string(i / 100) + "/m" + std::to_string(i) + ".json", s);
        }
      }
    }
    return true;
  }();
  (void)made;
  return t;
}

void report_tree(benchmark::State& state) {
  // Counts the whole tree once per iteration: 3 iterations over a 209715200-byte tree report
  // 629145600 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench_tree().bytes));
  state.counters["files"] = static_cast<double>(bench_tree().files.size());
}

void python_zipfile(benchmark::State& state, const std::filesystem::path& archive, const std::filesystem::path& root) {
  const std::string script =
      "import os, sys, zipfile\n"
      "root = sys.argv[2]\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=" +
      std::to_string(kDeflateLevel) +
      ") as z:\n"
      "    for d, _, files in os.walk(root):\n"
      "        for f in files:\n"
      "            p = os.path.join(d, f)\n"
      "            z.write(p, os.path.relpath(p, root))\n";
  const auto run = testing::run_tool({"/usr/bin/python3", "-c", script, archive.string(), root.string()});
  if (run.exit_code != 0) state.SkipWithError(run.err.c_str());
}

void unzip(benchmark::State& state, const std::filesystem::path& archive, const std::filesystem::path& out) {
  const auto run = testing::run_tool({"unzip", "-q", "-o", archive.string(), "-d", out.string()});
  if (run.exit_code != 0) state.SkipWithError(run.err.c_str());
}

}  // namespace tallowick::bench
