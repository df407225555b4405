import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createDesktop } from "../flows/desktop";
import { FakePlatform } from "../flows/fakePlatform";
import { busy, notify } from "../flows/notices";
import { LOG_LINES_SHOWN } from "../flows/serverLog";
import { setupText } from "../flows/setupNotices";
import type { DesktopState } from "../flows/state";
import { App } from "./App";
import { radioGroup, testPage } from "./testPage";

const page = testPage();
const { $ } = page;

beforeEach(() => {
  window.location.hash = "#/status";
});

const WORKSPACE = { id: "default", name: "默认工作区", path: "/h/.tallowick/workspaces/default", isCurrent: true };

function show(state: Partial<DesktopState>, platform = new FakePlatform()) {
  const desktop = createDesktop(platform, "zh");
  desktop.store.set({ screen: "main", workspaces: [WORKSPACE], currentWorkspaceId: "default", ...state });
  page.render(<App desktop={desktop} logo="" />);
  return desktop;
}

const text = (id: string) => $(`#${id}`)?.textContent ?? null;

describe("the status panel shows the server's state", () => {
  it.each<[string, Partial<DesktopState>, string]>([
    ["unknown", { statusKnown: false }, "正在启动服务..."],
    ["stopped", { statusKnown: true, serverRunning: false }, "已停止"],
    ["running", { statusKnown: true, serverRunning: true, heartbeat: "alive" }, "运行中"],
    ["degraded", { statusKnown: true, serverRunning: true, heartbeat: "degraded" }, "后端无响应"],
    ["busy", { statusKnown: true, serverRunning: true, busy: "正在停止..." }, "正在停止..."],
  ])("%s", (_, state, badge) => {
    show(state);
    expect(text("service-badge")).toBe(badge);
    expect($("#not-started") !== null).toBe(state.statusKnown === true && !state.serverRunning);
    expect($("#degraded-hint") !== null).toBe(state.heartbeat === "degraded");
  });

  it("lists more than one server process with the stop-all button", () => {
    show({
      statusKnown: true,
      processes: [
        { pid: 11, cmd: "a" },
        { pid: 12, cmd: "b" },
      ],
    });
    expect(text("multi-process")).toContain("⚠ 检测到 2 个 Tallowick 进程正在运行");
    expect(text("multi-process")).toContain("11, 12");
  });

  it("shows the conflict dialog, the overlay and the version banner over the views", () => {
    show({
      statusKnown: true,
      conflict: { pid: 42, version: "1.26.0" },
      overlay: { text: "等待服务启动...", phase: "busy" },
      mismatch: { backend: "1.26.0", desktop: "1.27.5" },
    });
    expect(text("conflict-dialog")).toContain("PID: 42 · 版本: 1.26.0");
    expect(text("restart-overlay")).toBe("等待服务启动...");
    expect(text("version-banner")).toContain("后端服务版本 1.26.0 与桌面终端版本 1.27.5 不一致，可能导致功能异常。");
  });

  it("follows the chosen language", () => {
    const desktop = show({ statusKnown: true, serverRunning: true });
    act(() => desktop.setLanguage("en"));
    expect(text("service-badge")).toBe("Running");
  });

  it("shows the notices that are up in the chosen language, the words of the server as they came", () => {
    const desktop = show({ statusKnown: true, serverRunning: true });
    act(() => {
      notify(desktop.ctx, "success", (t) => t("service.stopped"));
      notify(desktop.ctx, "error", "Backend returned 500: 内部错误");
      notify(desktop.ctx, "success", setupText((t) => t("diag.done", { path: "/h/下载/d.zip" })));
      void busy(desktop.ctx, (t) => t("service.stopping"), () => new Promise(() => {}));
    });
    const notices = () => [...document.querySelectorAll(".notice-text")].map((e) => e.textContent);
    expect(notices()).toEqual(["服务已停止", "Backend returned 500: 内部错误", "诊断包已导出至：/h/下载/d.zip", "正在停止..."]);
    act(() => desktop.setLanguage("en"));
    expect(notices()).toEqual([
      "The service has stopped",
      "Backend returned 500: 内部错误",
      "Diagnostic bundle exported to: /h/下载/d.zip",
      "Stopping...",
    ]);
    expect(text("service-badge")).toBe("Stopping...");
  });
});

describe("the server's log", () => {
  const LOG = "2026-12-15 10:00:00 INFO started\n2026-12-15 10:00:01 INFO GET /api/health 200\n";
  // The status panel of a running server whose log is `content`.
  const showLog = async (content: string) => {
    const platform = new FakePlatform();
    platform.http = (url) =>
      url.includes("/api/logs/service") ? new Response(JSON.stringify({ content }), { status: 200 }) : new Response("{}", { status: 200 });
    show({ statusKnown: true, serverRunning: true, heartbeat: "alive" }, platform);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
  };

  it.each<[string, string, "ALL" | "ERROR", string]>([
    ["an empty log", "", "ALL", "暂无日志"],
    ["a level that no line of the log has", LOG, "ERROR", "日志中没有 ERROR 级别的行"],
  ])("%s is told apart from the other", async (_, content, level, shown) => {
    await showLog(content);
    const chosen = [...document.querySelectorAll<HTMLButtonElement>("#server-log [role=radio]")].find((b) => b.textContent === level);
    if (chosen) act(() => chosen.click());
    expect($("#server-log .log-view")?.textContent).toBe(shown);
  });

  it("has its levels named for a screen reader and chosen with the arrows", async () => {
    await showLog(LOG);
    const group = "#server-log [role=radiogroup]";
    expect(radioGroup(group)).toEqual({
      name: "日志级别",
      radios: [
        ["全部", "true", true],
        ["ERROR", "false", false],
        ["WARN", "false", false],
        ["INFO", "false", false],
        ["DEBUG", "false", false],
      ],
    });
    $(`${group} [aria-checked=true]`)!.focus();
    await page.key("ArrowRight");
    expect([document.activeElement?.textContent, $("#server-log .log-view")?.textContent]).toEqual(["ERROR", "日志中没有 ERROR 级别的行"]);
    await page.key("ArrowLeft");
    await page.key("ArrowLeft");
    expect(radioGroup(group).radios.map(([level, checked]) => checked === "true" && level)).toEqual([false, false, false, false, "DEBUG"]);
  });

  // A tail of tens of thousands of short lines, rebuilt every 2 s, held the
  // window for a second or two at each poll.
  it("shows the last lines of a tail of very many short ones, the level chosen before the cut", async () => {
    const content = "2026-12-15 ERROR first\n" + "x\n".repeat(29000) + "last\n";
    await showLog(content);
    const lines = () => [...document.querySelectorAll("#server-log .log-line")].map((l) => l.textContent);
    expect(lines()).toHaveLength(LOG_LINES_SHOWN);
    expect(lines().at(-1)).toBe("last");
    const error = [...document.querySelectorAll<HTMLButtonElement>("#server-log [role=radio]")].find((b) => b.textContent === "ERROR");
    act(() => error?.click());
    expect(lines()).toEqual(["2026-12-15 ERROR first"]);
  });
});

describe("starting the server from wherever the user is", () => {
  // A server that starts at once when asked.
  function startable() {
    const platform = new FakePlatform();
    let up = false;
    platform.commands.tallowick_service_start = () => ((up = true), { running: true, pid: 9, pidFile: "/r/run/p" });
    platform.commands.tallowick_service_status = () => ({ running: up, pid: up ? 9 : null, pidFile: "/r/run/p" });
    platform.http = () => (up ? new Response("{}", { status: 200 }) : new TypeError("connection refused"));
    return platform;
  }

  it.each([
    ["the top bar", "#/config/llm", "topbar-start"],
    ["a view of the web console", "#/chat", "console-start"],
  ])("%s offers the start of a stopped server", async (_, hash, button) => {
    window.location.hash = hash;
    await Promise.all([import("./lazy/WebConsoleView"), import("./lazy/LlmSettings")]);
    const platform = startable();
    const desktop = show({ statusKnown: true, serverRunning: false }, platform);
    await vi.waitFor(() => expect($(`#${button}`)).not.toBeNull());
    act(() => $(`#${button}`)!.click());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(platform.called("tallowick_service_start")[0].args).toMatchObject({ workspaceId: "default" });
    expect(desktop.store.get().serverRunning).toBe(true);
    expect($("#topbar-start")).toBeNull();
  });

  it("a server of another workspace leaves this one stopped, with the start offered", () => {
    show({ statusKnown: true, serverRunning: true, serverWorkspace: "other", service: { running: true, pid: 77, pidFile: "", heartbeatPhase: "", heartbeatStale: null, heartbeatAgeSecs: null } });
    expect(text("service-badge")).toBe("已停止");
    expect($("#service-pid")).toBeNull();
    expect(text("not-started")).toContain("工作区 other 的服务正在运行");
    expect(($("#service-start") as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("the server's work pressed from the keyboard", () => {
  // A server that starts at once when asked, and stops.
  function server(up: boolean) {
    const platform = new FakePlatform();
    platform.commands.tallowick_service_start = () => ((up = true), { running: true, pid: 9, pidFile: "/r/run/p" });
    platform.commands.tallowick_service_stop = () => ((up = false), { running: false, pid: null, pidFile: "/r/run/p" });
    platform.commands.tallowick_service_status = () => ({ running: up, pid: up ? 9 : null, pidFile: "/r/run/p" });
    platform.http = () => (up ? new Response("{}", { status: 200 }) : new TypeError("connection refused"));
    return platform;
  }

  // The button pressed is disabled while the work runs, or gone with the
  // banner that held it; the focus is then on the button that applies.
  it.each([
    ["the card's start", "#/status", false, "#service-start", "service-stop"],
    ["the banner's start", "#/status", false, "#not-started button", "service-stop"],
    ["the card's stop", "#/status", true, "#service-stop", "service-start"],
    ["the top bar's start", "#/config/llm", false, "#topbar-start", "web-console"],
  ])("%s leaves the focus on a control once done", async (_, hash, running, pressed, focused) => {
    window.location.hash = hash;
    await import("./lazy/LlmSettings");
    const state = running ? { serverRunning: true, heartbeat: "alive" as const } : { serverRunning: false };
    const desktop = show({ statusKnown: true, ...state }, server(running));
    await vi.waitFor(() => expect($(pressed)).not.toBeNull());
    $(pressed)!.focus();
    await page.click(pressed);
    await page.settle(5000);
    expect(desktop.store.get().serverRunning).toBe(!running);
    expect(document.activeElement?.id).toBe(focused);
  });
});

// The conflict dialog opens over the start pressed; a connection to the
// server found disables that start, or takes it away with its banner or the
// top bar's offer.
describe("the conflict dialog's close", () => {
  it.each([
    ["the card's start", "connection", "#/status", "#service-start", ".btn-primary", "service-stop"],
    ["the banner's start", "connection", "#/status", "#not-started button", ".btn-primary", "service-stop"],
    ["the top bar's start", "connection", "#/config/llm", "#topbar-start", ".btn-primary", "web-console"],
    ["the card's start", "cancel", "#/status", "#service-start", ".btn-ghost", "service-start"],
  ])("over %s, answered by its %s, gives the focus back to the nearest control still enabled", async (_, __, hash, pressed, answer, focused) => {
    window.location.hash = hash;
    await import("./lazy/LlmSettings");
    // The server found answers.
    const platform = new FakePlatform();
    platform.http = () => new Response("{}", { status: 200 });
    const desktop = show({ statusKnown: true, serverRunning: false }, platform);
    await vi.waitFor(() => expect($(pressed)).not.toBeNull());
    $(pressed)!.focus();
    act(() => desktop.store.set({ conflict: { pid: 42, version: "1.27.5" } }));
    await page.settle();
    const button = `#conflict-dialog .dialog-foot ${answer}`;
    $(button)!.focus();
    await page.click(button);
    await page.settle();
    expect($("#conflict-dialog")).toBeNull();
    expect(document.activeElement?.id).toBe(focused);
  });
});

describe("the top bar's server", () => {
  it.each([
    [false, "已停止"],
    [true, "运行中"],
  ])("running %s is told in words, not by the dot's colour alone", (running, said) => {
    show({ statusKnown: true, serverRunning: running, heartbeat: running ? "alive" : "dead" });
    expect($("#remote-open .dot")?.getAttribute("aria-label")).toBe(said);
  });
});

describe("the workspace menu", () => {
  it("closes on Escape, the focus back on its button", () => {
    show({ statusKnown: true });
    act(() => $("#workspace-switcher")!.click());
    expect($("[role=menu]")).not.toBeNull();
    expect($("#workspace-switcher")?.getAttribute("aria-expanded")).toBe("true");
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect($("[role=menu]")).toBeNull();
    expect(document.activeElement?.id).toBe("workspace-switcher");
    expect($("#workspace-switcher")?.getAttribute("aria-expanded")).toBe("false");
  });

  // Three workspaces, the second current: the first, the current and the
  // last are three.
  const THREE = ["first", "second", "third"].map((id) => ({ ...WORKSPACE, id, name: id, isCurrent: id === "second" }));
  const focused = () => document.activeElement?.getAttribute("data-workspace") ?? document.activeElement?.id;
  // A key as the engine takes it: Enter and Space click the button they are on.
  const key = (on: Element, name: string) =>
    act(() => {
      on.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
      if ((name === "Enter" || name === " ") && on instanceof HTMLButtonElement) on.click();
    });

  it.each([
    ["Enter", "second"],
    ["Space", "second"],
    ["ArrowDown", "second"],
    ["ArrowUp", "third"],
  ])("opens on %s with the focus on its item", (name, item) => {
    show({ statusKnown: true, workspaces: THREE, currentWorkspaceId: "second" });
    $("#workspace-switcher")!.focus();
    key($("#workspace-switcher")!, name === "Space" ? " " : name);
    expect($("#workspace-switcher")?.getAttribute("aria-expanded")).toBe("true");
    expect(focused()).toBe(item);
  });

  it("a click of the mouse leaves the focus where it was, and ArrowDown then goes to the current workspace", () => {
    show({ statusKnown: true, workspaces: THREE, currentWorkspaceId: "second" });
    act(() => $("#workspace-switcher")!.click());
    expect(focused()).not.toBe("second");
    key($("#workspace-switcher")!, "ArrowDown");
    expect(focused()).toBe("second");
  });

  it.each([
    ["second", "ArrowDown", "third"],
    ["third", "ArrowDown", "first"],
    ["first", "ArrowUp", "third"],
    ["second", "ArrowUp", "first"],
    ["second", "Home", "first"],
    ["second", "End", "third"],
  ])("from %s, %s goes to %s", (from, name, to) => {
    show({ statusKnown: true, workspaces: THREE, currentWorkspaceId: "second" });
    key($("#workspace-switcher")!, "ArrowDown");
    act(() => $(`[data-workspace=${from}]`)!.focus());
    key(document.activeElement!, name);
    expect(focused()).toBe(to);
  });

  it("tells a screen reader what it holds and which workspace is current; Tab reaches one workspace, the last one focused", () => {
    show({ statusKnown: true, workspaces: THREE, currentWorkspaceId: "second" });
    key($("#workspace-switcher")!, "ArrowDown");
    expect($("#workspace-switcher")?.getAttribute("aria-controls")).toBe($("[role=menu]")?.id);
    expect($("[role=menu]")?.getAttribute("aria-label")).toBe("工作区");
    const items = [...document.querySelectorAll("[role=menu] > *")];
    expect(items.map((e) => [e.getAttribute("role"), e.getAttribute("aria-checked"), e.getAttribute("tabindex")])).toEqual([
      ["menuitemradio", "false", "-1"],
      ["menuitemradio", "true", "0"],
      ["menuitemradio", "false", "-1"],
    ]);
    key(document.activeElement!, "ArrowDown");
    expect(items.map((e) => e.getAttribute("tabindex"))).toEqual(["-1", "-1", "0"]);
    // The quick creation is no menu item: it is a form of its own, named.
    expect($("[role=menu] input")).toBeNull();
    expect($("#workspace-new-title")?.textContent).toBe("新建工作区");
    expect($("form.ws-create")?.getAttribute("aria-labelledby")).toBe("workspace-new-title");
  });

  it("Enter on a workspace switches to it, closes the menu and gives the focus back to its button", async () => {
    const platform = new FakePlatform();
    platform.commands.set_current_workspace = () => null;
    show({ statusKnown: true, workspaces: THREE, currentWorkspaceId: "second" }, platform);
    key($("#workspace-switcher")!, "ArrowDown");
    key(document.activeElement!, "ArrowDown");
    key(document.activeElement!, "Enter");
    expect($("[role=menu]")).toBeNull();
    expect(focused()).toBe("workspace-switcher");
    await page.settle();
    expect(platform.called("set_current_workspace").map((c) => c.args)).toEqual([{ id: "third" }]);
  });

  it("stays open while the focus moves to its quick creation, and closes when the focus leaves it", () => {
    show({ statusKnown: true, workspaces: THREE, currentWorkspaceId: "second" });
    key($("#workspace-switcher")!, "ArrowDown");
    act(() => $("#workspace-new-id")!.focus());
    expect($("[role=menu]")).not.toBeNull();
    act(() => $("#remote-open")!.focus());
    expect($("[role=menu]")).toBeNull();
    expect($("#workspace-switcher")?.getAttribute("aria-expanded")).toBe("false");
  });
});

describe("the side bar", () => {
  it("tells a screen reader which view is shown", async () => {
    show({ statusKnown: true });
    const current = () => [...document.querySelectorAll(".sidebar [aria-current=page]")].map((a) => a.getAttribute("data-route"));
    expect(current()).toEqual(["status"]);
    await act(async () => {
      window.location.hash = "#/config/advanced";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(current()).toEqual(["config/advanced"]);
  });
});

describe("the endpoints' settings", () => {
  it("tell a screen reader which list of endpoints is shown", async () => {
    window.location.hash = "#/config/llm";
    await import("./lazy/LlmSettings");
    const platform = new FakePlatform();
    platform.commands.workspace_read_file = ({ relativePath }) => (relativePath === ".env" ? "" : JSON.stringify({ endpoints: [{ name: "main" }] }));
    show({ statusKnown: true }, platform);
    await vi.waitFor(() => expect($("#settings-llm input")).not.toBeNull());
    const checked = () => [...document.querySelectorAll("#settings-llm [role=radiogroup] [role=radio]")].map((b) => b.getAttribute("aria-checked"));
    expect(checked()).toEqual(["true", "false", "false"]);
    await page.click("#settings-llm [role=radio]:nth-child(3)");
    expect(checked()).toEqual(["false", "false", "true"]);
    // Named by the view's heading; Tab reaches the list shown, the arrows the others.
    expect(radioGroup("#settings-llm [role=radiogroup]")).toEqual({
      name: "LLM 端点",
      radios: [
        ["对话模型 1", "false", false],
        ["编译模型 0", "false", false],
        ["语音识别 0", "true", true],
      ],
    });
    $("#settings-llm [role=radio]:nth-child(3)")!.focus();
    await page.key("ArrowUp");
    expect([checked(), document.activeElement?.textContent]).toEqual([["false", "true", "false"], "编译模型 0"]);
  });
  // An endpoint's "删除" pressed from the keyboard, which has the focus.
  it.each([
    ["the middle one", ["a", "b", "c"], 1, ["a", "c"], "c"],
    ["the last one", ["a", "b", "c"], 2, ["a", "b"], "b"],
    ["the only one", ["a"], 0, [], "llm-add"],
  ])("removing %s from the keyboard leaves the focus on the next one's 删除, else the one before's, else the add button", async (_, names, removed, left, next) => {
    window.location.hash = "#/config/llm";
    await import("./lazy/LlmSettings");
    const platform = new FakePlatform();
    const endpoints = names.map((name) => ({ name }));
    platform.commands.workspace_read_file = ({ relativePath }) => (relativePath === ".env" ? "" : JSON.stringify({ endpoints }));
    show({ statusKnown: true }, platform);
    await vi.waitFor(() => expect($("#settings-llm input")).not.toBeNull());
    const remove = document.querySelectorAll<HTMLElement>("#settings-llm .endpoint-actions > button")[removed];
    remove.focus();
    act(() => remove.click());
    await page.settle();
    const shown = [...document.querySelectorAll<HTMLInputElement>("#settings-llm input[placeholder=primary]")].map((i) => i.value);
    expect(shown).toEqual(left);
    const at = document.activeElement!;
    expect(at.closest(".endpoint-form")?.querySelector<HTMLInputElement>("input[placeholder=primary]")?.value ?? at.id).toBe(next);
  });
});

describe("the top bar's icon buttons", () => {
  it.each([
    ["zh", "主题：跟随系统", "刷新", ["English", "en"]],
    ["en", "Theme: System", "Refresh", ["中文", "zh-CN"]],
  ] as const)("are named for what they do (%s)", (language, theme, refresh, other) => {
    const desktop = show({ statusKnown: true });
    act(() => desktop.setLanguage(language));
    expect($("#theme-toggle")?.getAttribute("aria-label")).toBe(theme);
    expect($("#refresh")?.getAttribute("aria-label")).toBe(refresh);
    // The language's button is named in the other language, and read in it.
    const button = $("#language-toggle")!;
    expect([button.getAttribute("aria-label"), button.lang]).toEqual(other);
  });
});

describe("a key pressed as soon as a menu or dialog has opened", () => {
  // Before any frame is drawn: the renderer has finished, nothing else has run.
  const rendered = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };

  it("Escape closes the workspace menu", async () => {
    show({ statusKnown: true });
    $("#workspace-switcher")!.click();
    await rendered();
    expect($("[role=menu]")).not.toBeNull();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await rendered();
    expect($("[role=menu]")).toBeNull();
  });
});

describe("the first-run wizard left for the main window", () => {
  it.each([
    ["from the keyboard", true, "服务状态"],
    ["by the mouse", false, undefined],
  ])("%s has the focus on the status panel's heading, or leaves it as it was", async (_, keyboard, heading) => {
    await import("./lazy/Wizard");
    show({ screen: "wizard", statusKnown: true });
    await vi.waitFor(() => expect($("#ob-leave")).not.toBeNull());
    if (keyboard) $("#ob-leave")!.focus();
    await page.click("#ob-leave");
    expect($("#status-panel")).not.toBeNull();
    expect(document.activeElement?.matches("#status-panel h1") ? document.activeElement.textContent : undefined).toBe(heading);
  });
});

describe("the sign-in page", () => {
  it("has the focus in its password field when it opens, taken from the control that had it", async () => {
    const desktop = show({ statusKnown: true });
    $("#workspace-switcher")!.focus();
    act(() => desktop.store.set({ signIn: { base: "http://192.168.1.20:18900", busy: false, error: null } }));
    await page.settle();
    expect(document.activeElement?.id).toBe("sign-in-password");
  });
});

// The skills card installs and removes skills by the server's bridge: a
// fake bridge keeps the workspace's skills as the real one keeps folders.
describe("the skills card", () => {
  const PLATFORM_INFO = { os: "linux", arch: "x86_64", homeDir: "/h", tallowickRootDir: "/h/.tallowick" };
  const TARGET = { venvDir: "/h/.tallowick/venv", workspaceId: "default" };
  const failedRun = (stderr: string) => `python failed: exit code: 1\nstdout:\n\nstderr:\n${stderr}\n`;

  function bridge(names: string[]) {
    const platform = new FakePlatform();
    const installed = [...names];
    platform.commands.tallowick_list_skills = () => JSON.stringify(installed.map((name) => ({ name, description: "" })));
    platform.commands.tallowick_install_skill = ({ url }) => {
      const name = String(url).split("/").pop()!;
      installed.push(name);
      return JSON.stringify({ ok: true, name, path: `/h/.tallowick/workspaces/default/skills/${name}`, updated: false });
    };
    platform.commands.tallowick_uninstall_skill = ({ skillName }) => {
      installed.splice(installed.indexOf(String(skillName)), 1);
      return JSON.stringify({ ok: true, name: skillName });
    };
    const desktop = show({ statusKnown: true, platformInfo: PLATFORM_INFO, skills: names.map((name) => ({ name })) }, platform);
    return { platform, desktop };
  }

  const listed = () => [...document.querySelectorAll("#skills-card [data-skill]")].map((e) => e.getAttribute("data-skill"));
  const notices = () => [...document.querySelectorAll(".notice-text")].map((e) => e.textContent);

  it("installs from the URL typed, busy meanwhile, then lists the skill and says so", async () => {
    const { platform } = bridge(["web-search"]);
    let finish = () => {};
    const answer = platform.commands.tallowick_install_skill;
    platform.commands.tallowick_install_skill = (args) => new Promise((resolve) => (finish = () => resolve(answer(args))));
    expect(($("#skill-install") as HTMLButtonElement).disabled).toBe(true);
    await page.type("#skill-url", "https://skills.example/pdf-reader");
    await page.click("#skill-install");
    expect(text("skill-progress")).toBe("正在安装技能...");
    expect(($("#skill-install") as HTMLButtonElement).disabled).toBe(true);
    expect(($("#skills-card .list-row button") as HTMLButtonElement).disabled).toBe(true);
    finish();
    await page.settle();
    expect(platform.called("tallowick_install_skill")[0].args).toEqual({ ...TARGET, url: "https://skills.example/pdf-reader" });
    expect(listed()).toEqual(["web-search", "pdf-reader"]);
    expect(notices()).toContain("已安装技能：pdf-reader");
    expect($("#skill-progress")).toBeNull();
    expect(($("#skill-url") as HTMLInputElement).value).toBe("");
  });

  it.each([
    [failedRun("Traceback (most recent call last):\n  ...\nerror: cannot take a skill name from 'https://x/'"), "安装技能失败：error: cannot take a skill name from 'https://x/'"],
    ["failed to run python: No such file or directory (os error 2)", "安装技能失败：failed to run python: No such file or directory (os error 2)"],
  ])("says why an install failed, in the bridge's last line: %j", async (error, shown) => {
    const { platform } = bridge(["web-search"]);
    platform.commands.tallowick_install_skill = () => {
      throw error;
    };
    await page.type("#skill-url", "https://x/");
    await page.click("#skill-install");
    expect(text("skill-error")).toBe(shown);
    expect($("#skill-error")?.getAttribute("role")).toBe("alert");
    expect(($("#skill-url") as HTMLInputElement).value).toBe("https://x/");
    expect(platform.called("tallowick_list_skills")).toHaveLength(0);
    expect(listed()).toEqual(["web-search"]);
  });

  it("says why an install failed also when another view was opened meanwhile", async () => {
    const { platform } = bridge(["web-search"]);
    let fail = () => {};
    platform.commands.tallowick_install_skill = () =>
      new Promise((_, reject) => (fail = () => reject(failedRun("error: download failed: timed out"))));
    await page.type("#skill-url", "https://skills.example/pdf-reader");
    await page.click("#skill-install");
    act(() => {
      window.location.hash = "#/config/advanced";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    await page.settle();
    expect($("#skills-card")).toBeNull();
    fail();
    await page.settle();
    expect(notices()).toContain("安装技能失败：error: download failed: timed out");
  });

  it("removes a skill only once the user confirms, then lists the rest", async () => {
    const { platform } = bridge(["pdf-reader", "web-search"]);
    await page.click("[data-skill=web-search] button");
    expect(text("skill-remove-dialog")).toContain("确定删除技能 web-search？它的文件夹将被删除。");
    expect(document.activeElement?.id).toBe("skill-remove-cancel");
    await page.click("#skill-remove-cancel");
    expect($("#skill-remove-dialog")).toBeNull();
    expect(platform.called("tallowick_uninstall_skill")).toHaveLength(0);

    await page.click("[data-skill=web-search] button");
    await page.click("#skill-remove-ok");
    expect(platform.called("tallowick_uninstall_skill")[0].args).toEqual({ ...TARGET, skillName: "web-search" });
    expect($("#skill-remove-dialog")).toBeNull();
    expect(listed()).toEqual(["pdf-reader"]);
    expect(notices()).toContain("已删除技能：web-search");
  });

  it("says why a removal failed and keeps the skill listed", async () => {
    const { platform } = bridge(["web-search"]);
    platform.commands.tallowick_uninstall_skill = () => {
      throw failedRun("error: skill not found: web-search");
    };
    await page.click("[data-skill=web-search] button");
    await page.click("#skill-remove-ok");
    expect(text("skill-error")).toBe("删除技能失败：error: skill not found: web-search");
    expect(listed()).toEqual(["web-search"]);
  });

  // From the keyboard: the control pressed has the focus as it is pressed.
  async function press(css: string) {
    $(css)!.focus();
    await page.click(css);
  }
  const focused = () => document.activeElement?.closest("[data-skill]")?.getAttribute("data-skill") ?? document.activeElement?.id;

  it.each([
    ["the middle skill", ["a", "b", "c"], "b", "c"],
    ["the last skill", ["a", "b", "c"], "c", "b"],
    ["the only skill", ["a"], "a", "skill-url"],
  ])("removing %s from the keyboard leaves the focus on the next one's button, else the one before's, else the field", async (_, names, removed, next) => {
    bridge(names);
    await press(`[data-skill=${removed}] button`);
    await press("#skill-remove-ok");
    expect(listed()).toEqual(names.filter((n) => n !== removed));
    expect(focused()).toBe(next);
  });

  it("leaves the focus on a skill's button when its removal from the keyboard failed", async () => {
    const { platform } = bridge(["a", "b"]);
    platform.commands.tallowick_uninstall_skill = () => {
      throw failedRun("error: skill not found: a");
    };
    await press("[data-skill=a] button");
    await press("#skill-remove-ok");
    expect(text("skill-error")).toBe("删除技能失败：error: skill not found: a");
    expect(focused()).toBe("a");
  });

  it.each([
    ["Enter in the field", "#skill-url", "https://skills.example/pdf-reader", "skill-url"],
    ["the button", "#skill-install", "https://skills.example/pdf-reader", "skill-url"],
    ["the button, failing", "#skill-install", "https://x/", "skill-install"],
  ])("leaves the focus in the install form after an install by %s from the keyboard", async (_, from, url, next) => {
    const { platform } = bridge([]);
    const answer = platform.commands.tallowick_install_skill;
    platform.commands.tallowick_install_skill = (args) => {
      if (args.url === "https://x/") throw failedRun("error: cannot take a skill name from 'https://x/'");
      return answer(args);
    };
    await page.type("#skill-url", url);
    $(from)!.focus();
    act(() => ($("#skills-card form") as HTMLFormElement).requestSubmit());
    await page.settle();
    expect(platform.called("tallowick_install_skill")).toHaveLength(1);
    expect(focused()).toBe(next);
  });

  it("leaves the focus as it was after a press of the mouse", async () => {
    bridge(["a", "b"]);
    await page.type("#skill-url", "https://skills.example/pdf-reader");
    await page.click("#skill-install");
    expect(listed()).toEqual(["a", "b", "pdf-reader"]);
    expect(document.activeElement).toBe(document.body);
  });

  it.each<[string, Partial<DesktopState>, string]>([
    ["no current workspace", { currentWorkspaceId: null }, "需要当前工作区和 Python 环境才能安装或删除技能"],
    ["no data root known", { platformInfo: null }, "需要当前工作区和 Python 环境才能安装或删除技能"],
    ["a remote server", { mode: "remote" }, "远程服务的技能请在该服务上安装或删除"],
  ])("offers nothing to do with %s, and says why", async (_, state, hint) => {
    const { desktop } = bridge(["web-search"]);
    act(() => desktop.store.set(state));
    await page.type("#skill-url", "https://skills.example/pdf-reader");
    expect(($("#skill-url") as HTMLInputElement).disabled).toBe(true);
    expect(($("#skill-install") as HTMLButtonElement).disabled).toBe(true);
    expect(($("[data-skill=web-search] button") as HTMLButtonElement).disabled).toBe(true);
    expect($("#skills-card .skill-hint")?.textContent).toBe(hint);
  });
});

// A settings step left open over a switch of workspace shows the chosen
// workspace's values, which its save writes into that workspace.
describe("a settings step open while the workspace changes", () => {
  // Two workspaces' files, with no server.
  function twoWorkspaces() {
    const platform = new FakePlatform();
    const files: Record<string, Record<string, string>> = {
      default: { ".env": "TELEGRAM_BOT_TOKEN=1:default\n", "data/llm_endpoints.json": JSON.stringify({ endpoints: [{ name: "default-endpoint" }] }) },
      second: { ".env": "TELEGRAM_BOT_TOKEN=2:second\n", "data/llm_endpoints.json": JSON.stringify({ endpoints: [{ name: "second-endpoint" }] }) },
    };
    platform.commands.workspace_read_file = ({ workspaceId, relativePath }) => files[workspaceId as string][relativePath as string];
    return platform;
  }

  it.each([
    ["#/config/llm", "#settings-llm input", "second-endpoint"],
    ["#/config/im", "input[data-key=TELEGRAM_BOT_TOKEN]", "2:second"],
  ])("%s", async (hash, field, value) => {
    window.location.hash = hash;
    await Promise.all([import("./lazy/LlmSettings"), import("./lazy/ImSettings")]);
    const desktop = show({ statusKnown: true, serverRunning: false }, twoWorkspaces());
    await vi.waitFor(() => expect($(field)).not.toBeNull());
    act(() => desktop.store.set({ currentWorkspaceId: "second" }));
    await vi.waitFor(() => expect(($(field) as HTMLInputElement | null)?.value).toBe(value));
  });
});
