// What the backup tests share: a data root of their own, workspace files,
// and Python's zipfile as an independent reader of archives.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "testing/fixtures.h"

namespace tallowick {

class WorkspaceBackupTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  testing::ScopedEnv home_env{"HOME", (tmp / "home").string()};
  std::filesystem::path root = tmp / "root";
  testing::ScopedEnv root_env{"TALLOWICK_ROOT", root.string()};

  std::filesystem::path workspace(const std::string& id) const { return root / "workspaces" / id; }

  void write(const std::string& id, const std::string& relative, const std::string& content) const {
    testing::write_text(workspace(id) / relative, content);
  }

  // The archive as Python's zipfile reads it: {"entries": [{"name", "method",
  // "date_time", "utf8"}], "manifest": text or null, "bad": the first entry
  // that fails its CRC-32 or null}.
  static Json python_zip_listing(const std::filesystem::path& archive) {
    static const char* const script =
        "import json, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    infos = z.infolist()\n"
        "    names = [i.filename for i in infos]\n"
        "    print(json.dumps({'entries': [{'name': i.filename, 'method': i.compress_type,\n"
        "                                   'date_time': list(i.date_time), 'utf8': bool(i.flag_bits & 0x800)}\n"
        "                                  for i in infos],\n"
        "                      'manifest': z.read('manifest.json').decode() if 'manifest.json' in names else None,\n"
        "                      'bad': z.testzip()}))\n";
    const auto run = testing::run_tool({"/usr/bin/python3", "-c", script, archive.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    auto listing = parse_json_strict(run.out);
    return listing ? *listing : Json();
  }

  // The entries' names of such a listing, in the archive's order.
  static std::vector<std::string> entry_names(const Json& listing) {
    std::vector<std::string> names;
    for (const Json& e : listing["entries"]) names.push_back(e["name"].get<std::string>());
    return names;
  }
};

}  // namespace tallowick
