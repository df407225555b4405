/*
 * Tests check_environment and export_env_backup against the root and temporary folder of the
 * BackendTest fixture. The environment tests build a root with chosen folders, state and pid
 * files, then compare the whole report as JSON text. The backup tests check the copied bytes, the
 * file mode and each error text. Two tests run the code in a child process through EXPECT_EXIT,
 * under a data limit from limit_data_to_what_is_held_and. Reading a large file whole would then
 * exceed the limit, and the child could not exit with code 0.
 */
#include "diagnostics/environment_check.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "backend/test_fixture.h"
#include "platform/file_tree.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

using EnvironmentCheckTest = BackendTest;

// Limits the process's data to what it holds now and `more` bytes.
void limit_data_to_what_is_held_and(std::uintmax_t more) {
  // VmData is given in kB. With no such line the count stays 0, and the limit is `more` alone.
  std::ifstream status("/proc/self/status");
  std::uintmax_t data_kib = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmData:")) data_kib = std::stoull(line.substr(7));
  }
  // The shift turns kB into bytes: for example, 2000 kB gives 2048000 bytes plus `more`. The soft
  // and hard limits are set alike.
  const rlim_t limit = (data_kib << 10) + more;
  const rlimit data{limit, limit};
  ::setrlimit(RLIMIT_DATA, &data);
}

TEST_F(EnvironmentCheckTest, ReportsTheRootAsItIs) {
  fs::create_directories(root / "venv");  // empty: no old venv
  // runtime is a plain file, so listing it as a folder fails and hasOldRuntime stays false.
  testing::write_text(root / "runtime", "a file, not a folder");
  testing::write_text(root / "workspaces" / "w" / ".env", "");
  testing::write_text(root / "state.json", R"({"workspaces":[],"lastInstalledVersion":"1.20.0"})");
  // The sleeping process lives through the test, so its pid passes the liveness check for every
  // valid pid file.
  const std::uint32_t live = start_sleep().pid();
  const std::string live_json = "{\"pid\":" + std::to_string(live) + "}";
  // name -> the entry it gives, or "" for none
  const std::map<std::string, std::pair<std::string, std::string>> pid_files = {
      {"tallowick-default.pid", {live_json, "PID " + std::to_string(live) + " (workspace: default)"}},
      {"other.pid", {live_json, "PID " + std::to_string(live) + " (workspace: unknown)"}},
      {"tallowick-.pid", {live_json, "PID " + std::to_string(live) + " (workspace: )"}},
      {"tallowick-dead.pid", {"{\"pid\":" + std::to_string(dead_pid()) + "}", ""}},
      {"tallowick-zero.pid", {R"({"pid":0})", ""}},
      {"tallowick-bad.pid", {R"({"pid":)", ""}},
      {"tallowick-legacy.pid", {std::to_string(live), ""}},
      {"tallowick-old.pid.bak", {live_json, ""}},
      {".pid", {live_json, ""}},
      {"tallowick-upper.PID", {live_json, ""}},
  };
  // Each file holds the text paired with its name. Names mapped to "" must give no entry: a dead
  // or zero pid, broken JSON, a bare number, a .bak extension, a name that is only ".pid", and an
  // upper-case .PID.
  for (const auto& [name, file] : pid_files) testing::write_text(root / "run" / name, file.first);
  // The FIFO is not in the map, so it must add nothing to the report.
  ASSERT_EQ(::mkfifo((root / "run" / "tallowick-fifo.pid").c_str(), 0600), 0) << "never opened";
  std::vector<std::string> expected_running;
  // The expected list follows the order the folder lists its entries, as check_environment reports
  // them, so the comparison does not depend on name order.
  for (const auto& entry : fs::directory_iterator(root / "run")) {
    auto found = pid_files.find(entry.path().filename().string());
    if (found != pid_files.end() && !found->second.second.empty()) expected_running.push_back(found->second.second);
  }
  // Only tallowick-default.pid, other.pid and tallowick-.pid qualify, giving the workspaces
  // "default", "unknown" and an empty name.
  ASSERT_EQ(expected_running.size(), 3u);

  // Just under 1 MiB of files in the root, then exactly 1 MiB.
  const std::uint64_t so_far = platform::dir_size_bytes(root);
  // With so_far bytes already in the root, the total becomes 1048575 bytes, which integer division
  // by 1048576 turns into 0 MiB.
  testing::write_text(root / "filler", std::string(1024 * 1024 - 1 - so_far, 'x'));
  Json expected = {{"tallowickRoot", root.string()},
                   {"hasOldVenv", false},
                   {"hasOldRuntime", false},
                   {"hasOldWorkspaces", true},
                   {"oldVersion", "1.20.0"},
                   {"currentVersion", "1.27.5"},
                   {"runningProcesses", expected_running},
                   {"diskUsageMb", 0},
                   {"conflicts", {"检测到 3 个正在运行的 Tallowick 进程"}}};
  // The empty venv folder gives hasOldVenv false, the non-empty workspaces folder gives true, and
  // oldVersion comes from state.json.
  EXPECT_EQ(to_json_text(to_json_value(check_environment("1.27.5"))), to_json_text(expected));

  // One more byte brings the total to exactly 1048576, which is 1 MiB. The empty python file adds
  // no bytes but makes venv list an entry.
  testing::write_text(root / "filler", std::string(1024 * 1024 - so_far, 'x'));
  testing::write_text(root / "venv" / "bin" / "python", "");
  EXPECT_EQ(check_environment("1.27.5").disk_usage_mb, 1u);
  EXPECT_TRUE(check_environment("1.27.5").has_old_venv);
}

// A pid file is a few bytes; a huge one planted in the run folder (here
// sparse, beside a real one) is passed over unread, not read into memory.
TEST_F(EnvironmentCheckTest, AHugePidFileIsNotReadWhole) {
  const std::uint32_t live = start_sleep().pid();
  testing::write_text(root / "run" / "tallowick-w.pid", "{\"pid\":" + std::to_string(live) + "}");
  const fs::path huge = root / "run" / "tallowick-huge.pid";
  testing::write_text(huge, "{\"pid\":" + std::to_string(live) + "}");
  // The file starts with valid pid JSON and is then stretched to 1 GiB without taking disk room,
  // far past the 64 MiB the child may add.
  fs::resize_file(huge, 1ull << 30);
  const auto check_with_little_memory = [&] {
    limit_data_to_what_is_held_and(64 << 20);
    const auto running = check_environment("1.27.5").running_processes;
    // _Exit reports the result through the exit code alone. Code 0 means only the normal pid file
    // was listed and the huge one was skipped.
    std::_Exit(running == std::vector<std::string>{"PID " + std::to_string(live) + " (workspace: w)"} ? 0 : 1);
  };
  EXPECT_EXIT(check_with_little_memory(), ::testing::ExitedWithCode(0), "");
}

TEST_F(EnvironmentCheckTest, AnEmptyRootHasNothingRunning) {
  EXPECT_EQ(to_json_text(to_json_value(check_environment("9.9.9"))),
            R"({"tallowickRoot":")" + root.string() +
                R"(","hasOldVenv":false,"hasOldRuntime":false,"hasOldWorkspaces":false,"oldVersion":null,)"
                R"("currentVersion":"9.9.9","runningProcesses":[],"diskUsageMb":0,"conflicts":[]})");
}

using EnvBackupTest = BackendTest;

TEST_F(EnvBackupTest, CopiesTheEnvByteForBytePrivately) {
  // The CRLF line ending and the non-ASCII bytes show that the copy changes nothing, byte for
  // byte.
  const std::string env = "API_PORT=18901\r\nSECRET=\xe5\xaf\x86\n";
  testing::write_text(workspace("w") / ".env", env);

  const fs::path nested = tmp / "new" / "deeper" / "backup.env";
  EXPECT_EQ(export_env_backup("w", nested.string()).value_or("?"), nested.string());
  EXPECT_EQ(testing::read_text(nested), env);
  EXPECT_EQ(testing::file_mode(nested), 0600u);

  // A copy over an older file, or over a link to one, is as private as a new
  // one, and what the link leads to stays as it was.
  const fs::path shared = tmp / "shared.env", other = tmp / "other.env", linked = tmp / "linked.env";
  for (const fs::path& file : {shared, other}) {
    testing::write_text(file, "OLD=1\n");
    fs::permissions(file, fs::perms(0644));
  }
  // linked is a symlink to other, so exporting through it shows whether the link's target gets
  // written.
  fs::create_symlink(other, linked);
  for (const fs::path& dest : {shared, linked}) {
    EXPECT_EQ(export_env_backup("w", dest.string()).value_or("?"), dest.string());
    EXPECT_EQ(testing::read_text(dest), env) << dest;
    EXPECT_EQ(testing::file_mode(dest), 0600u) << dest;
  }
  // other keeps its old text although reading linked now gives the new content. So the link was
  // replaced by a private regular file, not written through.
  EXPECT_EQ(testing::read_text(other), "OLD=1\n");

  const auto to_downloads = export_env_backup("w", std::nullopt);
  ASSERT_TRUE(to_downloads) << to_downloads.error();
  // Without a destination, the copy lands in the fixture's Downloads folder under tmp/home, named
  // with the unix seconds.
  EXPECT_EQ(fs::path(*to_downloads).parent_path(), tmp / "home" / "Downloads");
  EXPECT_TRUE(std::regex_match(fs::path(*to_downloads).filename().string(),
                               std::regex(R"(tallowick-env-backup-\d+\.env)")))
      << *to_downloads;
  EXPECT_EQ(testing::read_text(*to_downloads), env);
}

// A .env far larger than the memory the copy may take still goes across
// whole: the copy passes it on a piece at a time.
TEST_F(EnvBackupTest, ALargeEnvIsCopiedWithinLittleMemory) {
  constexpr std::uintmax_t size = 64 << 20;
  const fs::path env = workspace("w") / ".env";
  testing::write_text(env, "");
  // The file has size minus 8 bytes of zeros, and appending "KEY=end\n" brings it to exactly 64
  // MiB, four times the 16 MiB the child may add.
  fs::resize_file(env, size - 8);  // sparse: no room taken for the zeros
  std::ofstream(env, std::ios::app) << "KEY=end\n";
  const fs::path copy = tmp / "copy.env";
  const auto copy_with_little_memory = [&] {
    limit_data_to_what_is_held_and(16 << 20);
    std::_Exit(export_env_backup("w", copy.string()) ? 0 : 1);
  };
  EXPECT_EXIT(copy_with_little_memory(), ::testing::ExitedWithCode(0), "");
  ASSERT_EQ(fs::file_size(copy), size);
  std::ifstream in(copy, std::ios::binary);
  // The last 9 bytes span the final zero and the appended line, showing that the end arrived
  // intact.
  in.seekg(-9, std::ios::end);
  std::string tail(9, '?');
  in.read(tail.data(), 9);
  EXPECT_EQ(tail, std::string("\0KEY=end\n", 9));
  EXPECT_EQ(testing::file_mode(copy), 0600u);
}

TEST_F(EnvBackupTest, Refusals) {
  testing::write_text(workspace("w") / ".env", "A=1\n");
  fs::create_directories(workspace("bare"));
  fs::create_directories(workspace("fifo"));
  ASSERT_EQ(::mkfifo((workspace("fifo") / ".env").c_str(), 0600), 0);
  testing::write_text(tmp / "file", "");
  testing::write_text(tmp / "secret", "KEY=outside\n");
  fs::create_directories(workspace("out"));
  fs::create_symlink(tmp / "secret", workspace("out") / ".env");
  // Each case pairs a workspace and destination with the exact error text expected. The cases
  // cover a missing .env, an id escaping the root, a folder or an unmakeable folder as
  // destination, a FIFO source, a link leading out of the workspace, and a FIFO or a link to one
  // as destination.
  const struct {
    std::string id;
    std::optional<std::string> dest;
    std::string error;
  } cases[] = {
      {"bare", (tmp / "x.env").string(), "No .env file found in workspace"},
      {"../w", (tmp / "x.env").string(), "invalid workspace id: ../w"},
      {"w", tmp.path().string(), "Failed to copy .env: Is a directory (os error 21)"},
      {"w", (tmp / "file" / "sub" / "x.env").string(), "Cannot create directory: Not a directory (os error 20)"},
      {"fifo", (tmp / "x.env").string(), "Failed to copy .env: not a regular file"},
      {"out", (tmp / "x.env").string(), "Failed to copy .env: the path leads out of " + workspace("out").string()},
      {"w", (tmp / "dest-fifo").string(), "Failed to copy .env: not a regular file"},
      {"w", (tmp / "dest-link").string(), "Failed to copy .env: not a regular file"},
  };
  // The FIFO and its link are made before the loop runs, so the last two cases find them in place.
  ASSERT_EQ(::mkfifo((tmp / "dest-fifo").c_str(), 0600), 0);
  fs::create_symlink(tmp / "dest-fifo", tmp / "dest-link");
  for (const auto& c : cases) {
    const auto answer = export_env_backup(c.id, c.dest);
    ASSERT_FALSE(answer) << c.id;
    EXPECT_EQ(answer.error(), c.error) << c.id;
  }
  // No refused case left a copy behind.
  EXPECT_FALSE(fs::exists(tmp / "x.env"));
  // The refused destinations are untouched: the FIFO is still a FIFO and the link is still a link.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(tmp / "dest-fifo")));
  EXPECT_TRUE(fs::is_symlink(tmp / "dest-link"));
}

}  // namespace
}  // namespace tallowick
