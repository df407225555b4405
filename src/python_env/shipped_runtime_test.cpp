// The build's real shipped runtime, resources/tallowick-server: its Python,
// pip, venv and the stand-in server, really started.
#include <gtest/gtest.h>

#include <thread>

#include "core/json.h"
#include "core/text.h"
#include "platform/http_client.h"
#include "platform/process_info.h"
#include "python_env/bundled_runtime_env.h"
#include "python_env/bundled_server.h"
#include "python_env/inherited_python_env.h"
#include "python_env/interpreter.h"
#include "python_env/module_runner.h"
#include "python_env/test_fixture.h"
#include "testing/loopback_http_server.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// Points the fixture's server folder, runtime home and `bundled` at the build's real
// `resources/tallowick-server`.
class ShippedRuntimeTest : public PythonEnvTest {
 protected:
  void SetUp() override {
    server = testing::real_server_dir();
    home = server / "_internal";
    bundled.dir = server;
  }

  // A skill is a `skills/<name>/SKILL.md` file holding a heading line and a description line.
  void add_skill(const fs::path& workspace, const std::string& name, const std::string& description) {
    testing::write_text(workspace / "skills" / name / "SKILL.md", "# " + name + "\n\n" + description + "\n");
  }
};

// Finding the runtime also shapes its path file. Without base_library.zip, that file becomes
// ".\nimport site\n".
TEST_F(ShippedRuntimeTest, IsFoundImportsPipAndPassesTheVersionTest) {
  auto python = find_bundled_python(bundled);
  ASSERT_TRUE(python);
  EXPECT_EQ(*python, home / "python");
  EXPECT_EQ(testing::read_text(home / "python311._pth"), ".\nimport site\n");

  auto detected = detect_python(bundled);
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_TRUE(detected[0].version_text.starts_with("Python 3.11.")) << detected[0].version_text;
  EXPECT_TRUE(detected[0].is_usable);

  // Installing with no explicit choices reports the shipped server folder as the install folder.
  auto installed = install_bundled_python(bundled, std::nullopt, std::nullopt);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->install_dir, server.string());
}

TEST_F(ShippedRuntimeTest, ItsChildrenFindTheirHomeAndTheServerPackage) {
  // `-m site` lists sys.path: the standard library comes from the runtime's
  // own home (no PYTHONHOME is set), the package from PYTHONPATH.
  auto site = run_python_module(bundled, (tmp / "no-venv").string(), "site", {}, {});
  ASSERT_TRUE(site) << site.error();
  // The standard library must come from `<home>/lib/python3.11`, and the system's /usr/lib copy
  // must not appear.
  EXPECT_NE(site->find("'" + (home / "lib" / "python3.11").string() + "'"), std::string::npos) << *site;
  EXPECT_NE(site->find("'" + home.string() + "'"), std::string::npos) << *site;
  EXPECT_EQ(site->find("'/usr/lib/python3.11'"), std::string::npos) << *site;

  // An unknown subcommand makes the bridge exit 2 with a usage line on stderr, which arrives as a
  // "python failed" text.
  auto failed =
      run_python_module(bundled, (tmp / "no-venv").string(), "tallowick.dunmarrow.bridge", {"no-such-command"}, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("python failed: exit code: 2\nstdout:\n\nstderr:\nusage: ")) << failed.error();
}

// Workspace i holds i+1 skills, so the length of each answer shows which workspace it came from.
// Four runs start at once, and the test checks that no run receives another's output.
TEST_F(ShippedRuntimeTest, ConcurrentBridgeRunsEachGetTheirOwnOutput) {
  std::vector<fs::path> workspaces;
  for (int i = 0; i < 4; ++i) {
    workspaces.push_back(tmp / ("ws" + std::to_string(i)));
    for (int k = 0; k <= i; ++k) add_skill(workspaces.back(), "skill-" + std::to_string(i) + "-" + std::to_string(k), "技能 " + std::to_string(k));
  }
  // Each slot is prefilled with a failure and written only by its own thread.
  std::vector<Result<std::string>> answers(workspaces.size(), fail(""));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workspaces.size(); ++i) {
    threads.emplace_back([&, i] {
      answers[i] = run_python_module(bundled, (tmp / "no-venv").string(), "tallowick.dunmarrow.bridge",
                                     {"list-skills", "--workspace-dir", workspaces[i].string()}, {});
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < workspaces.size(); ++i) {
    ASSERT_TRUE(answers[i]) << answers[i].error();
    auto skills = parse_json_strict(*answers[i]);
    ASSERT_TRUE(skills) << *answers[i];
    ASSERT_EQ(skills->size(), i + 1) << *answers[i];
    for (std::size_t k = 0; k <= i; ++k) {
      EXPECT_EQ((*skills)[k]["name"], "skill-" + std::to_string(i) + "-" + std::to_string(k));
      EXPECT_EQ((*skills)[k]["description"], "技能 " + std::to_string(k));
    }
  }
}

TEST_F(ShippedRuntimeTest, CreatesAVirtualEnvironmentWithPip) {
  const fs::path venv = root / "venv";
  platform::Command create{.program = home / "python", .args = {"-m", "venv", venv.string()}};
  // The venv is made by the shipped interpreter with the runtime's environment, and its stdout is
  // discarded.
  apply_bundled_python_env(create, home);
  create.out = platform::Stdio::null();
  auto status = platform::run_wait(create);
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(status->success()) << exit_status_text(*status);

  platform::Command pip{.program = venv / "bin" / "python", .args = {"-m", "pip", "--version"}};
  // The new venv's interpreter runs with only the inherited variables cleared, and pip must report
  // the venv's own site-packages.
  clear_inherited_python_env(pip);
  auto out = platform::run_capture(pip);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success()) << out->err;
  EXPECT_NE(out->out.find((venv / "lib" / "python3.11" / "site-packages").string()), std::string::npos) << out->out;

  // The root environment is now the first candidate and the one for pip.
  auto detected = detect_python(bundled);
  ASSERT_EQ(detected.size(), 2u);
  EXPECT_EQ(detected[0].command, (std::vector<std::string>{(venv / "bin" / "python").string()}));
  EXPECT_TRUE(detected[0].is_usable) << detected[0].version_text;
  // An empty venv folder resolves to the root environment just created.
  auto resolved = resolve_python_for_venv(bundled, "");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->python, venv / "bin" / "python");
}

TEST_F(ShippedRuntimeTest, ServerExecutableServesHeartbeatsAndShutsDown) {
  const fs::path workspace = tmp / "workspace";
  const std::uint16_t port = testing::unused_loopback_port();
  testing::write_text(workspace / ".env", "# managed\nAPI_PORT=" + std::to_string(port) + "\n");
  fs::create_directories(workspace / "logs");
  auto log_file = platform::open_for_append(workspace / "logs" / "tallowick-serve.log");
  ASSERT_TRUE(log_file);
  auto shared_log = std::make_shared<const platform::FileHandle>(std::move(*log_file));

  // The server runs in a new session with its working directory in the workspace, whose .env gives
  // it the port.
  platform::Command cmd{.program = server / "tallowick-server", .args = {"serve"}, .cwd = workspace,
                        .new_session = true};
  clear_inherited_python_env(cmd);
  cmd.env.set("PYTHONUNBUFFERED", "1");
  // Both streams share one append handle, so the log holds them interleaved.
  cmd.out = platform::Stdio::to_file(shared_log);
  cmd.err = platform::Stdio::to_file(shared_log);
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child) << child.error();
  // The guard kills and reaps the child even when an ASSERT returns early; results are ignored
  // because the child may already have exited.
  struct KillAtEnd {
    platform::Child& c;
    ~KillAtEnd() { (void)c.kill(), (void)c.wait(); }
  } kill_at_end{*child};
  EXPECT_EQ(platform::process_exe_name(child->pid()), "tallowick-server");

  platform::HttpRequest health{.url = "http://127.0.0.1:" + std::to_string(port) + "/api/health",
                     .timeout = std::chrono::seconds(3)};
  std::optional<platform::HttpResponse> answer;
  // Polls the health endpoint up to 300 times, sleeping 100 ms after each failure, so startup has
  // about 30 seconds plus request timeouts.
  for (int i = 0; i < 300 && !answer; ++i) {
    auto r = platform::http_send(health);
    if (r) answer = r.response();
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(answer) << testing::read_text(workspace / "logs" / "tallowick-serve.log");
  EXPECT_EQ(answer->status, 200);
  auto body = parse_json_strict(answer->body);
  ASSERT_TRUE(body) << answer->body;
  EXPECT_EQ((*body)["status"], "ok");
  EXPECT_EQ((*body)["pid"], child->pid());
  // The server reports the same trimmed version as the version file.
  EXPECT_EQ((*body)["version"], std::string(trim(testing::read_text(home / "tallowick" / "_bundled_version.txt"))));

  auto beat = parse_json_strict(testing::read_text(workspace / "data" / "backend.heartbeat"));
  ASSERT_TRUE(beat);
  EXPECT_EQ((*beat)["pid"], child->pid());
  EXPECT_EQ((*beat)["phase"], "running");
  EXPECT_EQ((*beat)["http_ready"], true);
  EXPECT_TRUE((*beat)["timestamp"].is_number_float());

  // A POST to shutdown must end the process with success and remove the heartbeat file it wrote
  // while running.
  auto stop = platform::http_send({.method = "POST", .url = "http://127.0.0.1:" + std::to_string(port) + "/api/shutdown",
                         .timeout = std::chrono::seconds(3)});
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop.response().status, 200);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << exit_status_text(*status);
  EXPECT_FALSE(fs::exists(workspace / "data" / "backend.heartbeat"));
  const std::string log_text = testing::read_text(workspace / "logs" / "tallowick-serve.log");
  EXPECT_NE(log_text.find("[tallowick] listening on http://127.0.0.1:" + std::to_string(port)), std::string::npos)
      << log_text;
}

}  // namespace
}  // namespace tallowick
