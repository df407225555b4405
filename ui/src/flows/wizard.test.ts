import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setupTranslator } from "../i18n/setup";
import { dateTimeOfDay } from "../platform";
import type { EarlierAnswer } from "../framework/commands";
import { earlierCalls, environmentCheck, FakePlatform, fakeCtx, isHealth, json, refused, shownNotices } from "./fakePlatform";
import { takeUpEarlierWork } from "./earlierWork";
import { Heartbeat } from "./heartbeat";
import { keepRootChange } from "./rootChange";
import type { Ctx } from "./state";
import {
  agreementAccepted,
  buildTasks,
  conflictText,
  createWizard,
  defaultChoices,
  environmentHeading,
  onboardingLogLabel,
  pipStageText,
  type WizardChoices,
} from "./wizard";

const t = setupTranslator("zh");

let platform: FakePlatform;
let ctx: Ctx;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 0, 2, 3, 4, 5));
  platform = new FakePlatform();
  ctx = fakeCtx(platform, {
    platformInfo: { os: "linux", arch: "x86_64", homeDir: "/h", tallowickRootDir: "/h/.tallowick" },
  });
});

afterEach(() => vi.useRealTimers());

describe("the agreement", () => {
  const cases: [string, string, boolean][] = [
    ["我已知晓", "我已知晓", true],
    ["我已知晓 ", "我已知晓", true],
    ["  我已知晓\u3000", "我已知晓", true],
    ["我已知", "我已知晓", false],
    ["我 已知晓", "我已知晓", false],
    ["", "我已知晓", false],
    ["I ACKNOWLEDGE", "我已知晓", false],
    ["I ACKNOWLEDGE ", "I ACKNOWLEDGE", true],
    ["i acknowledge", "I ACKNOWLEDGE", false],
  ];
  it.each(cases)("%j against %j: %s", (typed, phrase, accepted) => {
    expect(agreementAccepted(typed, phrase)).toBe(accepted);
  });

  it("shows the mismatch text until the text changes, and stays on the page", () => {
    const w = createWizard(ctx, new Heartbeat(ctx), () => {});
    w.go("ob-agreement");
    expect(w.confirmAgreement("我知道了")).toBe(false);
    expect(w.store.get().agreementError).toBe("输入不正确，请准确输入「我已知晓」");
    expect(w.store.get().page).toBe("ob-agreement");
    w.editAgreement();
    expect(w.store.get().agreementError).toBeNull();
    expect(w.confirmAgreement("我已知晓 ")).toBe(true);
    expect(w.store.get().page).toBe("ob-llm");
  });
});

describe("the environment card's heading", () => {
  it.each([
    [[], null],
    [["已清理旧版 venv"], "ob.env.cleaned"],
    [["清理旧版 venv 失败: busy"], "ob.env.problem"],
    [["检测到 2 个后端进程"], "ob.env.problem"],
  ])("%j → %s", (conflicts, heading) => {
    expect(environmentHeading(environmentCheck("/h/.tallowick", conflicts as string[]))).toBe(heading);
  });
});

describe("the run's tasks", () => {
  const endpoint = { name: "main", base_url: "https://api.example.com/v1", model: "m1", api_key_env: "MAIN_KEY" };
  const cases: [string, Partial<WizardChoices>, string[], Record<string, string>][] = [
    [
      "everything chosen",
      { endpoints: { endpoints: [endpoint], compiler_endpoints: [], stt_endpoints: [] } },
      ["workspace", "backend-check", "cli", "autostart", "service-start", "http-wait", "llm-config", "env-save"],
      { cli: "注册 CLI 命令 (tallowick, tk)", "llm-config": "pending" },
    ],
    [
      "no name, no endpoint",
      { cliFull: false, cliShort: false },
      ["workspace", "backend-check", "autostart", "service-start", "http-wait", "llm-config", "env-save"],
      { "llm-config": "skipped" },
    ],
    [
      "the alias only, launch at login off",
      { cliFull: false, autostart: false },
      ["workspace", "backend-check", "cli", "service-start", "http-wait", "llm-config", "env-save"],
      { cli: "注册 CLI 命令 (tk)", "llm-config": "skipped" },
    ],
    [
      "a speech endpoint only",
      { endpoints: { endpoints: [], compiler_endpoints: [], stt_endpoints: [endpoint] } },
      ["workspace", "backend-check", "cli", "autostart", "service-start", "http-wait", "llm-config", "env-save"],
      { "llm-config": "pending" },
    ],
  ];
  it.each(cases)("%s", (_, choices, ids, facts) => {
    const tasks = buildTasks({ ...defaultChoices(), ...choices }, t);
    expect(tasks.map((x) => x.id)).toEqual(ids);
    for (const [id, fact] of Object.entries(facts)) {
      const task = tasks.find((x) => x.id === id)!;
      expect(fact === "pending" || fact === "skipped" ? task.status : task.label).toBe(fact);
    }
  });

  it("labels the log with the UTC time", () => {
    expect(onboardingLogLabel(new Date(Date.UTC(2026, 8, 7, 6, 5, 4)))).toBe("2026-09-07_06-05-04");
  });
});

// A machine where a run can go through: the program's commands with their
// calls kept, and a server that answers once started (or never).
function machine(opts: { backend?: "bundled" | "none"; python?: boolean; serverUp?: "early" | "after-start" | "never" }) {
  const backend = opts.backend ?? "bundled";
  const logFile: string[] = [];
  let started = opts.serverUp === "early";
  Object.assign(platform.commands, {
    list_workspaces: () => [{ id: "default", name: "默认工作区", path: "/h/.tallowick/workspaces/default", isCurrent: true }],
    get_platform_info: () => ({ os: "linux", arch: "x86_64", homeDir: "/h", tallowickRootDir: "/h/.tallowick" }),
    get_current_workspace_id: () => "default",
    create_workspace: () => ({ id: "default", name: "默认工作区", path: "", isCurrent: true }),
    start_onboarding_log: (a: Record<string, unknown>) => {
      logFile.push(`=== onboarding ${a.dateLabel} ===`);
      return "/h/.tallowick/logs/onboarding-x.log";
    },
    append_onboarding_log_lines: (a: Record<string, unknown>) => void logFile.push(...(a.lines as string[])),
    append_onboarding_log: (a: Record<string, unknown>) => void logFile.push(a.line as string),
    workspace_write_file: () => null,
    check_backend_availability: () => ({
      bundled: backend === "bundled",
      venvReady: false,
      exePath: "",
      bundledChecked: "/opt/t/resources/tallowick-server/tallowick-server",
      venvChecked: "/h/.tallowick/venv/bin/python",
    }),
    detect_python: () =>
      opts.python
        ? [
            { command: ["/usr/bin/python3.9"], versionText: "Python 3.9.2", isUsable: false },
            { command: ["/opt/t/_internal/python"], versionText: "Python 3.11.2", isUsable: true },
          ]
        : [{ command: [], versionText: "未检测到可用的项目内置 Python", isUsable: false }],
    create_venv: () => "ok",
    pip_install: () => "installed",
    register_cli: () => "已注册 tallowick, tk",
    autostart_set_enabled: () => null,
    tallowick_service_start: () => {
      if (backend === "none" && !opts.python) throw "后端可执行文件不存在: /opt/t/resources/tallowick-server/tallowick-server";
      if (opts.serverUp === "after-start") started = true;
      return { running: true, pid: 42, pidFile: "/h/.tallowick/run/tallowick-default.pid" };
    },
    workspace_update_env: () => null,
  });
  platform.http = (url) => {
    if (isHealth(url)) return started ? json({ status: "ok", version: "1.27.5", pid: 42 }) : refused();
    if (url.endsWith("/api/config/save-endpoint") || url.endsWith("/api/config/env")) return json({ status: "ok" });
    return refused();
  };
  ctx.store.set({ currentWorkspaceId: "default", workspaces: platform.commands.list_workspaces({}) as never });
  return logFile;
}

async function runWith(choices: Partial<WizardChoices>) {
  const w = createWizard(ctx, new Heartbeat(ctx), () => {});
  w.setChoices(choices);
  const done = w.run();
  await vi.advanceTimersByTimeAsync(60000);
  await done;
  return w;
}

const keyed = {
  endpoints: {
    endpoints: [{ name: "main", base_url: "https://api.example.com/v1", model: "m1", api_key_env: "MAIN_KEY" }],
    compiler_endpoints: [{ name: "fast", base_url: "https://api.example.com/v1", model: "m0", api_key_env: "" }],
    stt_endpoints: [],
  },
  endpointKeys: { MAIN_KEY: "sk-endpoint-secret-1" },
  imEnv: { FEISHU_APP_ID: "cli_abc", FEISHU_APP_SECRET: "feishu-secret-2", TELEGRAM_BOT_TOKEN: "" },
};

describe("a whole run", () => {
  // The page can read another local time than the program: a time zone
  // given as a rule (TZ=CST-8) is UTC to the page, eight hours on to the
  // program and the machine's clock. The log's times are the program's.
  it.each([
    ["zh", "11:04:05"],
    ["en", "11:04:05 AM"],
  ] as const)("times the log lines in the program's local time (%s)", async (language, shownTime) => {
    platform.timers.timeOfDay = (time) => (dateTimeOfDay(time) + 8 * 3_600_000) % 86_400_000;
    ctx.store.set({ language });
    const logFile = machine({ serverUp: "after-start" });
    const w = await runWith({});
    expect(logFile.filter((line) => line.startsWith("[11:04:05] [任务] ")).length).toBeGreaterThan(0);
    expect(w.store.get().lines[0].time).toBe(shownTime);
  });

  it("writes the summary and the task lines to the onboarding log, and no typed value anywhere", async () => {
    const logFile = machine({ serverUp: "after-start" });
    const w = await runWith(keyed);
    // Every messaging key is listed, typed or not.
    expect(logFile.slice(0, 21)).toEqual([
      `=== onboarding ${onboardingLogLabel(new Date(2026, 0, 2, 3, 4, 5))} ===`,
      "",
      "=== LLM 配置 ===",
      "  - main: base_url=https://api.example.com/v1, model=m1, api_key_env=MAIN_KEY",
      "",
      "=== IM 配置（仅键名，不记录密钥值）===",
      "  - FEISHU_APP_ID: (已设置)",
      "  - FEISHU_APP_SECRET: (已设置)",
      "  - WEWORK_BOT_ID: (未设置)",
      "  - WEWORK_SECRET: (未设置)",
      "  - DINGTALK_CLIENT_ID: (未设置)",
      "  - DINGTALK_CLIENT_SECRET: (未设置)",
      "  - QQBOT_APP_ID: (未设置)",
      "  - QQBOT_APP_SECRET: (未设置)",
      "  - WECHAT_TOKEN: (未设置)",
      "  - TELEGRAM_BOT_TOKEN: (未设置)",
      "  - TELEGRAM_PROXY: (未设置)",
      "  - ONEBOT_WS_URL: (未设置)",
      "  - ONEBOT_ACCESS_TOKEN: (未设置)",
      "",
      "=== 流程日志 ===",
    ]);
    const rest = logFile.slice(21);
    expect(rest.every((l) => /^\[\d\d:\d\d:\d\d\] /.test(l))).toBe(true);
    expect(rest).toContain("[03:04:05] [任务] 准备工作区: running");
    expect(rest).toContain("[03:04:05] [任务] 准备工作区: done");
    expect(rest.some((l) => l.endsWith("[任务] 等待 HTTP 服务就绪: done - 2s"))).toBe(true);
    expect(rest.some((l) => l.endsWith("[任务] 保存 LLM 配置: done - 2 个端点"))).toBe(true);
    expect(rest.some((l) => l.endsWith("[任务] 保存环境变量: done - 2 项"))).toBe(true);
    expect(rest.some((l) => l.endsWith("✓ 全部配置完成!"))).toBe(true);
    expect(rest[rest.length - 1]).toMatch(/安装日志已保存至: \/h\/.tallowick\/logs\/onboarding-x.log$/);

    const everything = JSON.stringify([logFile, w.store.get().lines, w.store.get().tasks, platform.logLines]);
    for (const secret of ["sk-endpoint-secret-1", "feishu-secret-2", "cli_abc"]) expect(everything).not.toContain(secret);

    // The server the run started answers, so it takes the endpoints with
    // their keys and the channels' keys; nothing says it is not ready.
    expect(w.store.get().errors).toBe(false);
    expect(w.store.get().lines.map((l) => l.text)).not.toContain("后端服务尚未就绪，LLM 配置将直接写入配置文件");
    expect(platform.requests.filter((r) => r.url.endsWith("/api/config/save-endpoint")).map((r) => r.body)).toEqual([
      { endpoint: keyed.endpoints.endpoints[0], api_key: "sk-endpoint-secret-1", endpoint_type: "endpoints" },
      { endpoint: keyed.endpoints.compiler_endpoints[0], api_key: null, endpoint_type: "compiler_endpoints" },
    ]);
    expect(platform.requests.find((r) => r.url.endsWith("/api/config/env"))!.body).toEqual({
      entries: { FEISHU_APP_ID: "cli_abc", FEISHU_APP_SECRET: "feishu-secret-2" },
    });
    expect(platform.called("workspace_update_env")).toHaveLength(0);
  });

  it("entered after a run whose server never answered, the main view raises no error of a check nobody asked for", async () => {
    machine({ serverUp: "never" });
    const w = await runWith(keyed);
    const shown = shownNotices(ctx);
    const entered = w.finish();
    await vi.advanceTimersByTimeAsync(10000);
    await entered;
    expect(shown).not.toContain("需要先启动或连接服务才能进行检测");
    expect(platform.requests.filter((r) => r.url.endsWith("/api/health/check"))).toHaveLength(0);
  });

  it("writes the endpoints and keys to the files when the server never answers", async () => {
    machine({ serverUp: "never" });
    const w = await runWith(keyed);
    const texts = w.store.get().lines.map((l) => l.text);
    expect(texts.indexOf("后端服务尚未就绪，LLM 配置将直接写入配置文件")).toBeGreaterThan(
      texts.indexOf("⚠ HTTP 服务尚未就绪，可进入主页面后手动刷新"),
    );
    expect(texts).not.toContain("✓ HTTP 服务已就绪");
    expect(JSON.parse(platform.called("workspace_write_file")[1].args.content as string)).toEqual({ ...keyed.endpoints, settings: {} });
    expect(platform.called("workspace_update_env")[0].args.entries).toEqual([
      { key: "FEISHU_APP_ID", value: "cli_abc" },
      { key: "FEISHU_APP_SECRET", value: "feishu-secret-2" },
      { key: "MAIN_KEY", value: "sk-endpoint-secret-1" },
    ]);
    expect(platform.requests.filter((r) => r.url.includes("/api/config/"))).toHaveLength(0);
  });

  it("run again over a working setup, puts the endpoints into the workspace's file without dropping what it held", async () => {
    machine({ serverUp: "never" });
    const other = { name: "other", base_url: "https://other.example.com/v1", model: "o1", api_key_env: "OTHER_KEY" };
    const stt = { name: "ears", base_url: "https://stt.example.com/v1", model: "w1", api_key_env: "" };
    let file = JSON.stringify({
      endpoints: [other, { ...keyed.endpoints.endpoints[0], model: "old" }],
      compiler_endpoints: [],
      stt_endpoints: [stt],
      settings: { retries: 3 },
      custom: true,
    });
    Object.assign(platform.commands, {
      workspace_read_file: () => file,
      workspace_write_file: (a: Record<string, unknown>) => void (file = a.content as string),
    });
    await runWith(keyed);
    expect(JSON.parse(file)).toEqual({
      endpoints: [other, keyed.endpoints.endpoints[0]],
      compiler_endpoints: keyed.endpoints.compiler_endpoints,
      stt_endpoints: [stt],
      settings: { retries: 3 },
      custom: true,
    });
  });

  it("skipping the models leaves the LLM task skipped and '(无)' in the summary", async () => {
    const logFile = machine({ serverUp: "after-start" });
    const w = await runWith({});
    expect(logFile.slice(1, 4)).toEqual(["", "=== LLM 配置 ===", "  (无)"]);
    expect(w.store.get().tasks.find((x) => x.id === "llm-config")!.status).toBe("skipped");
    expect(platform.called("workspace_write_file")).toHaveLength(0);
  });

  it("leaves out endpoint forms without a name and a model, and writes nothing when none is left", async () => {
    const logFile = machine({ serverUp: "early" });
    const blank = { name: "", api_type: "openai", priority: 1 };
    const nameOnly = { name: "half", api_type: "openai", priority: 2, api_key_env: "HALF_KEY" };
    const w = await runWith({
      endpoints: { endpoints: [blank, nameOnly], compiler_endpoints: [{ ...blank, model: " " }], stt_endpoints: [] },
      endpointKeys: { HALF_KEY: "sk-half-typed" },
    });
    expect(w.store.get().tasks.find((x) => x.id === "llm-config")!.status).toBe("skipped");
    expect(platform.called("workspace_write_file")).toHaveLength(0);
    expect(platform.requests.filter((r) => r.url.endsWith("/api/config/save-endpoint"))).toHaveLength(0);
    expect(logFile.slice(1, 4)).toEqual(["", "=== LLM 配置 ===", "  (无)"]);
    expect(w.store.get().errors).toBe(false);
  });

  it("sends every endpoint with its key to a server that already answers", async () => {
    machine({ serverUp: "early" });
    const w = await runWith(keyed);
    const tasks = Object.fromEntries(w.store.get().tasks.map((x) => [x.id, x]));
    expect(tasks["service-start"]).toMatchObject({ status: "done", detail: "已在运行" });
    expect(tasks["http-wait"]).toMatchObject({ status: "done", detail: "已就绪" });
    expect(platform.called("tallowick_service_start")).toHaveLength(0);
    const saves = platform.requests.filter((r) => r.url.endsWith("/api/config/save-endpoint")).map((r) => r.body);
    expect(saves).toEqual([
      { endpoint: keyed.endpoints.endpoints[0], api_key: "sk-endpoint-secret-1", endpoint_type: "endpoints" },
      { endpoint: keyed.endpoints.compiler_endpoints[0], api_key: null, endpoint_type: "compiler_endpoints" },
    ]);
    // The chat endpoints went to the file first; the channel keys to the server.
    expect(JSON.parse(platform.called("workspace_write_file")[0].args.content as string)).toEqual({
      endpoints: keyed.endpoints.endpoints,
      settings: {},
    });
    expect(platform.requests.find((r) => r.url.endsWith("/api/config/env"))!.body).toEqual({
      entries: { FEISHU_APP_ID: "cli_abc", FEISHU_APP_SECRET: "feishu-secret-2" },
    });
    expect(tasks["env-save"].detail).toBe("2 项");
  });

  it("over another workspace's running server, keeps this workspace's endpoints and keys in its own files", async () => {
    machine({ serverUp: "early" });
    ctx.store.set({ mode: "local", serverRunning: true, serverWorkspace: "other" });
    const w = createWizard(ctx, new Heartbeat(ctx), () => {});
    await w.begin();
    w.setChoices(keyed);
    const done = w.run();
    await vi.advanceTimersByTimeAsync(60000);
    await done;
    const tasks = Object.fromEntries(w.store.get().tasks.map((x) => [x.id, x]));
    expect(tasks["service-start"]).toMatchObject({ status: "error", detail: "工作区 other 的服务正在运行，启动本工作区的服务前需要先停止它" });
    expect(tasks["http-wait"].status).toBe("skipped");
    expect(w.store.get().errors).toBe(true);
    expect(platform.called("tallowick_service_start")).toHaveLength(0);
    expect(platform.requests.filter((r) => r.url.includes("/api/config/"))).toHaveLength(0);
    expect(JSON.parse(platform.called("workspace_write_file")[1].args.content as string)).toEqual({ ...keyed.endpoints, settings: {} });
    expect(platform.called("workspace_update_env")[0].args).toMatchObject({
      workspaceId: "default",
      entries: expect.arrayContaining([{ key: "MAIN_KEY", value: "sk-endpoint-secret-1" }]),
    });
  });

  it("installs the server package into a new venv with the first usable Python", async () => {
    machine({ backend: "none", python: true, serverUp: "after-start" });
    const w = await runWith({ autostart: false });
    expect(platform.commandOrder().filter((c) => ["detect_python", "create_venv", "pip_install"].includes(c))).toEqual([
      "detect_python",
      "create_venv",
      "pip_install",
    ]);
    expect(platform.called("create_venv")[0].args).toEqual({ pythonCommand: ["/opt/t/_internal/python"], venvDir: "/h/.tallowick/venv" });
    expect(platform.called("pip_install")[0].args).toEqual({ venvDir: "/h/.tallowick/venv", packageSpec: "tallowick" });
    expect(w.store.get().tasks.find((x) => x.id === "backend-check")!.status).toBe("done");
    expect(w.store.get().lines.map((l) => l.text)).toContain("✓ 已自动安装后端环境");
  });

  describe("a failed install says first when pip never reached the package index", () => {
    const retried = (cause: string) =>
      "pip install failed: exit code: 1\n\n--- output tail ---\n=== pip install ===\nLooking in indexes: https://mirrors.example/pypi/simple/\n" +
      `WARNING: Retrying (Retry(total=0, connect=None, read=None, redirect=None, status=None)) after connection broken by '${cause}': /pypi/simple/tallowick/\n` +
      "ERROR: Could not find a version that satisfies the requirement tallowick (from versions: none)\nERROR: No matching distribution found for tallowick\n\n\n";
    const offline = retried("NewConnectionError('<HTTPSConnection object>: Failed to establish a new connection: [Errno -3] Temporary failure in name resolution')");
    const proxy = retried("ProxyError('Cannot connect to proxy.', OSError('Tunnel connection failed: 502 Bad Gateway'))");
    const conflict = "pip install failed: exit code: 1\n\n--- output tail ---\nERROR: Could not find a version that satisfies the requirement tallowick (from versions: none)\n";
    const cases: [string, string, "zh" | "en", string | null][] = [
      ["no network", offline, "zh", "无法连接到软件包索引，请检查网络连接后重试"],
      ["a proxy that fails", proxy, "zh", "无法通过代理连接到软件包索引，请检查代理设置后重试"],
      ["no network, in English", offline, "en", "The package index could not be reached: check the network connection and try again"],
      ["a proxy that fails, in English", proxy, "en", "The package index could not be reached through the proxy: check the proxy settings and try again"],
      ["an index without the package", conflict, "zh", null],
    ];
    it.each(cases)("%s", async (_, error, language, said) => {
      machine({ backend: "none", python: true, serverUp: "never" });
      ctx.store.set({ language });
      platform.commands.pip_install = () => {
        throw error;
      };
      const w = await runWith({ autostart: false });
      const task = w.store.get().tasks.find((x) => x.id === "backend-check")!;
      const shown = said === null ? error : `${said}\n${error}`;
      expect(task.status).toBe("error");
      expect(task.detail).toBe(shown.slice(0, 120));
      expect(w.store.get().lines.map((l) => l.text)).toContain(setupTranslator(language)("run.backendFailed") + shown);
    });
  });

  it("without Python or a backend, fails the check and the start and ends with the warning", async () => {
    machine({ backend: "none", python: false });
    const w = await runWith({});
    const s = w.store.get();
    const tasks = Object.fromEntries(s.tasks.map((x) => [x.id, x]));
    expect(platform.called("create_venv")).toHaveLength(0);
    expect(tasks["backend-check"]).toMatchObject({ status: "error", detail: "未找到 Python 3.11+" });
    expect(tasks["service-start"].status).toBe("error");
    expect(tasks["http-wait"].status).toBe("skipped");
    expect(s.lines.map((l) => l.text)).toEqual(
      expect.arrayContaining([
        "⚠ 未检测到 Python 3.11+，无法自动创建后端环境",
        "  已检查路径: bundled=/opt/t/resources/tallowick-server/tallowick-server venv=/h/.tallowick/venv/bin/python",
      ]),
    );
    expect(s.errors).toBe(true);
    expect(s.page).toBe("ob-done");
  });

  it("waits up to 20 passes for HTTP, noting every fifth", async () => {
    const logFile = machine({ serverUp: "never" });
    const w = await runWith({ cliFull: false, cliShort: false, autostart: false });
    const texts = w.store.get().lines.map((l) => l.text);
    expect(texts.filter((x) => x.startsWith("仍在等待 HTTP 服务启动..."))).toEqual([
      "仍在等待 HTTP 服务启动... (10s)",
      "仍在等待 HTTP 服务启动... (20s)",
      "仍在等待 HTTP 服务启动... (30s)",
      "仍在等待 HTTP 服务启动... (40s)",
    ]);
    expect(texts).toContain("⚠ HTTP 服务尚未就绪，可进入主页面后手动刷新");
    expect(w.store.get().tasks.find((x) => x.id === "http-wait")).toMatchObject({ status: "error", detail: "超时" });
    // The first pass's detail stays off the file; the later ones are there.
    const waits = logFile.filter((l) => l.includes("[任务] 等待 HTTP 服务就绪: running - "));
    expect(waits[0]).toMatch(/已等待 4s\.\.\.$/);
    expect(waits).toHaveLength(19);
    // A timed-out wait is shown but is not an error of the run.
    expect(w.store.get().errors).toBe(false);
  });

  it("fails the wait at once when the server ends before it answers, with the end of its log", async () => {
    machine({ serverUp: "never" });
    // The process ends on the wait's second pass.
    let asked = 0;
    platform.commands.tallowick_service_status = () => ({ running: ++asked < 2, pid: null, pidFile: "" });
    platform.commands.tallowick_service_log = () => ({
      path: "/h/.tallowick/workspaces/default/logs/tallowick-serve.log",
      content: "ModuleNotFoundError: No module named 'fastapi'\n",
      truncated: false,
    });
    const w = await runWith({});
    const s = w.store.get();
    const reason =
      "tallowick serve 似乎启动后立即退出（PID=42）。\n请查看服务日志：/h/.tallowick/workspaces/default/logs/tallowick-serve.log" +
      "\n\n--- log tail ---\nModuleNotFoundError: No module named 'fastapi'\n";
    expect(s.tasks.find((x) => x.id === "http-wait")).toMatchObject({ status: "error", detail: reason.slice(0, 120) });
    const texts = s.lines.map((l) => l.text);
    expect(texts).toContain(`⚠ 服务启动失败: ${reason}（可稍后手动启动）`);
    expect(texts.filter((x) => x.startsWith("仍在等待 HTTP 服务启动..."))).toEqual([]);
    expect(texts).not.toContain("⚠ HTTP 服务尚未就绪，可进入主页面后手动刷新");
    expect(s.errors).toBe(true);
  });

  it("a failing workspace ends the run at once", async () => {
    machine({});
    ctx.store.set({ currentWorkspaceId: null, workspaces: [] });
    platform.commands.list_workspaces = () => {
      throw "create root failed: Permission denied (os error 13)";
    };
    const w = await runWith({});
    const texts = w.store.get().lines.map((l) => l.text);
    expect(texts).toContain("配置过程出错: create root failed: Permission denied (os error 13)");
    expect(platform.called("check_backend_availability")).toHaveLength(0);
    // The task says why, for the last page to name; the others stay as they were.
    const tasks = w.store.get().tasks;
    expect(tasks[0]).toMatchObject({ id: "workspace", status: "error", detail: "create root failed: Permission denied (os error 13)" });
    expect(tasks.slice(1).every((x) => x.status === "pending" || x.status === "skipped")).toBe(true);
    expect(w.store.get().errors).toBe(true);
    expect(w.store.get().page).toBe("ob-done");
  });
});

describe("a run cut off by a reload of the page", () => {
  it("is taken up by the next page with its choices and keys, and only a few times", async () => {
    machine({ backend: "none", python: true, serverUp: "never" });
    let installs = 0;
    platform.commands.pip_install = () => (++installs === 1 ? new Promise(() => {}) : "installed");
    const first = createWizard(ctx, new Heartbeat(ctx), () => {});
    first.setChoices(keyed);
    void first.run();
    await vi.advanceTimersByTimeAsync(1000);
    expect(installs).toBe(1);
    expect(platform.called("workspace_update_env")).toHaveLength(0);

    // The page reloads: a new page over the same window's session.
    ctx = fakeCtx(platform, ctx.store.get());
    const next = createWizard(ctx, new Heartbeat(ctx), () => {});
    const resumed = next.open();
    await vi.advanceTimersByTimeAsync(60000);
    await resumed;
    expect(next.store.get().page).toBe("ob-done");
    expect(next.store.get().lines.map((l) => l.text)).toContain("窗口已重新加载，安装配置继续进行");
    expect(installs).toBe(2);
    expect(platform.called("workspace_update_env")[0].args).toEqual({
      workspaceId: "default",
      entries: [
        { key: "FEISHU_APP_ID", value: "cli_abc" },
        { key: "FEISHU_APP_SECRET", value: "feishu-secret-2" },
        { key: "MAIN_KEY", value: "sk-endpoint-secret-1" },
      ],
    });
    // Once ended, nothing is kept: the wizard opens on its first page.
    const after = createWizard(ctx, new Heartbeat(ctx), () => {});
    void after.open();
    await vi.advanceTimersByTimeAsync(1000);
    expect(after.store.get().page).toBe("ob-welcome");
    expect(installs).toBe(2);

    // A run that ends its page every time is not taken up for ever.
    platform.commands.pip_install = () => new Promise(() => {});
    for (let page = 0; page < 5; page++) {
      const w = createWizard(ctx, new Heartbeat(ctx), () => {});
      if (page === 0) {
        w.setChoices(keyed);
        void w.run();
      } else {
        void w.open();
      }
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(platform.called("pip_install").length).toBe(2 + 3);
  });
});

describe("the wizard's choice of data folder cut off by a reload of the page", () => {
  const info = (custom: string | null) => ({ defaultRoot: "/h/.tallowick", currentRoot: custom ?? "/h/.tallowick", customRoot: custom });
  // The next page's wizard shows the change under way in its open section,
  // then its end as the page that asked would have; the main view's own
  // taking up of earlier work leaves it alone (no move of the settings, no
  // restart to apply it).
  it.each<[string, string | null, EarlierAnswer, { ok: boolean; text: string }, boolean]>([
    ["a folder of the user's", "/data/t", { ok: true, value: info("/data/t") }, { ok: true, text: "已设置自定义存储路径：/data/t" }, true],
    [
      "a folder the program refused",
      "/data/t",
      { ok: false, error: "无法创建目标目录: Permission denied (os error 13)" },
      { ok: false, text: "无法创建目标目录: Permission denied (os error 13)" },
      false,
    ],
    ["the default folder", null, { ok: true, value: info(null) }, { ok: true, text: "使用默认路径: /h/.tallowick" }, false],
  ])("%s", async (_, path, answer, said, applied) => {
    platform.commands.set_custom_root_dir = () => new Promise(() => {});
    platform.commands.check_environment = () => environmentCheck("/data/t", []);
    platform.commands.get_root_dir_info = () => info(null);
    const first = createWizard(ctx, new Heartbeat(ctx), () => {});
    first.setChoices({ migrate: true });
    if (path === null) void first.useDefaultRoot();
    else {
      first.setRootInput(path);
      void first.applyRoot();
    }
    await vi.advanceTimersByTimeAsync(0);
    const calls = earlierCalls(platform);
    calls.push({ command: "set_custom_root_dir" });

    ctx = fakeCtx(platform, ctx.store.get());
    const shown = shownNotices(ctx);
    const next = createWizard(ctx, new Heartbeat(ctx), () => {});
    void takeUpEarlierWork(ctx, () => {});
    void next.open();
    await vi.advanceTimersByTimeAsync(2000);
    expect(next.store.get()).toMatchObject({ page: "ob-welcome", rootUnfolded: true, rootBusy: true, rootInput: path ?? "" });
    expect(next.store.get().choices.migrate).toBe(path !== null);
    calls[0].answer = answer;
    await vi.advanceTimersByTimeAsync(5000);
    expect(next.store.get()).toMatchObject({ rootBusy: false, rootMessage: said, rootApplied: applied });
    expect(shown).toEqual([]);
    expect(ctx.store.get().overlay).toBe(null);
    expect(platform.called("check_environment").length).toBe(answer.ok ? 2 : 1);
    expect(platform.called("set_custom_root_dir")).toHaveLength(1);
    // Ended: a later page has nothing to take up.
    expect(platform.session.get("tallowick.rootChange")).toBe(null);
  });

  it("leaves the section as the program finds it when the change never reached the program", async () => {
    platform.commands.get_root_dir_info = () => info("/data/old");
    platform.commands.check_environment = () => environmentCheck("/data/old", []);
    keepRootChange(platform, { by: "wizard", path: "/data/t", migrate: false });
    earlierCalls(platform);
    const next = createWizard(ctx, new Heartbeat(ctx), () => {});
    void next.open();
    await vi.advanceTimersByTimeAsync(2000);
    expect(next.store.get()).toMatchObject({ rootBusy: false, rootInput: "/data/old", rootApplied: true, rootMessage: null });
    expect(platform.session.get("tallowick.rootChange")).toBe(null);
  });
});

describe("in English", () => {
  const chinese = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/;
  const en = setupTranslator("en");

  it("a whole run shows no Chinese but the user's own data", async () => {
    machine({ backend: "none", python: true, serverUp: "after-start" });
    ctx.store.set({ language: "en" });
    const pipStages: string[] = [];
    platform.commands.register_cli = () => "CLI 命令已注册: tallowick, tk (已添加到 PATH)";
    platform.commands.pip_install = () => {
      for (const [stage, percent] of [["升级 pip（best-effort）", 40], ["安装 tallowick（pip）", 70], ["验证安装", 95], ["完成", 100]] as const) {
        platform.emit("pip_install_event", { kind: "stage", stage, percent, text: null });
        pipStages.push(pipStageText(w.store.get().pip!, en));
      }
      return "installed";
    };
    const w = createWizard(ctx, new Heartbeat(ctx), () => {});
    w.setChoices(keyed);
    const done = w.run();
    await vi.advanceTimersByTimeAsync(60000);
    await done;
    const s = w.store.get();
    expect(s.lines.map((l) => l.text)).toContain("✓ CLI commands registered: tallowick, tk (added to PATH)");
    for (const shown of [...s.lines.map((l) => l.text), ...s.tasks.map((x) => `${x.label} ${x.detail ?? ""}`), ...pipStages])
      expect(shown).not.toMatch(chinese);
    expect(pipStages).toEqual(["Upgrading pip (best effort)", "Installing tallowick (pip)", "Verifying the installation", "Done"]);
  });

  it("says a refused start in English, the server's log as it came", async () => {
    machine({ serverUp: "never" });
    ctx.store.set({ language: "en" });
    platform.commands.tallowick_service_start = () => {
      throw "tallowick serve 似乎启动后立即退出（PID=9）。\n请查看服务日志：/r/serve.log\n\n--- log tail ---\nNo module named 'tallowick'\n";
    };
    const w = await runWith({});
    const start = w.store.get().tasks.find((x) => x.id === "service-start")!;
    expect(start.status).toBe("error");
    expect(start.detail).toMatch(/^tallowick serve seems to have ended right after it started \(PID=9\)/);
    for (const line of w.store.get().lines.map((l) => l.text)) expect(line).not.toMatch(chinese);
  });

  it("says the program's refusal of the commands in English", async () => {
    machine({ serverUp: "never" });
    ctx.store.set({ language: "en" });
    platform.commands.register_cli = () => {
      throw "CLI 命令需要的服务启动程序不存在，未注册 (server launcher not found): /app/tallowick-server";
    };
    const w = await runWith({});
    expect(w.store.get().tasks.find((x) => x.id === "cli")).toMatchObject({
      status: "error",
      detail: "The commands need the server's launcher, which is missing, so they were not registered: /app/tallowick-server",
    });
  });

  it("counts one endpoint and one entry in the singular", async () => {
    machine({ serverUp: "never" });
    ctx.store.set({ language: "en" });
    const w = await runWith({
      endpoints: { endpoints: [{ name: "main", model: "m1" }], compiler_endpoints: [], stt_endpoints: [] },
      imEnv: { FEISHU_APP_ID: "cli_abc" },
    });
    const detail = (id: string) => w.store.get().tasks.find((x) => x.id === id)!.detail;
    expect([detail("llm-config"), detail("env-save")]).toEqual(["1 endpoint", "1 entry"]);
  });

  it("words the environment check's conflict in the language shown", () => {
    expect(conflictText("检测到 2 个正在运行的 Tallowick 进程", en)).toBe("Running Tallowick processes found: 2");
    expect(conflictText("检测到 2 个正在运行的 Tallowick 进程", t)).toBe("检测到 2 个正在运行的 Tallowick 进程");
  });
});

describe("the welcome page", () => {
  it("starts early in the background and the run does not start a second server", async () => {
    machine({ serverUp: "after-start" });
    const w = createWizard(ctx, new Heartbeat(ctx), () => {});
    await w.begin();
    expect(w.store.get().page).toBe("ob-agreement");
    await vi.advanceTimersByTimeAsync(10000);
    expect(platform.called("tallowick_service_start")).toHaveLength(1);
    expect(ctx.store.get().serverRunning).toBe(true);
    const done = w.run();
    await vi.advanceTimersByTimeAsync(10000);
    await done;
    expect(platform.called("tallowick_service_start")).toHaveLength(1);
    expect(w.store.get().lines.map((l) => l.text)).toContain("✓ 后端已在运行（由 ob-welcome 提前启动）");
  });

  it("creates the default workspace when none exists", async () => {
    machine({ backend: "none" });
    let listed = false;
    platform.commands.list_workspaces = () => (listed ? [{ id: "default", name: "默认工作区", path: "", isCurrent: true }] : ((listed = true), []));
    const w = createWizard(ctx, new Heartbeat(ctx), () => {});
    await w.begin();
    expect(platform.called("create_workspace")[0].args).toEqual({ id: "default", name: "默认工作区", setCurrent: true });
    expect(platform.called("set_current_workspace")[0].args).toEqual({ id: "default" });
    expect(platform.called("tallowick_service_start")).toHaveLength(0);
  });

  it("applies a custom root and goes back to the default", async () => {
    platform.commands.get_root_dir_info = () => ({ defaultRoot: "/h/.tallowick", currentRoot: "/h/.tallowick", customRoot: null });
    platform.commands.set_custom_root_dir = (a) => ({
      defaultRoot: "/h/.tallowick",
      currentRoot: (a.path as string | null) ?? "/h/.tallowick",
      customRoot: (a.path as string | null) ?? null,
    });
    platform.commands.check_environment = () => ({ conflicts: [], tallowickRoot: "/data/t" });
    const w = createWizard(ctx, new Heartbeat(ctx), () => {});
    await w.loadRoot();
    w.setRootInput("  /data/t  ");
    w.setChoices({ migrate: true });
    await w.applyRoot();
    expect(platform.called("set_custom_root_dir")[0].args).toEqual({ path: "/data/t", migrate: true });
    expect(w.store.get().rootMessage).toEqual({ ok: true, text: "已设置自定义存储路径：/data/t" });
    await w.applyRoot(); // applied: nothing more
    expect(platform.called("set_custom_root_dir")).toHaveLength(1);
    await w.useDefaultRoot();
    expect(platform.called("set_custom_root_dir")[1].args).toEqual({ path: null, migrate: false });
    expect(w.store.get().rootMessage).toEqual({ ok: true, text: "使用默认路径: /h/.tallowick" });
    expect(platform.called("check_environment")).toHaveLength(2);
  });

  it("says the program's refusal of a relative root in the language shown", async () => {
    platform.commands.set_custom_root_dir = () => {
      throw "请使用绝对路径（如 D:\\MyData\\.tallowick 或 /data/tallowick）";
    };
    ctx.store.set({ language: "en" });
    const w = createWizard(ctx, new Heartbeat(ctx), () => {});
    w.setRootInput("data/here");
    await w.applyRoot();
    expect(w.store.get().rootMessage).toEqual({ ok: false, text: "Please use an absolute path (such as D:\\MyData\\.tallowick or /data/tallowick)" });
  });
});
