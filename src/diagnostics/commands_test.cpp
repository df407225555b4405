/*
 * Tests the diagnostics commands end to end by running the tallowick-invoke tool with a command
 * name and a JSON payload, under a temporary data root and home. It checks that each command
 * decodes its keys and reports a wrong kind with the table's error text. It also checks that a
 * factory reset in a fresh PID namespace clears the root, and that a bundle export killed
 * mid-write leaves its destination folder empty.
 */
#include "diagnostics/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/json.h"
#include "platform/process.h"
#include "testing/fixtures.h"
#include "testing/pid_namespace.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// Every command of this subsystem through tallowick-invoke and the real
// table: one call with its argument kinds, one with a wrong kind.
TEST(DiagnosticsCommands, ReachedThroughTheTableWithTheirKinds) {
  testing::TempDir tmp;
  const fs::path root = tmp / "root";
  testing::write_text(root / "workspaces" / "w" / ".env", "A=1\n");
  // Each tool run gets these changes: the data root and home point into the temporary folder, and
  // XDG_CONFIG_HOME is given no value.
  const testing::EnvChanges env = {{"TALLOWICK_ROOT", root.string()},
                                   {"HOME", (tmp / "home").string()},
                                   {"XDG_CONFIG_HOME", std::nullopt}};
  auto invoke = [&](const std::string& command, const std::string& payload) {
    const auto run = testing::run_tool({(testing::build_dir() / "tallowick-invoke").string(), command, payload}, env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The tool ends its answer with one newline, which is cut off before comparing; an empty
    // output stays empty.
    return run.out.empty() ? std::string() : run.out.substr(0, run.out.size() - 1);
  };
  // start_onboarding_log with dateLabel "x" creates this file, and the later appends write to it.
  const std::string log = (root / "logs" / "onboarding-x.log").string();
  // Answers are matched as prefixes. So the export_env_backup row gives only the Downloads folder
  // without a file name, and the check_environment row gives only the first field of the report.
  const struct {
    std::string command, payload, answer;
  } cases[] = {
      {"start_onboarding_log", R"({"dateLabel":"x"})", R"({"ok":true,"value":")" + log + R"("})"},
      {"start_onboarding_log", R"({"dateLabel":1})",
       R"({"ok":false,"error":"invalid args `dateLabel` for command `start_onboarding_log`: invalid type: integer `1`, expected a string"})"},
      {"append_onboarding_log", R"({"logPath":")" + log + R"(","line":"l"})", R"({"ok":true,"value":null})"},
      {"append_onboarding_log", R"({"logPath":")" + log + R"("})",
       R"({"ok":false,"error":"invalid args `line` for command `append_onboarding_log`: command append_onboarding_log missing required key line"})"},
      {"append_onboarding_log_lines", R"({"logPath":")" + log + R"(","lines":["m"]})", R"({"ok":true,"value":null})"},
      {"append_onboarding_log_lines", R"({"logPath":")" + log + R"(","lines":"m"})",
       R"({"ok":false,"error":"invalid args `lines` for command `append_onboarding_log_lines`: invalid type: string \"m\", expected a sequence"})"},
      {"append_frontend_log", R"({"lines":["f"]})", R"({"ok":true,"value":null})"},
      {"append_frontend_log", R"({"lines":[1]})",
       R"({"ok":false,"error":"invalid args `lines` for command `append_frontend_log`: invalid type: integer `1`, expected a string"})"},
      {"save_log_export", R"({"filename":"e.log","content":"c"})",
       R"({"ok":true,"value":")" + (root / "logs" / "e.log").string() + R"("})"},
      {"save_log_export", R"({"filename":"e.log","content":null})",
       R"({"ok":false,"error":"invalid args `content` for command `save_log_export`: invalid type: null, expected a string"})"},
      {"export_env_backup", R"({"workspaceId":"w","destPath":null})",
       R"({"ok":true,"value":")" + (tmp / "home" / "Downloads").string()},
      {"export_env_backup", R"({"workspaceId":"w","destPath":7})",
       R"({"ok":false,"error":"invalid args `destPath` for command `export_env_backup`: invalid type: integer `7`, expected a string"})"},
      {"cleanup_old_environment", R"({"cleanVenv":false,"cleanRuntime":false})", R"({"ok":true,"value":"无需清理"})"},
      {"cleanup_old_environment", R"({"cleanVenv":"yes","cleanRuntime":false})",
       R"({"ok":false,"error":"invalid args `cleanVenv` for command `cleanup_old_environment`: invalid type: string \"yes\", expected a boolean"})"},
      {"check_environment", "[1]", R"({"ok":true,"value":{"tallowickRoot":")" + root.string()},
  };
  for (const auto& c : cases) {
    const std::string out = invoke(c.command, c.payload);
    EXPECT_TRUE(out.starts_with(c.answer)) << c.command << " " << c.payload << "\n" << out;
  }
  // The first line comes from start_onboarding_log, then "l" from the single append and "m" from
  // the list append. The calls with a wrong kind add nothing.
  EXPECT_EQ(testing::read_text(log), "Tallowick 安装配置日志 开始于 x\nl\nm\n");
  // Only the valid append_frontend_log call writes a line.
  EXPECT_EQ(testing::read_text(root / "logs" / "frontend.log"), "f\n");
}

// The reset stops every server it finds: in a PID namespace of its own it
// finds none of anybody else's.
TEST(DiagnosticsCommands, FactoryResetThroughTheTable) {
  // The reset stops every server it finds, so without a PID namespace of its own it could reach
  // other processes; the test is skipped instead.
  if (const std::string why = testing::pid_namespace_unavailable_reason(); !why.empty()) GTEST_SKIP() << why;
  testing::TempDir tmp;
  // cli.json is the only file in the root, so the answer names only it, and the unused key x in
  // the payload is ignored.
  testing::write_text(tmp / "root" / "cli.json", "{}");
  const auto run = testing::run_tool(
      testing::in_new_pid_namespace({(testing::build_dir() / "tallowick-invoke").string(), "factory_reset", "{\"x\":1}"}),
      {{"TALLOWICK_ROOT", (tmp / "root").string()}, {"HOME", tmp.path().string()}});
  EXPECT_EQ(run.out, "{\"ok\":true,\"value\":\"已清理: cli.json\"}\n") << run.err;
}

// Whether the process has a file of `folder` open (named or not yet).
bool has_file_open_in(std::uint32_t pid, const fs::path& folder) {
  std::error_code ec;
  // Each entry of /proc/<pid>/fd links to what the descriptor has open. A read error yields an
  // empty path that matches no folder, and a process that is gone lists nothing.
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (fs::read_symlink(fd.path(), ec).string().starts_with(folder.string() + "/")) return true;
  }
  return false;
}

// A bundle export killed while it writes leaves nothing in the destination
// folder, not even a hidden part of the archive.
TEST(DiagnosticsCommands, AKilledBundleExportLeavesNothingBehind) {
  testing::TempDir tmp;
  const fs::path root = tmp / "root";
  const fs::path out = tmp / "out";
  fs::create_directories(out);
  // 64 MiB of random bytes barely compress, so writing the archive lasts long enough for the test
  // to see it open and kill the tool mid-write.
  std::string noise(64 << 20, '\0');
  // A fixed seed gives the same noise on every run.
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  testing::write_text(root / "workspaces" / "w" / "logs" / "big.log", noise);

  platform::Command command{.program = testing::build_dir() / "tallowick-invoke",
                            .args = {"export_diagnostic_bundle",
                                     R"({"workspaceId":"w","destPath":")" + (out / "d.zip").string() + R"("})"}};
  command.env.set("TALLOWICK_ROOT", root.string());
  command.env.set("HOME", (tmp / "home").string());
  command.out = platform::Stdio::null();
  command.err = platform::Stdio::null();
  auto child = platform::spawn(command);
  ASSERT_TRUE(child) << child.error();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls each millisecond until the tool holds a file in the destination folder; after 60 seconds
  // the kill goes ahead anyway.
  while (!has_file_open_in(child->pid(), out) && std::chrono::steady_clock::now() < give_up) {
    auto ended = child->try_wait();
    // try_wait must succeed and report the child still running, or the export finished before it
    // could be interrupted.
    ASSERT_TRUE(ended && !*ended) << "the export ended before its archive was seen";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // After the kill and the wait, the destination folder must hold neither a named archive nor a
  // hidden part of one.
  ASSERT_TRUE(child->kill());
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(testing::folder_names(out), std::vector<std::string>{});
}

}  // namespace
}  // namespace tallowick
