/*
 * Checks which command lines count as the server, how a listed process becomes JSON, and what a
 * real sweep kills. The sweep test starts two Python servers and a server executable next to
 * look-alikes that must survive: a sleeper, a bridge child and another user's server executable.
 * It then compares the listing, the kill order and the survivors.
 */
#include "backend/orphan_sweep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backend/test_fixture.h"
#include "testing/pid_namespace.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// Every test here sweeps: it runs in a PID namespace of its own.
using OrphanSweepTest = BackendTest;

// Only a space before "serve", or "serve" at the very end, counts: a tab, "reserved" and a missing
// verb all fail. The bridge line lacks "tallowick.main" altogether.
TEST(ServerCommandLine, NamesTheServerModuleFollowedByServe) {
  const struct {
    const char* command_line;
    bool server;
  } cases[] = {
      {"/usr/bin/python3 -m tallowick.main serve", true},
      {"C:\\venv\\Scripts\\PYTHONW.EXE -m TALLOWICK.MAIN SERVE\r\n", true},
      {"python -m tallowick.main serve --port 1", true},
      {"python -m tallowick.main\tserve --port 1", false},
      {"python -m tallowick.main reserved", false},
      {"python tallowick.mainserve", true},  // ends in "serve"
      {"python -m tallowick.main", false},
      {"python -m tallowick.dunmarrow.bridge serve", false},
      {"python -m tallowic\xE2\x84\xAA.main serve", true},  // the Kelvin sign lower-cases to "k"
  };
  for (const auto& c : cases) EXPECT_EQ(names_running_server(c.command_line), c.server) << c.command_line;
}

// The keys follow the order of json_fields, and the command keeps its letter case.
TEST(ServerCommandLine, ProcessInfoKeepsItsKeysInOrder) {
  EXPECT_EQ(to_json_text(to_json_value(ProcessInfo{42, "python -m Tallowick.Main serve"})),
            R"({"pid":42,"cmd":"python -m Tallowick.Main serve"})");
}

TEST_F(OrphanSweepTest, KillsEveryServerOfTheUserAndSparesTheRest) {
  if (!testing::run_in_own_pid_namespace()) return;
  EXPECT_TRUE(kill_orphan_backends().empty()) << "nothing to sweep yet";
  EXPECT_TRUE(tallowick_list_processes().empty());

  platform::Child& on_python = start_python_standin("w1", workspace_on_free_port("w1"));
  platform::Child& shipped = start_standin("w2", workspace_on_free_port("w2"));
  // A "-c" program runs no module, and its arguments lower-case to the server's command, so it
  // counts as a Python server.
  platform::Child& capitals = start(python_command({"-c", "import time; time.sleep(600)", "Tallowick.Main", "SERVE"}));
  platform::Child& sleeper = start_sleep();
  // A bridge child whose arguments spell the server's command line.
  const fs::path odd_workspace = tmp / "tallowick.main serve";
  fs::create_directories(odd_workspace);
  // The "-m" that follows "-u" names the bridge module, which excludes this child even though its
  // text would pass names_running_server.
  platform::Command bridge_command = python_command(
      {"-u", "-m", "tallowick.dunmarrow.bridge", "list-skills", "--workspace-dir", odd_workspace.string()});
  bridge_command.env.set("TALLOWICK_STANDIN_BRIDGE_DELAY", "600");
  platform::Child& bridge = start(std::move(bridge_command));
  // A server executable of another user: out of the sweep's reach.
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  ::chmod(tmp.path().c_str(), 0711);
  ::chmod(shared.c_str(), 0755);
  // The tmp folder lets another user pass through but not list it, and shared is readable, so the
  // copied sleep can run under uid 65534.
  fs::copy_file("/bin/sleep", shared / "tallowick-server");
  platform::Child& other_user = start({.program = "/usr/bin/setpriv",
                                       .args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                (shared / "tallowick-server").string(), "600"}});
  for (platform::Child* child : {&capitals, &sleeper, &bridge, &other_user}) wait_for_cmdline(child->pid());
  // Polls up to 500 times at 10 ms until setpriv has replaced itself with the copied executable,
  // so the sweep sees that name.
  for (int i = 0; i < 500 && platform::process_exe_name(other_user.pid()) != "tallowick-server"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(platform::process_uid(other_user.pid()), 65534u);

  const auto listed = tallowick_list_processes();
  // The server executable is not listed and the bridge is excluded. The two Python servers come in
  // pid order, which here follows their starts.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].pid, on_python.pid());
  EXPECT_EQ(listed[0].cmd, "/usr/bin/python3 -m tallowick.main serve");
  EXPECT_EQ(listed[1].pid, capitals.pid());
  // The arguments are joined by single spaces, unquoted, with their case kept.
  EXPECT_EQ(listed[1].cmd, "/usr/bin/python3 -c import time; time.sleep(600) Tallowick.Main SERVE");

  const std::vector<std::uint32_t> killed = kill_orphan_backends();
  EXPECT_EQ(killed, (std::vector<std::uint32_t>{shipped.pid(), on_python.pid(), capitals.pid()}))
      << "the server executables first, then the Python servers";
  // Waiting here keeps the later checks from seeing a process that is still dying.
  for (std::uint32_t pid : killed) wait_until_dead(pid);
  for (std::uint32_t pid : killed) EXPECT_FALSE(is_process_alive(pid)) << pid;
  for (platform::Child* spared : {&sleeper, &bridge, &other_user})
    EXPECT_TRUE(is_process_alive(spared->pid())) << spared->pid();
  EXPECT_TRUE(kill_orphan_backends().empty());
}

}  // namespace
}  // namespace tallowick
