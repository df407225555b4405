/*
 * Drives register_cli, get_cli_status and unregister_cli against a scratch folder: the fixture
 * points TALLOWICK_ROOT at tmp/root, puts the program in tmp/app and keeps the user's and the
 * machine's PATH in files under tmp. Each test prepares the server launcher, PATH files or
 * cli.json it needs, calls the functions, then checks the shim folder, file modes, PATH file text
 * and cli.json. Shims are also run through the shell to show that their arguments reach the server
 * unchanged.
 */
#include "shell/cli_shims.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/json.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// Must stay byte for byte equal to the text the shims are written with, since unregister_cli
// treats any other content as a foreign file.
constexpr std::string_view kShim =
    "#!/bin/sh\n"
    "case $0 in */*) d=${0%/*} ;; *) d=. ;; esac\n"
    "exec \"$d/../resources/tallowick-server/tallowick-server\" \"$@\"\n";

// An answer as one text, so that comparisons show the error when there is one.
std::string answer(const Result<std::string>& r) { return r ? *r : "error: " + r.error(); }

class CliShimsTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path root = tmp / "root";
  ScopedEnv root_env{"TALLOWICK_ROOT", root.string()};
  CliSettings settings{tmp / "app", {tmp / "config" / "environment.d" / "60-tallowick-desktop.conf", tmp / "etc-env"}};
  fs::path bin = tmp / "app" / "bin";
  fs::path server = tmp / "app" / "resources" / "tallowick-server" / "tallowick-server";
  fs::path server_calls = tmp / "server-calls";

  void SetUp() override { fs::create_directories(root); }

  // A stand-in for the shipped server that records its arguments, one per line.
  void install_server() {
    // Writes an executable at the launcher path that every shim runs; it writes each argument it
    // gets on its own line to server_calls, so a run can be checked for exactly what reached it.
    testing::write_executable(server, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + server_calls.string() + "'\n");
  }
  // Writes the user's PATH file in the same form the code under test writes, with the value ahead
  // of the inherited ${PATH}.
  void set_user_path(const std::string& value) { write_text(settings.path_store.user_file, "PATH=" + value + ":${PATH}\n"); }
  std::string user_path_file() {
    return fs::exists(settings.path_store.user_file) ? read_text(settings.path_store.user_file) : "<none>";
  }
  Json status() { return to_json_value(get_cli_status(settings)); }
};

// Each refused list fails before anything touches the disk. An empty name, a slash, a dot or a
// space all fall outside the letters, digits, "-" and "_" a name may hold, and the first bad name
// in the list is the one reported.
TEST_F(CliShimsTest, RefusedNamesCreateNothing) {
  install_server();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "至少需要选择一个命令名称"},
      {{"tallowick", "bad name"}, "命令名 'bad name' 包含非法字符"},
      {{"tk", ""}, "命令名 '' 包含非法字符"},
      {{"../tk"}, "命令名 '../tk' 包含非法字符"},
      {{"tk", "tk.sh", "x y"}, "命令名 'tk.sh' 包含非法字符"},
  };
  for (const auto& [names, error] : cases) {
    EXPECT_EQ(register_cli(settings, names, true).error(), error);
    EXPECT_FALSE(fs::exists(bin));
    EXPECT_FALSE(fs::exists(root / "cli.json"));
    EXPECT_EQ(user_path_file(), "<none>");
  }
}

// With no bundled launcher and no venv python, the error and the stderr line both name the two
// places that were looked at.
TEST_F(CliShimsTest, WithoutAnInstalledServerNothingIsRegistered) {
  ::testing::internal::CaptureStderr();
  auto r = register_cli(settings, {"tk"}, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string venv_python = (root / "venv" / "bin" / "python").string();
  EXPECT_EQ(r.error(), "未找到后端可执行文件（tallowick-server 或 venv python）\n已检查: " + server.string() + " | " +
                           venv_python);
  EXPECT_EQ(err, "[cli_backend_exe_path] not found. checked:\n  bundled: " + server.string() +
                     "\n  venv: " + venv_python + "\n");
  EXPECT_EQ(testing::folder_names(bin), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(root / "cli.json"));

  // A server in the virtual environment gives the shims nothing to run.
  testing::write_executable(venv_python, "");
  EXPECT_EQ(register_cli(settings, {"tk"}, true).error(),
            "CLI 命令需要的服务启动程序不存在，未注册 (server launcher not found): " + server.string());
  EXPECT_EQ(testing::folder_names(bin), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(root / "cli.json"));
  EXPECT_EQ(user_path_file(), "<none>");
}

TEST_F(CliShimsTest, ShimsStartTheShippedServerWithTheirArguments) {
  install_server();
  set_user_path("/usr/local/games");
  // A umask of 077 would leave a fresh file at 0700; the shims must still come out 0755. The old
  // umask is restored right after the call.
  const mode_t old_umask = ::umask(077);
  auto r = register_cli(settings, {"tallowick", "tk"}, true);
  ::umask(old_umask);
  ASSERT_EQ(answer(r), "CLI 命令已注册: tallowick, tk (已添加到 PATH)");

  EXPECT_EQ(testing::folder_names(bin), (std::vector<std::string>{"tallowick", "tk"}));
  for (const char* name : {"tallowick", "tk"}) {
    EXPECT_EQ(read_text(bin / name), kShim);
    EXPECT_EQ(testing::file_mode(bin / name), 0755u) << "whatever the umask";
  }
  EXPECT_EQ(user_path_file(), "PATH=/usr/local/games:" + bin.string() + ":${PATH}\n");

  const std::string config = read_text(root / "cli.json");
  // installedAt is unix seconds as decimal text, so only its digits are checked, and the whole
  // file is then compared with that stamp put back in.
  const auto stamp = parse_json_strict(config).value()["installedAt"].get<std::string>();
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
  EXPECT_EQ(config, "{\n  \"commands\": [\n    \"tallowick\",\n    \"tk\"\n  ],\n  \"addToPath\": true,\n"
                    "  \"binDir\": \"" + bin.string() + "\",\n  \"installedAt\": \"" + stamp + "\"\n}");

  // However the shim is reached: by its path, through PATH, or from its own
  // folder by a relative name.
  const std::vector<std::vector<std::string>> runs = {
      {(bin / "tk").string(), "serve", "--port", "a b"},
      {"/bin/sh", "-c", "PATH='" + bin.string() + "' exec tk serve --port 'a b'"},
      {"/bin/sh", "-c", "cd '" + bin.string() + "' && exec ./tallowick serve --port 'a b'"},
  };
  // server_calls is removed before each run so a file left by the previous run cannot pass. "a b"
  // arriving on one line shows that "$@" keeps it whole; "./tallowick" holds a slash, so the shim
  // takes "." as its folder.
  for (const auto& argv : runs) {
    fs::remove(server_calls);
    const auto run = testing::run_tool(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_text(server_calls), "serve\n--port\na b\n") << argv.back();
  }

  // A second registration replaces a foreign file and does not add the folder twice.
  write_text(bin / "tk", "#!/bin/sh\necho not ours\n");
  // Only tk is written this time, over the foreign file; the user's PATH already names the folder,
  // so it is left as it was.
  ASSERT_TRUE(register_cli(settings, {"tk"}, true));
  EXPECT_EQ(read_text(bin / "tk"), kShim);
  EXPECT_EQ(user_path_file(), "PATH=/usr/local/games:" + bin.string() + ":${PATH}\n");
}

TEST_F(CliShimsTest, TheUserPathGrowsByTheFolderOnlyWhenItIsMissing) {
  install_server();
  const std::string folder = bin.string();
  struct Case {
    std::optional<std::string> before;  // none: no file
    std::string after;                  // the file afterwards
    std::string error;                  // "" for success
  };
  // With F the folder's length, the "before" value has 2046 - F characters, so appending ":" and
  // the folder gives 2047, under the limit of 2048; the next case gives exactly 2048 and is
  // refused.
  const std::string long_2047(2047 - 1 - folder.size(), 'x');
  const std::string long_2048(2048 - 1 - folder.size(), 'x');
  // An entry with trailing slashes counts as the folder, so nothing is added; a quoted entry does
  // not, so the folder is appended after it.
  const Case cases[] = {
      {std::nullopt, "PATH=" + folder + ":${PATH}\n", ""},
      {"/opt/a/bin:" + folder + "//", "PATH=/opt/a/bin:" + folder + "//:${PATH}\n", ""},
      {"/opt/a/bin:\"" + folder + "\"", "PATH=/opt/a/bin:\"" + folder + "\":" + folder + ":${PATH}\n", ""},
      {"/" + long_2047.substr(1), "PATH=/" + long_2047.substr(1) + ":" + folder + ":${PATH}\n", ""},
      {"/" + long_2048.substr(1), "PATH=/" + long_2048.substr(1) + ":${PATH}\n",
       "PATH 环境变量已接近长度限制 (2048)，无法追加"},
  };
  for (const auto& c : cases) {
    // Each case starts with no user PATH file and no cli.json, so no case sees another's result.
    fs::remove_all(tmp / "config");
    fs::remove(root / "cli.json");
    if (c.before) set_user_path(*c.before);
    auto r = register_cli(settings, {"tk"}, true);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
      // The PATH step comes after the shims are written and before cli.json, so this refusal
      // leaves shims but no record.
      EXPECT_TRUE(fs::exists(bin / "tk")) << "the shims stay";
      EXPECT_FALSE(fs::exists(root / "cli.json"));
    }
    EXPECT_EQ(user_path_file(), c.after) << c.before.value_or("<none>");
  }

  // What is in the file's place but cannot be read is never taken for an
  // empty PATH and overwritten; a FIFO does not hang the command.
  for (const bool fifo : {false, true}) {
    fs::remove_all(tmp / "config");
    fs::create_directories(settings.path_store.user_file.parent_path());
    if (fifo) {
      ASSERT_EQ(::mkfifo(settings.path_store.user_file.c_str(), 0600), 0);
    } else {
      fs::create_directory(settings.path_store.user_file);
    }
    // rfind at position 0 checks only that the error starts with this prefix; the rest comes from
    // the platform read.
    EXPECT_EQ(register_cli(settings, {"tk"}, true).error().rfind("无法打开用户环境变量注册表: ", 0), 0u);
  }
}

TEST_F(CliShimsTest, FoldersThatPathCannotCarryAreNotAdded) {
  // "app:x" holds the PATH list separator; both folders must fail with the PATH-write prefix and
  // leave no PATH file.
  for (const char* app : {"app:x", "app$HOME"}) {
    CliSettings odd = settings;
    odd.app_dir = tmp / app;
    testing::write_executable(odd.app_dir / "resources" / "tallowick-server" / "tallowick-server", "");
    auto r = register_cli(odd, {"tk"}, true);
    EXPECT_EQ(r.error().rfind("写入 PATH 注册表失败: ", 0), 0u) << app;
    EXPECT_EQ(user_path_file(), "<none>") << app;
  }
}

// The folder is recorded and put on PATH as text: one whose path is no UTF-8
// would be recorded under another name, where no shim lies.
TEST_F(CliShimsTest, AFolderWhosePathIsNoTextIsRefused) {
  CliSettings odd = settings;
  // The byte after "caf" makes the path invalid UTF-8, shown as U+FFFD in the error; the refusal
  // comes before the bin folder is made, with or without PATH.
  odd.app_dir = tmp / "caf\xe9";
  testing::write_executable(odd.app_dir / "resources" / "tallowick-server" / "tallowick-server", "");
  for (const bool add_to_path : {true, false}) {
    EXPECT_EQ(answer(register_cli(odd, {"tk"}, add_to_path)),
              "error: CLI 命令目录的路径不是 UTF-8 文本，无法注册: " + tmp.path().string() + "/caf\uFFFD/bin");
    EXPECT_FALSE(fs::exists(odd.app_dir / "bin"));
    EXPECT_FALSE(fs::exists(root / "cli.json"));
    EXPECT_EQ(user_path_file(), "<none>");
  }
}

TEST_F(CliShimsTest, StatusComesFromTheRecordedFolder) {
  // With no cli.json the status still reports the folder the shims would go in, taken from the
  // settings.
  EXPECT_EQ(status(), Json::parse(R"({"registeredCommands":[],"inPath":false,"binDir":")" + bin.string() + "\"}"));

  // The program moved away from `old`: its record and PATH entry still count.
  const fs::path old = tmp / "old" / "bin";
  write_text(old / "tallowick", std::string(kShim));
  // "../etc" fails the name check and tk has no file, so only tallowick counts; the unknown
  // "extra" key does not stop the record from parsing.
  const std::string record = R"({"commands":["tk","tallowick","../etc"],"addToPath":true,"binDir":")" +
                             old.string() + R"(","installedAt":"1700000000","extra":1})";
  write_text(root / "cli.json", record);
  const Json recorded_not_in_path =
      Json::parse(R"({"registeredCommands":["tallowick"],"inPath":false,"binDir":")" + old.string() + "\"}");
  EXPECT_EQ(status(), recorded_not_in_path);

  // A trailing slash on the entry still matches the recorded folder.
  set_user_path("/usr/bin:" + old.string() + "/");
  EXPECT_EQ(status()["inPath"], true);

  fs::remove(settings.path_store.user_file);
  // With the user file gone, inPath can only come from the machine's file, whose value is quoted
  // as a whole.
  write_text(settings.path_store.machine_file, "PATH=\"/usr/bin:" + old.string() + "\"\n");
  EXPECT_EQ(status()["inPath"], true) << "the machine's PATH counts too";
  EXPECT_EQ(to_json_text(status()),
            R"({"registeredCommands":["tallowick"],"inPath":true,"binDir":")" + old.string() + "\"}");

  // A record that lacks a key, or does not parse, is no record.
  for (const std::string broken : {R"({"commands":["tk"],"addToPath":true,"binDir":"/x"})",
                                   R"({"commands":"tk","addToPath":true,"binDir":"/x","installedAt":"1"})", "{"}) {
    write_text(root / "cli.json", broken);
    EXPECT_EQ(status(), Json::parse(R"({"registeredCommands":[],"inPath":false,"binDir":")" + bin.string() + "\"}"));
    // Without a whole record, unregister removes nothing, so the shim under old stays.
    EXPECT_EQ(unregister_cli(settings).error(), "未找到 CLI 配置");
    EXPECT_TRUE(fs::exists(old / "tallowick"));
  }
  fs::remove(root / "cli.json");
  ASSERT_EQ(::mkfifo((root / "cli.json").c_str(), 0600), 0);
  EXPECT_EQ(status()["registeredCommands"], Json::array()) << "a FIFO is no record, and no wait";
}

TEST_F(CliShimsTest, UnregisterRemovesOnlyWhatWasOurs) {
  install_server();
  set_user_path("/mine:" + bin.string() + "/:/also/mine");
  // The PATH already names the folder with a trailing slash, so registration adds nothing; gone is
  // then deleted and tk overwritten, to check that unregister skips a missing file and one that is
  // no longer a shim.
  ASSERT_TRUE(register_cli(settings, {"tallowick", "tk", "gone"}, true));
  fs::remove(bin / "gone");
  write_text(bin / "tk", "#!/bin/sh\necho the user's own tk\n");

  EXPECT_EQ(answer(unregister_cli(settings)), "CLI 命令已注销");
  EXPECT_EQ(testing::folder_names(bin), std::vector<std::string>{"tk"}) << "a foreign file keeps the folder";
  // The entry removed had a trailing slash yet still matched; the entries around it keep their
  // order.
  EXPECT_EQ(user_path_file(), "PATH=/mine:/also/mine:${PATH}\n");
  EXPECT_FALSE(fs::exists(root / "cli.json"));
  EXPECT_EQ(unregister_cli(settings).error(), "未找到 CLI 配置");

  // Without foreign files the folder goes too, and a PATH left empty takes
  // its file with it.
  fs::remove(bin / "tk");
  fs::remove(settings.path_store.user_file);
  // This registration creates the user PATH file holding the folder alone; removing that entry
  // leaves the value empty, and the file goes.
  ASSERT_TRUE(register_cli(settings, {"tk"}, true));
  EXPECT_EQ(answer(unregister_cli(settings)), "CLI 命令已注销");
  EXPECT_FALSE(fs::exists(bin));
  EXPECT_EQ(user_path_file(), "<none>");

  // A registration that did not add the folder leaves PATH alone, even when
  // the folder is on it.
  set_user_path(bin.string());
  // add_to_path is false, so cli.json records that PATH was not touched and unregister leaves the
  // entry that was already there.
  ASSERT_TRUE(register_cli(settings, {"tk"}, false));
  EXPECT_EQ(answer(unregister_cli(settings)), "CLI 命令已注销");
  EXPECT_EQ(user_path_file(), "PATH=" + bin.string() + ":${PATH}\n");
}

// With a fresh root and no cli.json, the real tool reports the bin folder beside the built
// programs.
TEST(CliCommands, StatusThroughTheCommandTable) {
  TempDir home;
  const auto run = testing::run_tool({(testing::build_dir() / "tallowick-invoke").string(), "get_cli_status", "{}"},
                                     {{"TALLOWICK_ROOT", (home / "root").string()}});
  EXPECT_EQ(run.out, R"({"ok":true,"value":{"registeredCommands":[],"inPath":false,"binDir":")" +
                         (testing::build_dir() / "bin").string() + "\"}}\n");
}

}  // namespace
}  // namespace tallowick
