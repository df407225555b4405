// The first-run wizard and the maintenance settings in the real window. The
// program runs from a folder of its own, so that the shims it registers land
// there and the test decides what server ships beside it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include "core/json.h"
#include "platform/http_client.h"
#include "testing/interface_window.h"
#include "testing/loopback_http_server.h"
#include "testing/x_client.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

// What ships beside the program: the whole server, only its Python runtime
// (no server yet, but an interpreter to make a virtual environment from), or
// nothing.
enum class Shipped { Server, RuntimeOnly, Nothing };

class SetupInterface : public testing::InterfaceWindow {
 protected:
  void start(Shipped shipped, const std::vector<std::string>& workspaces = {}, const testing::EnvChanges& env = {}) {
    program_dir_ = home() / "program";
    fs::create_directories(program_dir_ / "resources");
    const fs::path program = program_dir_ / "tallowick-desktop-test";
    fs::copy_file(testing::build_dir() / "tallowick-desktop-test", program);
    const fs::path server = testing::real_server_dir();
    if (shipped == Shipped::Server) fs::create_directory_symlink(server, program_dir_ / "resources" / "tallowick-server");
    if (shipped == Shipped::RuntimeOnly) {
      fs::create_directories(program_dir_ / "resources" / "tallowick-server");
      fs::create_directory_symlink(server / "_internal", program_dir_ / "resources" / "tallowick-server" / "_internal");
    }
    open(workspaces, env, program);
  }

  const fs::path& program_dir() const { return program_dir_; }

  std::string task_status(const std::string& id) {
    const Json v = page().run("const e = document.querySelector(`[data-task='${arguments[0]}']`); return e ? e.dataset.status : '';",
                              Json::array({id}));
    return v.is_string() ? v.get<std::string>() : "";
  }

  std::string task_detail(const std::string& id) { return page().text("[data-task='" + id + "'] .ob-task-detail"); }

  // Answers the framework's file chooser titled `title` as a user does:
  // types `path` into it (nothing to take what it proposes) and presses Return.
  bool choose(testing::XClient& x, const std::string& title, const std::string& path) {
    std::optional<unsigned long> window;
    if (!eventually([&] { return (window = x.find_window(title)).has_value(); })) return false;
    // The chooser opens its location entry at the first "/" typed; what
    // follows goes there once it is up.
    if (!path.empty()) {
      x.type_text(*window, path.substr(0, 1), false);
      std::this_thread::sleep_for(1s);
      x.type_text(*window, path.substr(1), false);
      std::this_thread::sleep_for(1s);
    }
    x.type_text(*window, "", true);
    if (eventually([&] { return !x.find_window(title).has_value(); }, 5s)) return true;
    x.type_text(*window, "", true);
    return eventually([&] { return !x.find_window(title).has_value(); });
  }

  // With the desktop's download folder `$HOME/<name>` (made here), starts
  // the program, exports the diagnostics from the advanced settings and takes
  // the place the chooser proposes.
  bool export_diagnostics_into_download_folder(const std::string& name) {
    testing::write_text(home() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/" + name + "\"\n");
    fs::create_directories(home() / name);
    start(Shipped::Server, {"default"});
    testing::XClient x(display());
    if (!present("#service-badge", 60s)) return false;
    go("#/config/advanced");
    return press("#diag-export") && choose(x, "导出诊断信息", "");
  }

  // The wizard's pages up to the command-line page, its pictures taken on the way.
  void walk_to_commands(const std::function<void()>& on_models, const std::function<void()>& on_channels,
                        bool pictures) {
    ASSERT_TRUE(present("#ob-welcome", 60s)) << shown();
    ASSERT_TRUE(eventually([&] { return page().text("#ob-env").find(root().string()) != std::string::npos; })) << shown();
    if (pictures) screenshots("wizard-welcome");
    ASSERT_TRUE(press("#ob-start")) << shown();

    ASSERT_TRUE(present("#ob-agreement")) << shown();
    ASSERT_TRUE(fill("#ob-agreement-input", "我已知"));
    ASSERT_TRUE(page().click("#ob-agree"));
    EXPECT_TRUE(eventually([&] { return shown().find("输入不正确，请准确输入「我已知晓」") != std::string::npos; })) << shown();
    ASSERT_TRUE(fill("#ob-agreement-input", "我已知晓 "));
    EXPECT_EQ(shown().find("输入不正确"), std::string::npos) << "the mismatch outlives the change";
    if (pictures) screenshots("wizard-agreement");
    ASSERT_TRUE(page().click("#ob-agree"));

    ASSERT_TRUE(present("#ob-llm")) << shown();
    on_models();
    if (pictures) screenshots("wizard-models");
    ASSERT_TRUE(page().click("#ob-llm-next"));

    ASSERT_TRUE(present("#ob-im")) << shown();
    on_channels();
    if (pictures) screenshots("wizard-channels");
    ASSERT_TRUE(page().click("#ob-im-next"));

    ASSERT_TRUE(present("#ob-cli")) << shown();
    if (pictures) screenshots("wizard-commands");
  }

  // Fills the wizard's form for one model endpoint, its key named `key_name`.
  void add_endpoint(const std::string& key_name) {
    ASSERT_TRUE(press("#ob-add-endpoint"));
    ASSERT_TRUE(fill(".endpoint-form input[placeholder='primary']", "main"));
    ASSERT_TRUE(fill(".endpoint-form input[placeholder='gpt-4o-mini']", "gpt-4o-mini"));
    ASSERT_TRUE(fill(".endpoint-form input[placeholder='https://api.openai.com/v1']", "https://llm.example/v1"));
    ASSERT_TRUE(fill(".endpoint-form input[placeholder='OPENAI_API_KEY']", key_name));
    ASSERT_TRUE(fill(".endpoint-form input[type=password]", "sk-typed-secret"));
  }

  // The stand-in's package index on loopback, whose wheel's download waits
  // until `gate` opens (at most two minutes).
  struct HeldIndex {
    testing::Gate gate;
    std::atomic<bool> wheel_asked{false};
    testing::LoopbackHttpServer server{[this, files = testing::static_files_handler(testing::build_dir() / "standin-index")](
                                           const testing::ReceivedRequest& r) {
      if (r.target.find(".whl") != std::string::npos) {
        wheel_asked = true;
        (void)gate.opened.wait_for(120s);
      }
      return files(r);
    }};
    ~HeldIndex() { gate.release(); }
    testing::EnvChanges env() const { return {{"TALLOWICK_TEST_PIP_INDEX", server.url("/")}}; }
  };

 private:
  fs::path program_dir_;
};

TEST_F(SetupInterface, TheFirstRunInstallsTheServerFromTheIndexAndHandsOverToTheStatusPanel) {
  if (!enter()) return;
  // The wheel's download waits until the progress page has been pictured
  // with pip at work.
  HeldIndex index;
  start(Shipped::RuntimeOnly, {}, index.env());

  walk_to_commands(
      [&] {
        // A stray space after the key's name parts nothing.
        add_endpoint("OPENAI_API_KEY ");
        if (HasFatalFailure()) return;
        EXPECT_EQ(page().text("#ob-llm-next"), "下一步");
      },
      [&] { ASSERT_TRUE(fill("input[data-key=TELEGRAM_BOT_TOKEN]", "123:typed-token")); }, true);
  if (HasFatalFailure()) return;

  // Every choice of the command-line page is on by default.
  for (const char* id : {"#ob-cli-full", "#ob-cli-short", "#ob-cli-path", "#ob-autostart"})
    EXPECT_EQ(page().run("return document.querySelector(arguments[0]).checked;", Json::array({id})), true) << id;
  ASSERT_TRUE(page().click("#ob-install"));

  ASSERT_TRUE(present("#ob-progress")) << shown();
  ASSERT_TRUE(eventually([&] { return index.wheel_asked.load(); }, 180s)) << shown();
  ASSERT_TRUE(present("#ob-pip")) << shown();
  EXPECT_EQ(task_status("backend-check"), "running");
  // pip's last line, however long (an index unreachable has it retry with
  // lines of 200 characters), stays cut short within its column.
  const Json fits = page().run(
      "const pip = document.querySelector('#ob-pip');"
      "let line = pip.querySelector('.ob-pip-line');"
      "if (!line) { line = document.createElement('code'); line.className = 'ob-pip-line'; pip.append(line); }"
      "line.textContent = 'WARNING: Retrying (Retry(total=2, connect=None, read=None, redirect=None, status=None)) after "
      "connection broken by NewConnectionError: Failed to establish a new connection: [Errno -3] Temporary failure in "
      "name resolution: /pypi/simple/pip/';"
      "const card = document.querySelector('#ob-progress').getBoundingClientRect();"
      "return pip.getBoundingClientRect().right <= card.right && card.right <= window.innerWidth;");
  EXPECT_EQ(fits, true) << "pip's line pushed its column out of the card";
  screenshots("wizard-progress");
  index.gate.release();

  ASSERT_TRUE(present("#ob-done", 240s)) << shown();
  // Only the virtual environment has the server: the shims would have
  // nothing to run, so they are refused, which the run does not count as an
  // error, and the done page names the step.
  EXPECT_FALSE(present("#ob-partial", 0ms)) << shown();
  EXPECT_NE(page().text("#ob-failed").find("注册 CLI 命令 (tallowick, tk)"), std::string::npos) << shown();
  EXPECT_NE(page().text("#ob-failed").find("server launcher not found"), std::string::npos) << shown();
  screenshots("wizard-done");

  // What the run left on the disk.
  const auto state = parse_json_strict(testing::read_text(root() / "state.json"));
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["currentWorkspaceId"], "default");
  const fs::path venv = root() / "venv";
  EXPECT_TRUE(fs::exists(venv / "bin" / "python"));
  bool installed_by_pip = false;
  for (const auto& e : fs::recursive_directory_iterator(venv / "lib")) {
    if (e.path().filename().string().starts_with("tallowick-") && e.path().extension() == ".dist-info")
      installed_by_pip = testing::read_text(e.path() / "INSTALLER").starts_with("pip");
  }
  EXPECT_TRUE(installed_by_pip) << "no tallowick installed by pip in " << venv;
  EXPECT_FALSE(fs::exists(root() / "cli.json"));
  EXPECT_FALSE(fs::exists(program_dir() / "bin" / "tallowick"));
  EXPECT_FALSE(fs::exists(program_dir() / "bin" / "tk"));
  EXPECT_FALSE(fs::exists(home() / ".config" / "environment.d" / "60-tallowick-desktop.conf"));
  const std::string env = testing::read_text(root() / "workspaces" / "default" / ".env");
  EXPECT_NE(env.find("TELEGRAM_BOT_TOKEN=123:typed-token"), std::string::npos) << env;
  EXPECT_NE(env.find("OPENAI_API_KEY=sk-typed-secret"), std::string::npos) << env;
  const auto endpoints = parse_json_strict(testing::read_text(root() / "workspaces" / "default" / "data" / "llm_endpoints.json"));
  ASSERT_TRUE(endpoints);
  EXPECT_EQ((*endpoints)["endpoints"][0]["api_key_env"], "OPENAI_API_KEY");

  std::string log;
  for (const auto& e : fs::directory_iterator(root() / "logs"))
    if (e.path().filename().string().starts_with("onboarding-")) log = testing::read_text(e.path());
  EXPECT_NE(log.find("=== LLM 配置 ==="), std::string::npos) << log;
  EXPECT_NE(log.find("  - main: base_url=https://llm.example/v1, model=gpt-4o-mini, api_key_env=OPENAI_API_KEY"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("  - TELEGRAM_BOT_TOKEN: (已设置)"), std::string::npos) << log;
  for (const char* task : {"准备工作区", "检查后端环境", "启动后端服务", "等待 HTTP 服务就绪", "开启开机自启", "保存 LLM 配置",
                           "保存环境变量"})
    EXPECT_NE(log.find("[任务] " + std::string(task) + ": done"), std::string::npos) << task << "\n" << log;
  EXPECT_NE(log.find("⚠ CLI 命令注册失败: "), std::string::npos) << log;
  EXPECT_NE(log.find("[任务] 注册 CLI 命令 (tallowick, tk): error"), std::string::npos) << log;
  // The server the run started took the settings once it answered.
  EXPECT_NE(log.find("✓ HTTP 服务已就绪"), std::string::npos) << log;
  EXPECT_EQ(log.find("后端服务尚未就绪"), std::string::npos) << log;
  // Launch at login starts the program in the background.
  const fs::path entry = home() / ".config" / "autostart" / "com.tallowick.dunmarrow.desktop";
  EXPECT_NE(testing::read_text(entry).find("--background"), std::string::npos) << entry;
  EXPECT_EQ(log.find("sk-typed-secret"), std::string::npos) << "a typed key reached the onboarding log";
  EXPECT_EQ(log.find("typed-token"), std::string::npos) << "a typed token reached the onboarding log";
  EXPECT_TRUE(answers(18900));

  ASSERT_TRUE(page().click("#ob-enter"));
  EXPECT_TRUE(eventually([&] { return page().text("#service-badge") == "运行中"; }, 90s)) << shown();
  EXPECT_FALSE(present("#wizard", 0ms));
}

TEST_F(SetupInterface, WithoutPythonOrServerTheRunEndsOnThePartialFailurePage) {
  if (!enter()) return;
  start(Shipped::Nothing);
  walk_to_commands([] {}, [] {}, false);
  if (HasFatalFailure()) return;
  for (const char* id : {"#ob-cli-full", "#ob-cli-short", "#ob-autostart"}) ASSERT_TRUE(page().click(id)) << id;
  ASSERT_TRUE(page().click("#ob-install"));

  ASSERT_TRUE(present("#ob-done", 120s)) << shown();
  EXPECT_TRUE(present("#ob-partial", 0ms)) << shown();
  screenshots("wizard-done-partial");
  fs::path log_path;
  for (const auto& e : fs::directory_iterator(root() / "logs"))
    if (e.path().filename().string().starts_with("onboarding-")) log_path = e.path();
  const std::string log = testing::read_text(log_path);
  // The done page names what failed and where the whole story is.
  const std::string failed = page().text("#ob-partial #ob-failed");
  EXPECT_NE(failed.find("检查后端环境"), std::string::npos) << failed;
  EXPECT_NE(failed.find("未找到 Python 3.11+"), std::string::npos) << failed;
  EXPECT_NE(failed.find("启动后端服务"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("准备工作区"), std::string::npos) << failed;
  EXPECT_EQ(page().text("#ob-log-path"), log_path.string());
  EXPECT_NE(log.find("✓ 全部配置完成!"), std::string::npos) << log;
  EXPECT_NE(log.find("[任务] 检查后端环境: error - 未找到 Python 3.11+"), std::string::npos) << log;
  EXPECT_NE(log.find("  (无)"), std::string::npos) << log;
  EXPECT_EQ(log.find("注册 CLI 命令"), std::string::npos) << log;
  EXPECT_EQ(log.find("开启开机自启"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(root() / "venv"));
}

// The wizard from the keyboard alone: each page it turns to, forward, back
// and as its run goes on, has the focus on its heading, which a screen reader
// reads; Tab goes on from there to the page's controls.
TEST_F(SetupInterface, TheWizardIsWalkedWithTheKeyboardAloneAndEachPageTakesTheFocus) {
  if (!enter()) return;
  start(Shipped::Nothing);
  using W = testing::WebDriver;
  const auto focus_on = [&](const std::string& css) {
    return page().run("return document.activeElement.matches(arguments[0]);", Json::array({css})) == true;
  };
  const auto tab_to = [&](const std::string& css) {
    for (int i = 0; i < 80 && !focus_on(css); ++i) {
      if (!page().keys({W::kTab})) return false;
    }
    return focus_on(css);
  };
  const char* const focused = "const e = document.activeElement; return e ? e.outerHTML.slice(0, 120) : '';";
  const auto heading_after = [&](const std::vector<std::string>& keys, const std::string& page_id, const std::string& title) {
    ASSERT_TRUE(page().keys(keys));
    const std::string heading = "#" + page_id + " h1";
    EXPECT_TRUE(eventually([&] { return focus_on(heading); })) << page_id << ": " << page().run(focused);
    EXPECT_EQ(page().accessible(heading), Json({{"role", "heading"}, {"label", title}}));
  };

  ASSERT_TRUE(present("#ob-welcome", 60s)) << shown();
  ASSERT_TRUE(eventually([&] { return page().text("#ob-env").find(root().string()) != std::string::npos; })) << shown();
  ASSERT_TRUE(tab_to("#ob-start")) << page().run(focused);
  heading_after({W::kEnter}, "ob-agreement", "使用风险须知");
  ASSERT_TRUE(tab_to("#ob-agreement-input")) << page().run(focused);
  ASSERT_TRUE(fill("#ob-agreement-input", "我已知晓"));
  heading_after({W::kEnter}, "ob-llm", "配置 AI 模型");

  // The lists of endpoints are one stop of Tab, named by the page's heading,
  // and the arrows choose among them.
  ASSERT_TRUE(tab_to("#ob-llm [role=radio]")) << page().run(focused);
  EXPECT_EQ(page().accessible("#ob-llm [role=radiogroup]"), Json({{"role", "radiogroup"}, {"label", "配置 AI 模型"}}));
  ASSERT_TRUE(page().keys({W::kArrowDown}));
  EXPECT_TRUE(eventually([&] { return focus_on("#ob-llm [role=radio][aria-checked=true]:nth-child(2)"); })) << page().run(focused);
  ASSERT_TRUE(page().keys({W::kTab}));
  EXPECT_FALSE(focus_on("#ob-llm [role=radio]")) << page().run(focused);

  // An endpoint's form added and removed again: the focus is on the add
  // button, not left with the form that went.
  ASSERT_TRUE(tab_to("#ob-add-endpoint")) << page().run(focused);
  ASSERT_TRUE(page().keys({W::kEnter}));
  ASSERT_TRUE(present("#ob-llm .endpoint-form")) << shown();
  ASSERT_TRUE(page().keys({W::kTab}, true));
  ASSERT_TRUE(focus_on("#ob-llm .endpoint-actions > button")) << page().run(focused);
  ASSERT_TRUE(page().keys({W::kEnter}));
  EXPECT_TRUE(eventually([&] { return focus_on("#ob-add-endpoint"); })) << page().run(focused);
  EXPECT_FALSE(present("#ob-llm .endpoint-form", 0ms));

  ASSERT_TRUE(tab_to("#ob-llm-next")) << page().run(focused);
  heading_after({W::kEnter}, "ob-im", "IM 通道（可选）");
  ASSERT_TRUE(tab_to("#ob-im .ob-foot .btn-ghost")) << page().run(focused);
  heading_after({W::kEnter}, "ob-llm", "配置 AI 模型");
  ASSERT_TRUE(tab_to("#ob-llm-next")) << page().run(focused);
  heading_after({W::kEnter}, "ob-im", "IM 通道（可选）");
  ASSERT_TRUE(tab_to("#ob-im-next")) << page().run(focused);
  heading_after({W::kEnter}, "ob-cli", "终端命令与系统设置");
  ASSERT_TRUE(tab_to("#ob-install")) << page().run(focused);

  // The run turns its pages itself; the last has the focus on its heading too.
  ASSERT_TRUE(page().keys({W::kEnter}));
  ASSERT_TRUE(present("#ob-done", 120s)) << shown();
  EXPECT_TRUE(eventually([&] { return focus_on("#ob-done h1"); })) << page().run(focused);
  ASSERT_TRUE(tab_to("#ob-enter")) << page().run(focused);

  // The main window that follows has the focus at its start, its heading.
  heading_after({W::kEnter}, "status-panel", "服务状态");
}

TEST_F(SetupInterface, ASecondRunOverAWorkingSetupKeepsWhatItsPagesLeaveUntouched) {
  if (!enter()) return;
  start(Shipped::Server, {"default"});
  const fs::path ws = root() / "workspaces" / "default";
  const std::string configured = R"({"endpoints": [{"name": "deepseek-chat", "provider": "deepseek", "api_type": "openai",
    "base_url": "https://api.deepseek.com/v1", "model": "deepseek-chat", "api_key_env": "DEEPSEEK_API_KEY", "priority": 1}],
    "compiler_endpoints": [], "stt_endpoints": [], "settings": {"retry_count": 2}})";
  testing::write_text(ws / "data" / "llm_endpoints.json", configured);
  testing::write_text(ws / ".env", "API_PORT=18900\nDEEPSEEK_API_KEY=sk-configured\n");
  ASSERT_TRUE(eventually([&] { return page().text("#service-badge") == "已停止"; }, 60s)) << shown();
  ASSERT_TRUE(page().click("#service-start"));
  ASSERT_TRUE(eventually([&] { return page().text("#service-badge") == "运行中"; }, 90s)) << shown();

  page().run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'O', ctrlKey: true, shiftKey: true})); return null;");
  ASSERT_TRUE(present("#ob-detected", 60s)) << shown();
  walk_to_commands(
      [&] {
        // A chat endpoint form left blank, and a compiler endpoint whose
        // key's name was typed with a space after it.
        ASSERT_TRUE(press("#ob-add-endpoint"));
        EXPECT_TRUE(present("#ob-llm-incomplete", 0ms)) << shown();
        EXPECT_EQ(page().text("#ob-llm-next"), "跳过，稍后配置");
        ASSERT_TRUE(page().click(".segmented-tabs button:nth-child(2)"));
        ASSERT_TRUE(press("#ob-add-endpoint"));
        ASSERT_TRUE(fill(".endpoint-form input[placeholder='primary']", "coder"));
        ASSERT_TRUE(fill(".endpoint-form input[placeholder='gpt-4o-mini']", "m-coder"));
        ASSERT_TRUE(fill(".endpoint-form input[placeholder='OPENAI_API_KEY']", "CODER_API_KEY "));
        ASSERT_TRUE(fill(".endpoint-form input[type=password]", "sk-coder-typed"));
        EXPECT_EQ(page().text("#ob-llm-next"), "下一步");
      },
      [] {}, false);
  if (HasFatalFailure()) return;
  for (const char* id : {"#ob-cli-full", "#ob-cli-short", "#ob-autostart"}) ASSERT_TRUE(page().click(id)) << id;
  ASSERT_TRUE(page().click("#ob-install"));
  ASSERT_TRUE(present("#ob-done", 120s)) << shown();
  EXPECT_FALSE(present("#ob-partial", 0ms)) << shown();
  EXPECT_FALSE(present("#ob-failed", 0ms)) << shown();

  // The configured chat endpoint and its settings stay; the compiler
  // endpoint joined them with its key under the name as meant.
  const auto endpoints = parse_json_strict(testing::read_text(ws / "data" / "llm_endpoints.json"));
  ASSERT_TRUE(endpoints);
  EXPECT_EQ((*endpoints)["endpoints"], (*parse_json_strict(configured))["endpoints"]);
  EXPECT_EQ((*endpoints)["settings"], Json({{"retry_count", 2}}));
  ASSERT_EQ((*endpoints)["compiler_endpoints"].size(), 1u) << endpoints->dump();
  EXPECT_EQ((*endpoints)["compiler_endpoints"][0]["name"], "coder");
  EXPECT_EQ((*endpoints)["compiler_endpoints"][0]["api_key_env"], "CODER_API_KEY");
  const std::string env = testing::read_text(ws / ".env");
  EXPECT_NE(env.find("CODER_API_KEY=sk-coder-typed"), std::string::npos) << env;
  EXPECT_NE(env.find("DEEPSEEK_API_KEY=sk-configured"), std::string::npos) << env;

  // The server finds every endpoint's key.
  platform::HttpRequest r;
  r.url = "http://127.0.0.1:18900/api/config/endpoint-status";
  const auto status = platform::http_send(r);
  ASSERT_TRUE(status);
  const auto keys = parse_json_strict(status.response().body);
  ASSERT_TRUE(keys && (*keys)["endpoints"].size() == 2) << status.response().body;
  for (const auto& e : (*keys)["endpoints"]) EXPECT_EQ(e["key_present"], true) << e.dump();
}

// The Chinese texts that the page shows, in its text and its fields'
// placeholders, joined by " | ".
std::string chinese_shown(testing::WebDriver& page) {
  const Json found = page.run(
      "const chinese = /[\\u3000-\\u303f\\u4e00-\\u9fff\\uff00-\\uffef]/;"
      "const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);"
      "const out = [];"
      "for (let n = walker.nextNode(); n; n = walker.nextNode())"
      "  if (n.parentElement && n.parentElement.getClientRects().length > 0 && chinese.test(n.textContent)) out.push(n.textContent);"
      "for (const e of document.querySelectorAll('input[placeholder]')) if (chinese.test(e.placeholder)) out.push(e.placeholder);"
      "return out.join(' | ');");
  return found.is_string() ? found.get<std::string>() : "?";
}

TEST_F(SetupInterface, TheCLocaleStartsTheFirstRunInEnglishAndTheButtonSwitchesEveryPage) {
  if (!enter()) return;
  // No language named.
  start(Shipped::Server, {}, {{"LANGUAGE", std::nullopt}});
  ASSERT_TRUE(present("#ob-welcome", 60s)) << shown();
  EXPECT_EQ(page().run("return [navigator.language, document.documentElement.lang];"), Json::array({"en-US", "en"}));
  EXPECT_EQ(page().text("#ob-welcome .ob-title"), "Welcome to Tallowick");
  // Where the user is, as assistive tools are told it: the dots' group is
  // named by the step, and the current dot is the step.
  const std::map<std::string, int> steps = {
      {"#ob-welcome", 1}, {"#ob-agreement", 2}, {"#ob-llm", 3}, {"#ob-im", 4}, {"#ob-cli", 5}};
  const auto step_told = [&](const std::string& page_id, const std::string& name) {
    EXPECT_EQ(page().accessible(page_id + " .ob-dots"), Json({{"role", "group"}, {"label", name}})) << page_id;
    Json current = Json::array();
    for (int i = 1; i <= 5; ++i) current.push_back(i == steps.at(page_id) ? Json("step") : Json(nullptr));
    const char* const marked =
        "return [...document.querySelectorAll(arguments[0])].map(d => d.getAttribute('aria-current'));";
    EXPECT_EQ(page().run(marked, Json::array({page_id + " .ob-dot"})), current) << page_id;
  };
  const auto english = [&](const std::string& page_id, const std::string& picture) {
    ASSERT_TRUE(present(page_id)) << shown();
    if (steps.contains(page_id)) step_told(page_id, "Step " + std::to_string(steps.at(page_id)) + " of 5");
    EXPECT_TRUE(present(".ob-toolbar #language-toggle", 0ms)) << page_id;
    EXPECT_TRUE(present(".ob-toolbar #theme-toggle", 0ms)) << page_id;
    EXPECT_EQ(chinese_shown(page()), "") << page_id;
    screenshots(picture);
  };
  ASSERT_TRUE(eventually([&] { return page().text("#ob-env").find(root().string()) != std::string::npos; })) << shown();
  // Nothing to report but the path that was checked.
  EXPECT_EQ(page().text("#ob-env"), "Checked path: " + root().string());
  english("#ob-welcome", "wizard-welcome-en");
  ASSERT_TRUE(press("#ob-start"));
  english("#ob-agreement", "wizard-agreement-en");
  // The workspace is there now; its server, started early, answers no HTTP
  // until the progress page has been pictured.
  knobs("default", R"({"TALLOWICK_STANDIN_STALL_HTTP": "1"})");
  ASSERT_TRUE(fill("#ob-agreement-input", "I ACKNOWLEDGE"));
  ASSERT_TRUE(page().click("#ob-agree"));
  ASSERT_TRUE(present("#ob-llm")) << shown();
  ASSERT_TRUE(press("#ob-add-endpoint"));
  english("#ob-llm", "wizard-models-en");
  ASSERT_TRUE(page().click("#ob-llm-next"));
  english("#ob-im", "wizard-channels-en");
  ASSERT_TRUE(page().click("#ob-im-next"));
  english("#ob-cli", "wizard-commands-en");
  EXPECT_NE(page().text("#ob-cli").find("tk run \"tidy up the Downloads folder\""), std::string::npos) << shown();
  ASSERT_TRUE(page().click("#ob-install"));
  ASSERT_TRUE(eventually([&] { return task_detail("http-wait").starts_with("Waited"); }, 60s)) << shown();
  english("#ob-progress", "wizard-progress-en");
  knobs("default", "{}");
  ASSERT_TRUE(present("#ob-done", 120s)) << shown();
  EXPECT_FALSE(present("#ob-failed", 0ms)) << shown();
  english("#ob-done", "wizard-done-en");
  std::string log;
  for (const auto& e : fs::directory_iterator(root() / "logs"))
    if (e.path().filename().string().starts_with("onboarding-")) log = testing::read_text(e.path());
  EXPECT_NE(log.find("✓ CLI commands registered: tallowick, tk (added to PATH)"), std::string::npos) << log;
  // The workspace the run made keeps the name it is stored under.
  const auto state = parse_json_strict(testing::read_text(root() / "state.json"));
  ASSERT_TRUE(state);
  EXPECT_NE(state->dump().find("默认工作区"), std::string::npos) << state->dump();

  // Again over the running server: its process is a conflict of the
  // environment check, worded in English too.
  ASSERT_TRUE(page().click("#ob-enter"));
  ASSERT_TRUE(present("#service-badge", 60s)) << shown();
  page().run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'O', ctrlKey: true, shiftKey: true})); return null;");
  ASSERT_TRUE(present("#ob-detected", 60s)) << shown();
  ASSERT_TRUE(eventually([&] { return page().text("#ob-env").find("Running Tallowick processes found: 1") != std::string::npos; }))
      << shown();
  english("#ob-welcome", "wizard-welcome-detected-en");

  // The button switches the page and the document's language.
  ASSERT_TRUE(page().click(".ob-toolbar #language-toggle"));
  EXPECT_TRUE(eventually([&] { return page().text("#ob-welcome .ob-title") == "欢迎使用 Tallowick"; })) << shown();
  EXPECT_EQ(page().run("return document.documentElement.lang;"), "zh-CN");
  EXPECT_NE(page().text("#ob-env").find("检测到 1 个正在运行的 Tallowick 进程"), std::string::npos) << shown();
  step_told("#ob-welcome", "第 1 步，共 5 步");
  screenshots("wizard-welcome-detected");
}

TEST_F(SetupInterface, TheCommandLineCardAndTheFactoryReset) {
  if (!enter()) return;
  start(Shipped::Server, {"default"});
  ASSERT_TRUE(present("#service-badge", 60s)) << shown();

  go("#/config/tools");
  ASSERT_TRUE(press("#cli-register")) << shown();
  EXPECT_TRUE(eventually([&] { return page().text("#cli-message") == "请至少选择一个命令名称"; })) << shown();
  ASSERT_TRUE(page().click("#cli-full"));
  ASSERT_TRUE(page().click("#cli-short"));
  ASSERT_TRUE(page().click("#cli-register"));
  EXPECT_TRUE(eventually([&] { return page().text("#cli-message").starts_with("✓"); })) << shown();
  EXPECT_TRUE(present("#cli-registered")) << shown();
  EXPECT_TRUE(fs::exists(program_dir() / "bin" / "tallowick"));
  EXPECT_TRUE(fs::exists(program_dir() / "bin" / "tk"));
  screenshots("settings-tools");
  ASSERT_TRUE(press("#cli-unregister"));
  EXPECT_TRUE(eventually([&] { return !fs::exists(program_dir() / "bin" / "tk"); })) << shown();
  EXPECT_FALSE(fs::exists(program_dir() / "bin" / "tallowick"));
  EXPECT_TRUE(eventually([&] { return page().text("#cli-message").starts_with("✓"); })) << shown();

  go("#/config/advanced");
  ASSERT_TRUE(present("#reset-card")) << shown();
  screenshots("settings-advanced");
  ASSERT_TRUE(press("#reset-open"));
  ASSERT_TRUE(fill("#reset-input", "reset"));
  EXPECT_FALSE(page().click("#reset-confirm")) << "lower case must not reset";
  ASSERT_TRUE(fill("#reset-input", "RESET"));
  screenshots("reset-dialog");
  ASSERT_TRUE(page().click("#reset-confirm"));
  ASSERT_TRUE(present("#ob-welcome", 60s)) << shown();
  EXPECT_FALSE(fs::exists(root() / "workspaces" / "default"));
  EXPECT_EQ(page().run("return window.localStorage.length;"), 0);
}

// The program's reason for a server that ends at once holds the tail of its
// log: the restart's overlay shows it from its first line, inside the window,
// and a notice keeps it once the overlay has gone.
TEST_F(SetupInterface, ARestartWhoseServerEndsAtOnceShowsWhy) {
  if (!enter()) return;
  start(Shipped::Server, {"default"});
  go("#/status");
  start_server();
  // From now on the server that ships fills its log and ends.
  const fs::path shipped = program_dir() / "resources" / "tallowick-server";
  fs::remove(shipped);
  fs::create_directories(shipped);
  testing::write_text(shipped / "tallowick-server",
                      "#!/bin/sh\ni=0\nwhile [ $i -lt 300 ]; do echo \"[tallowick] line $i: cannot start\"; i=$((i+1)); done\nexit 3\n");
  fs::permissions(shipped / "tallowick-server", fs::perms::owner_all);

  go("#/config/im");
  ASSERT_TRUE(eventually([&] { return page().type("input[data-key=TELEGRAM_BOT_TOKEN]", "123:abc"); }));
  ASSERT_TRUE(page().click("#settings-save"));
  Json failed;
  ASSERT_TRUE(eventually(
      [&] {
        failed = page().run(
            std::string(kNoticesOver) +
            "const card = '#restart-overlay[data-phase=failed] .overlay-card';"
            "const c = document.querySelector(card);"
            "if (!c) return null; const r = c.getBoundingClientRect();"
            "return {inside: r.top >= 0 && r.bottom <= innerHeight, text: c.textContent, notices: noticesOver(card)};");
        return failed.is_object();
      },
      90s))
      << shown();
  EXPECT_EQ(failed["inside"], true);
  // The notice of the same reason, beneath, does not cover the overlay.
  EXPECT_EQ(failed["notices"], Json({{"meet", true}, {"under", false}}));
  EXPECT_TRUE(failed["text"].get<std::string>().starts_with("重启失败，请手动重启服务: tallowick serve 似乎启动后立即退出"))
      << failed["text"];
  screenshots("restart-overlay-failed");
  EXPECT_TRUE(notice_holds("line 299: cannot start")) << shown();
}

TEST_F(SetupInterface, TheDataRootMovesOnlyWhileTheServerIsStopped) {
  if (!enter()) return;
  start(Shipped::Server, {"default"});
  ASSERT_TRUE(eventually([&] { return page().text("#service-badge") == "已停止"; }, 60s)) << shown();
  ASSERT_TRUE(page().click("#service-start"));
  ASSERT_TRUE(eventually([&] { return page().text("#service-badge") == "运行中"; }, 90s)) << shown();

  const fs::path target = home() / "moved-root";
  // The advanced settings with the move to `target` checked.
  auto check_move = [&] {
    go("#/config/advanced");
    ASSERT_TRUE(eventually([&] { return page().text("#migrate-current").find(root().string()) != std::string::npos; }))
        << shown();
    ASSERT_TRUE(fill("#migrate-target", target.string()));
    ASSERT_TRUE(press("#migrate-check"));
    ASSERT_TRUE(present("#migrate-preflight")) << shown();
  };
  // While the server runs the check says why the move cannot be, and does
  // not offer it.
  ASSERT_NO_FATAL_FAILURE(check_move());
  screenshots("settings-migrate");
  EXPECT_NE(page().text("#migrate-reason").find("请先停止服务后再迁移数据目录"), std::string::npos) << shown();
  EXPECT_FALSE(page().click("#migrate-start")) << "the move is offered while the server runs";
  EXPECT_FALSE(fs::exists(target / "workspaces"));

  go("#/status");
  ASSERT_TRUE(press("#service-stop"));
  ASSERT_TRUE(eventually([&] { return page().text("#service-badge") == "已停止"; }, 90s)) << shown();
  ASSERT_NO_FATAL_FAILURE(check_move());
  EXPECT_EQ(page().text("#migrate-reason"), "可以迁移") << shown();
  ASSERT_TRUE(press("#migrate-start")) << shown();
  ASSERT_TRUE(present("#confirm-dialog")) << shown();
  EXPECT_NE(page().text("#confirm-dialog").find(target.string()), std::string::npos);
  ASSERT_TRUE(press("#confirm-ok"));
  EXPECT_TRUE(notice_holds("迁移完成！数据目录已切换到新路径，原路径数据已清理。", 120s)) << shown();
  EXPECT_TRUE(fs::exists(target / "workspaces" / "default"));
  EXPECT_FALSE(fs::exists(root() / "workspaces"));
  EXPECT_TRUE(eventually([&] { return page().text("#migrate-current").find(target.string()) != std::string::npos; }))
      << shown();

  // The program runs from the new root: its server's pid file is there.
  go("#/status");
  ASSERT_TRUE(eventually([&] { return page().text("#service-badge") == "已停止"; }, 60s)) << shown();
  ASSERT_TRUE(page().click("#service-start"));
  EXPECT_TRUE(eventually([&] { return page().text("#service-badge") == "运行中"; }, 90s)) << shown();
  EXPECT_TRUE(fs::exists(target / "run" / "tallowick-default.pid"));
}

TEST_F(SetupInterface, AFeishuBotMadeByScanningIsSavedByTheServer) {
  if (!enter()) return;
  // The server's onboarding answers "pending" three times, then success.
  testing::TempDir script;
  testing::write_text(script / "onboarding.json", R"({"pending_polls": 3})");
  start(Shipped::Server, {"default"}, {{"TALLOWICK_STANDIN_BRIDGE_STATE", script.path().string()}});
  ASSERT_TRUE(eventually([&] { return page().text("#service-badge") == "已停止"; }, 60s)) << shown();
  ASSERT_TRUE(page().click("#service-start"));
  ASSERT_TRUE(eventually([&] { return page().text("#service-badge") == "运行中"; }, 90s)) << shown();

  go("#/config/im");
  ASSERT_TRUE(press("#bot-add")) << shown();
  ASSERT_TRUE(present("#bot-type"));
  page().run(
      "const s = document.querySelector('#bot-type');"
      "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'feishu');"
      "s.dispatchEvent(new Event('change', {bubbles: true})); return null;");
  ASSERT_TRUE(fill("#bot-name", "scanned"));
  ASSERT_TRUE(press("#bot-qr")) << shown();
  ASSERT_TRUE(present("#onboard-feishu .qr-code")) << shown();
  screenshots("onboard-feishu");
  const std::string app_id_shown = "input[data-credential=app_id]";
  ASSERT_TRUE(eventually([&] { return !page().run("const e = document.querySelector(arguments[0]); return e ? e.value : '';",
                                                  Json::array({app_id_shown})).get<std::string>().empty(); },
                         60s))
      << shown();
  const std::string app_id =
      page().run("return document.querySelector('input[data-credential=app_id]').value;").get<std::string>();
  const std::string secret =
      page().run("return document.querySelector('input[data-credential=app_secret]').value;").get<std::string>();
  EXPECT_TRUE(app_id.starts_with("cli_")) << app_id;
  EXPECT_FALSE(secret.empty());
  ASSERT_TRUE(press("#bot-save-only")) << shown();
  ASSERT_TRUE(eventually([&] { return fs::exists(root() / "workspaces" / "default" / "data" / "bots.json"); }));
  const auto bots = parse_json_strict(testing::read_text(root() / "workspaces" / "default" / "data" / "bots.json"));
  ASSERT_TRUE(bots && bots->is_array() && bots->size() == 1) << (bots ? bots->dump() : "");
  EXPECT_EQ((*bots)[0]["type"], "feishu");
  EXPECT_EQ((*bots)[0]["credentials"]["app_id"], app_id);
  EXPECT_EQ((*bots)[0]["credentials"]["app_secret"], secret);
}

TEST_F(SetupInterface, ABackupWithTheServerDownIsChosenMadeAndRestoredAndTheDiagnosticsHoldTheServersAnswer) {
  if (!enter()) return;
  start(Shipped::Server, {"default"});
  testing::XClient x(display());
  const fs::path env_file = root() / "workspaces" / "default" / ".env";
  const std::string kept = testing::read_text(env_file);
  testing::write_text(env_file, kept + "MARKER=backed-up\n");
  const fs::path folder = home() / "backups";
  fs::create_directories(folder);
  ASSERT_TRUE(eventually([&] { return page().text("#service-badge") == "已停止"; }, 60s)) << shown();

  // No backup folder yet: the folder chooser asks for one.
  go("#/config/advanced");
  ASSERT_TRUE(press("#backup-now")) << shown();
  ASSERT_TRUE(choose(x, "备份存储位置", folder.string())) << shown();
  EXPECT_TRUE(notice_holds("备份完成：", 120s)) << shown();
  fs::path zip;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".zip") zip = e.path();
  ASSERT_FALSE(zip.empty()) << "no archive in " << folder;
  EXPECT_EQ(page().run("return document.querySelector('#backup-path').value;"), folder.string());
  // The history shows it at once, though the server is down and the folder not saved.
  page().run("document.querySelector('#backup-history').open = true; return null;");
  EXPECT_TRUE(eventually([&] { return page().text("#backup-history").find(zip.filename().string()) != std::string::npos; }))
      << page().text("#backup-history");
  EXPECT_NE(page().text("#backup-history").find(" KB"), std::string::npos) << page().text("#backup-history");
  screenshots("settings-backup-history");

  testing::write_text(env_file, kept + "MARKER=changed\n");
  // In English, cancelled.
  ASSERT_TRUE(page().click("#language-toggle"));
  ASSERT_TRUE(press("#backup-restore"));
  ASSERT_TRUE(choose(x, "Restore from a backup", zip.string())) << shown();
  ASSERT_TRUE(present("#confirm-dialog")) << shown();
  EXPECT_EQ(page().text("#confirm-ok"), "Restore");
  screenshots("confirm-restore-en");
  ASSERT_TRUE(page().click("#confirm-cancel"));
  ASSERT_TRUE(eventually([&] { return page().run("return document.getElementById('confirm-dialog') === null;") == true; }));
  ASSERT_TRUE(page().click("#language-toggle"));
  ASSERT_TRUE(press("#backup-restore"));
  ASSERT_TRUE(choose(x, "从备份还原", zip.string())) << shown();
  ASSERT_TRUE(present("#confirm-dialog")) << shown();
  EXPECT_NE(page().text("#confirm-dialog").find("导入备份将覆盖当前工作区数据，确定继续？"), std::string::npos);
  // What cannot be undone starts on the safe button, and the other names the action.
  EXPECT_TRUE(eventually([&] { return page().run("return document.activeElement.id;") == "confirm-cancel"; }));
  EXPECT_EQ(page().text("#confirm-ok"), "还原");
  screenshots("confirm-restore");
  ASSERT_TRUE(page().click("#confirm-ok"));
  EXPECT_TRUE(notice_holds("建议重启服务以加载新数据", 120s)) << shown();
  EXPECT_NE(testing::read_text(env_file).find("MARKER=backed-up"), std::string::npos);

  // With the server running, the diagnostics carry its system information;
  // the save chooser proposes the Downloads folder, which is taken.
  go("#/status");
  ASSERT_TRUE(press("#service-start"));
  ASSERT_TRUE(eventually([&] { return page().text("#service-badge") == "运行中"; }, 90s)) << shown();
  fs::create_directories(home() / "Downloads");
  go("#/config/advanced");
  ASSERT_TRUE(press("#diag-export")) << shown();
  ASSERT_TRUE(choose(x, "导出诊断信息", "")) << shown();
  EXPECT_TRUE(notice_holds("诊断包已导出至：", 120s)) << shown();
  fs::path bundle;
  for (const auto& e : fs::directory_iterator(home() / "Downloads"))
    if (e.path().filename().string().starts_with("tallowick-diagnostic-")) bundle = e.path();
  ASSERT_FALSE(bundle.empty());
  const auto inside = testing::run_tool(
      {"/usr/bin/python3", "-c", "import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('system-info.json').decode())",
       bundle.string()});
  ASSERT_EQ(inside.exit_code, 0) << inside.err;
  platform::HttpRequest r;
  r.url = "http://127.0.0.1:18900/api/system-info";
  const auto answer = platform::http_send(r);
  ASSERT_TRUE(answer);
  EXPECT_EQ(parse_json_strict(inside.out).value_or(Json()), parse_json_strict(answer.response().body).value_or(Json(1)));
}

// Years of backups: the history the server lists scrolls within its card, so
// the settings below it stay within reach.
TEST_F(SetupInterface, ALongBackupHistoryScrollsWithinItsCard) {
  if (!enter()) return;
  const fs::path folder = home() / "backups";
  fs::create_directories(folder);
  for (int i = 0; i < 400; ++i)
    testing::write_text(folder / ("tallowick-backup-default-2024" + std::to_string(100000 + i) + ".zip"), "PK");
  start(Shipped::Server, {"default"});
  const fs::path env_file = root() / "workspaces" / "default" / ".env";
  testing::write_text(env_file, testing::read_text(env_file) + "BACKUP_PATH=" + folder.string() + "\n");
  ASSERT_TRUE(eventually([&] { return page().text("#service-badge") == "已停止"; }, 60s)) << shown();
  ASSERT_TRUE(press("#service-start"));
  ASSERT_TRUE(eventually([&] { return page().text("#service-badge") == "运行中"; }, 90s)) << shown();
  go("#/config/advanced");
  ASSERT_TRUE(present("#backup-history")) << shown();
  page().run("document.querySelector('#backup-history').open = true; return null;");
  ASSERT_TRUE(eventually([&] { return page().text("#backup-history").find("2024100399") != std::string::npos; }))
      << page().text("#backup-history");
  EXPECT_EQ(page().run("return document.querySelector('#backup-history').getBoundingClientRect().height < innerHeight / 2;"),
            true);
  EXPECT_EQ(page().run(R"(const list = document.querySelector('#backup-history ul');
                          list.scrollTop = list.scrollHeight;
                          const last = list.lastElementChild.getBoundingClientRect();
                          const box = list.getBoundingClientRect();
                          return last.bottom <= box.bottom + 1 && last.top >= box.top;)"),
            true);
  screenshots("settings-backup-history-long");
}

// A folder whose name is no UTF-8 text cannot go to the page and come back
// as it is: the chooser refuses it, saying why, and nothing is written, in
// it or in a folder of another name beside it.
TEST_F(SetupInterface, AChosenFolderWhoseNameIsNoTextIsRefused) {
  if (!enter()) return;
  const std::string downloads = "\xe4\xb8\x8b\xe8\xbd\xbd\xff";  // "下载" and a byte of no character
  ASSERT_TRUE(export_diagnostics_into_download_folder(downloads)) << shown();
  EXPECT_TRUE(notice_holds("所选路径的名称不是 UTF-8 文本，无法使用：", 60s)) << shown();
  screenshots("diagnostics-folder-no-text");
  EXPECT_TRUE(fs::is_empty(home() / downloads));
  EXPECT_FALSE(fs::exists(home() / "\xe4\xb8\x8b\xe8\xbd\xbd\xef\xbf\xbd")) << "the folder's name as the page read it";
}

TEST_F(SetupInterface, TheDiagnosticsChooserStartsInTheDownloadFolderOfAChineseDesktop) {
  if (!enter()) return;
  // The desktop names its download folder in Chinese; there is no ~/Downloads.
  ASSERT_TRUE(export_diagnostics_into_download_folder("下载")) << shown();
  EXPECT_TRUE(notice_holds("诊断包已导出至：", 120s)) << shown();
  bool there = false;
  for (const auto& e : fs::directory_iterator(home() / "下载"))
    there = there || e.path().filename().string().starts_with("tallowick-diagnostic-");
  EXPECT_TRUE(there) << "no bundle in " << (home() / "下载");
  EXPECT_FALSE(fs::exists(home() / "Downloads"));

  // The first page of the wizard without conflicts: the checked path only.
  ASSERT_TRUE(page().click("#language-toggle"));
  page().run(
      "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'O', ctrlKey: true, shiftKey: true, bubbles: true}));"
      "return null;");
  ASSERT_TRUE(present("#ob-welcome")) << shown();
  ASSERT_TRUE(eventually([&] { return page().text("#ob-env").find(root().string()) != std::string::npos; })) << shown();
  EXPECT_FALSE(present("#ob-env .ob-env-head", 0ms)) << page().text("#ob-env");
  screenshots("wizard-welcome-en");
}

TEST_F(SetupInterface, ABotIsMadeWithTheGuidedSetUpAndKeepsItsCredentialsWhenEdited) {
  if (!enter()) return;
  testing::TempDir script;
  testing::write_text(script / "onboarding.json", R"({"pending_polls": 2})");
  start(Shipped::Server, {"default"}, {{"TALLOWICK_STANDIN_BRIDGE_STATE", script.path().string()}});
  ASSERT_TRUE(eventually([&] { return page().text("#service-badge") == "已停止"; }, 60s)) << shown();
  ASSERT_TRUE(page().click("#service-start"));
  ASSERT_TRUE(eventually([&] { return page().text("#service-badge") == "运行中"; }, 90s)) << shown();
  const fs::path bots_file = root() / "workspaces" / "default" / "data" / "bots.json";

  // In English first, for its pictures.
  go("#/config/im");
  ASSERT_TRUE(page().click("#language-toggle"));
  ASSERT_TRUE(press("#bot-wizard-open")) << shown();
  ASSERT_TRUE(present("#bot-wizard .bot-type"));
  screenshots("bot-wizard-type-en");
  ASSERT_TRUE(page().click("#bot-wizard-next"));
  ASSERT_TRUE(page().click("#bot-wizard-next"));
  EXPECT_TRUE(eventually([&] { return page().text("#bot-wizard-warning") == "Please fill in at least one credential"; }))
      << shown();
  screenshots("bot-wizard-credentials-en");
  page().run("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return null;");
  ASSERT_TRUE(eventually([&] { return page().run("return document.getElementById('bot-wizard') === null;") == true; }));
  ASSERT_TRUE(page().click("#language-toggle"));

  // The channel, the credentials by scanning (a press outside closes
  // nothing while the QR dialog is up), the name.
  ASSERT_TRUE(press("#bot-wizard-open")) << shown();
  ASSERT_TRUE(press(".bot-type[data-type=feishu]"));
  screenshots("bot-wizard-type");
  ASSERT_TRUE(page().click("#bot-wizard-next"));
  ASSERT_TRUE(page().click("#bot-wizard-next"));
  EXPECT_TRUE(eventually([&] { return page().text("#bot-wizard-warning") == "请至少填写一项凭据信息"; })) << shown();
  screenshots("bot-wizard-credentials");
  ASSERT_TRUE(page().click("#bot-qr"));
  ASSERT_TRUE(present("#onboard-feishu .qr-code")) << shown();
  page().run(
      "const b = document.getElementById('bot-wizard').parentElement;"
      "for (const type of ['mousedown', 'mouseup', 'click']) b.dispatchEvent(new MouseEvent(type, {bubbles: true}));"
      "return null;");
  EXPECT_TRUE(present("#bot-wizard", 0ms));
  screenshots("bot-wizard-qr");
  const auto app_id = [&] {
    const Json v = page().run("const e = document.querySelector('input[data-credential=app_id]'); return e ? e.value : '';");
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  ASSERT_TRUE(eventually([&] { return !app_id().empty(); }, 60s)) << shown();
  const std::string scanned = app_id();
  EXPECT_TRUE(eventually([&] { return page().run("return document.getElementById('bot-wizard-warning') === null;") == true; }));
  screenshots("bot-wizard-filled");
  ASSERT_TRUE(page().click("#bot-wizard-next"));
  ASSERT_TRUE(fill("#bot-wizard-name", "飞书助手"));
  screenshots("bot-wizard-name");
  ASSERT_TRUE(press("#bot-wizard-create"));
  EXPECT_TRUE(notice_shows("机器人创建成功")) << shown();
  ASSERT_TRUE(eventually([&] { return fs::exists(bots_file); }));
  auto bots = parse_json_strict(testing::read_text(bots_file));
  ASSERT_TRUE(bots && bots->is_array() && bots->size() == 1) << (bots ? bots->dump() : "");
  const Json made = (*bots)[0];
  EXPECT_EQ(made["type"], "feishu");
  EXPECT_EQ(made["name"], "飞书助手");
  EXPECT_EQ(made["enabled"], true);
  EXPECT_EQ(made["credentials"]["app_id"], scanned);
  EXPECT_FALSE(made["credentials"]["app_secret"].get<std::string>().empty());

  // Renamed: the credentials the form did not touch stay as stored.
  ASSERT_TRUE(press("[data-bot='" + made["id"].get<std::string>() + "'] button")) << shown();
  ASSERT_TRUE(fill("#bot-name", "改名的助手"));
  screenshots("bot-edit");
  ASSERT_TRUE(press("#bot-save-only"));
  EXPECT_TRUE(notice_shows("机器人已保存")) << shown();
  ASSERT_TRUE(eventually([&] { return testing::read_text(bots_file).find("改名的助手") != std::string::npos; }));
  bots = parse_json_strict(testing::read_text(bots_file));
  ASSERT_TRUE(bots && bots->size() == 1);
  EXPECT_EQ((*bots)[0]["credentials"], made["credentials"]);
}

// The regular files below `dir`, outside `skipped`, that hold `text`.
std::vector<std::string> files_holding(const fs::path& dir, const std::string& text, const fs::path& skipped) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path() == skipped) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code kind;
    if (!it->is_regular_file(kind) || kind) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

TEST_F(SetupInterface, ARunCutOffByAReloadOfThePageIsTakenUpAgain) {
  if (!enter()) return;
  HeldIndex index;
  start(Shipped::RuntimeOnly, {}, index.env());
  walk_to_commands([&] { add_endpoint("OPENAI_API_KEY"); },
      [] {}, false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(page().click("#ob-install"));
  ASSERT_TRUE(eventually([&] { return index.wheel_asked.load(); }, 180s)) << shown();

  // The page reloads while pip works, as it does when its web process has
  // ended (which also ends the driver's session, hence the page's own reload).
  page().run("window.location.reload(); return null;");
  EXPECT_TRUE(eventually([&] { return shown().find("窗口已重新加载，安装配置继续进行") != std::string::npos; }, 60s))
      << shown();
  // The typed key, kept for the run's sake, is on no disk before the run
  // writes it where it belongs.
  EXPECT_EQ(files_holding(home(), "sk-typed-secret", root() / "venv"), std::vector<std::string>{});
  index.gate.release();
  ASSERT_TRUE(present("#ob-done", 240s)) << shown();
  const std::string env = testing::read_text(root() / "workspaces" / "default" / ".env");
  EXPECT_NE(env.find("OPENAI_API_KEY=sk-typed-secret"), std::string::npos) << env;
  EXPECT_TRUE(answers(18900));
}

}  // namespace
}  // namespace tallowick
