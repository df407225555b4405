import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakePlatform, fakeCtx, isHealth, json, refused, shownNotices } from "./fakePlatform";
import { translator } from "../i18n";
import {
  connectExisting,
  restartService,
  restartToApply,
  startErrorText,
  startService,
  stopAllProcesses,
  stopAndRestart,
  stopService,
} from "./service";
import type { Ctx } from "./state";

let platform: FakePlatform;
let ctx: Ctx;
// The simulated local server: whether its process runs and whether it answers.
let server: { running: boolean; answers: boolean };
let shown: string[];

beforeEach(() => {
  vi.useFakeTimers();
  platform = new FakePlatform();
  server = { running: false, answers: false };
  platform.http = (url, init) => {
    if (!server.answers) return refused();
    if (url.endsWith("/api/shutdown")) {
      server.answers = server.running = false;
      return json({ status: "shutting_down" });
    }
    if (isHealth(url)) return json({ status: "ok", version: "1.27.5", pid: 4242 });
    return init.method === "POST" ? json({}) : json({});
  };
  const status = () => ({ running: server.running, pid: server.running ? 4242 : null, pidFile: "/r/run/tallowick-default.pid" });
  Object.assign(platform.commands, {
    tallowick_service_start: () => {
      server.running = server.answers = true;
      return status();
    },
    tallowick_service_stop: () => {
      server.running = server.answers = false;
      return status();
    },
    tallowick_service_status: status,
    tallowick_ensure_channel_deps: () => "ok",
    autostart_is_enabled: () => false,
    get_auto_update: () => true,
  });
  ctx = fakeCtx(platform, {
    currentWorkspaceId: "default",
    platformInfo: { os: "linux", arch: "x86_64", homeDir: "/h", tallowickRootDir: "/h/.tallowick" },
  });
  shown = shownNotices(ctx);
});

afterEach(() => vi.useRealTimers());

// The notices that were shown, busy ones left out.
const texts = () => shown.filter((t) => !["正在启动服务...", "正在停止..."].includes(t));
const flow = <T>(p: Promise<T>) => vi.advanceTimersByTimeAsync(200000).then(() => p);

describe("start", () => {
  it("opens the conflict dialog instead of starting a second server", async () => {
    server.running = server.answers = true;
    await flow(startService(ctx));
    expect(ctx.store.get().conflict).toEqual({ pid: 4242, version: "1.27.5" });
    expect(platform.called("tallowick_service_start")).toHaveLength(0);

    await flow(connectExisting(ctx));
    expect(ctx.store.get()).toMatchObject({ conflict: null, mode: "local", serverRunning: true });
    expect(texts()).toContain("已成功连接到服务");
  });

  it("starts, waits for the HTTP API and connects", async () => {
    await flow(startService(ctx));
    expect(platform.called("tallowick_service_start")[0].args).toEqual({
      venvDir: "/h/.tallowick/venv",
      workspaceId: "default",
    });
    expect(ctx.store.get()).toMatchObject({ serverRunning: true, starting: false, busy: null });
    expect(ctx.store.get().service?.pid).toBe(4242);
    expect(texts()).toContain("已成功连接到服务");
  });

  it("says when the process runs but its HTTP API never answers", async () => {
    platform.commands.tallowick_service_start = () => {
      server.running = true;
      return { running: true, pid: 4242, pidFile: "" };
    };
    const started = startService(ctx);
    await vi.advanceTimersByTimeAsync(61000);
    expect(ctx.store.get().busy).toBe("正在启动服务...…");
    await flow(started);
    expect(texts()).toEqual(["服务启动失败，请检查配置 (HTTP API not reachable)"]);
  });

  // The machine slept, or its clock was set, during the wait: each of its
  // two minutes lasts the time really waited, not what the clock says.
  it.each([
    ["forward by an hour (the machine woke from sleep)", 3600_000],
    ["back by an hour", -3600_000],
  ])("waits for the HTTP API as long when the clock jumps %s", async (_, jump) => {
    platform.commands.tallowick_service_start = () => {
      server.running = true;
      return { running: true, pid: 4242, pidFile: "" };
    };
    const started = startService(ctx);
    await vi.advanceTimersByTimeAsync(5000);
    vi.setSystemTime(Date.now() + jump);
    await vi.advanceTimersByTimeAsync(50000);
    expect(ctx.store.get().busy).toBe("正在启动服务...");
    await vi.advanceTimersByTimeAsync(10000);
    expect(ctx.store.get().busy).toBe("正在启动服务...…");
    await vi.advanceTimersByTimeAsync(50000);
    expect(texts()).toEqual([]);
    await vi.advanceTimersByTimeAsync(10000);
    await started;
    expect(texts()).toEqual(["服务启动失败，请检查配置 (HTTP API not reachable)"]);
  });

  it.each([
    ["a process that did not stay", () => ({ running: false, pid: null, pidFile: "" }), "服务启动失败，请检查配置"],
    [
      "a command error, unchanged",
      () => {
        throw "另一个启动操作正在进行中，请稍候";
      },
      "另一个启动操作正在进行中，请稍候",
    ],
  ])("shows %s", async (_, start, text) => {
    platform.commands.tallowick_service_start = start;
    await flow(startService(ctx));
    expect(texts()).toEqual([text]);
    expect(ctx.store.get().serverRunning).toBe(false);
  });

  // The program's own reasons in the language shown; what follows them stays.
  const EXITED = "tallowick serve 似乎启动后立即退出（PID=77）。\n请查看服务日志：/h/logs/tallowick-serve.log\n\n--- log tail ---\nNo module named 'tallowick'\n";
  const PORT =
    "端口 18900 已被占用，无法启动后端服务。\n可能原因：上次关闭后端口尚未释放、或有其他程序占用该端口。\n请稍后重试，或检查是否有其他程序占用端口 18900。";
  const MISSING =
    "后端可执行文件不存在: /h/venv/bin/python\n已检查路径:\n  - bundled: /app/resources/tallowick-server/tallowick-server\n  - venv: /h/venv/bin/python\n请尝试: 1) 重新安装桌面端  2) 运行 quickstart.sh 创建 venv";
  it.each([
    [EXITED, "tallowick serve seems to have ended right after it started (PID=77).\nSee the service log: /h/logs/tallowick-serve.log\n\n--- log tail ---\nNo module named 'tallowick'\n"],
    [PORT, "Port 18900 is in use, so the backend service cannot start.\nPossible causes: the port was not yet released after the last shutdown, or another program uses it.\nTry again later, or check which program uses port 18900."],
    [MISSING, "The backend executable does not exist: /h/venv/bin/python\nPaths checked:\n  - bundled: /app/resources/tallowick-server/tallowick-server\n  - venv: /h/venv/bin/python\nTry: 1) reinstall the desktop app  2) run quickstart.sh to create a venv"],
    ["另一个启动操作正在进行中，请稍候", "Another start is under way, please wait"],
    [
      "数据目录正在迁移，请等待迁移完成后再启动服务",
      "The data folder is being moved: wait for the move to finish before starting the service",
    ],
    [
      "数据目录正在清理，请等待清理完成后再启动服务",
      "The data folder is being cleaned up: wait for the clean-up to finish before starting the service",
    ],
    ["spawn tallowick serve failed: Permission denied", "spawn tallowick serve failed: Permission denied"],
  ])("words the refused start %# in the language shown", (error, english) => {
    expect(startErrorText(error, translator("en"))).toBe(english);
    expect(startErrorText(error, translator("zh"))).toBe(error);
  });

  it("shows the last lines of the server's log, not all the tail the program read", () => {
    const head = "tallowick serve 似乎启动后立即退出（PID=77）。\n请查看服务日志：/h/logs/tallowick-serve.log\n\n--- log tail ---\n";
    const lines = Array.from({ length: 120 }, (_, i) => `[tallowick] line ${i}`);
    const endOfLines = lines.slice(-10).join("\n") + "\n";
    // One line without a break, its cut falling inside a pair of UTF-16 units.
    const unbroken = "x".repeat(5000) + "😀" + "y".repeat(999);
    for (const language of ["zh", "en"] as const) {
      const t = translator(language);
      const said = (tail: string) => startErrorText(head + tail, t).split("\n\n--- log tail ---\n")[1];
      expect(said(lines.join("\n") + "\n")).toBe(endOfLines);
      expect(said(unbroken)).toBe("…😀" + "y".repeat(999));
    }
    expect(startErrorText(head + lines.join("\n") + "\n", translator("zh"))).toBe(head + endOfLines);
  });

  it("shows a refused start in English in an English window", async () => {
    ctx.store.set({ language: "en" });
    ctx.t = translator("en");
    platform.commands.tallowick_service_start = () => {
      throw EXITED;
    };
    await flow(startService(ctx));
    expect(shown).toContain(startErrorText(EXITED, translator("en")));
  });

  // The process starts, writes why it cannot go on and ends a few seconds
  // later, long before the minute the start waits for its HTTP API.
  function endingAfterStart() {
    platform.commands.tallowick_service_start = () => {
      server.running = true;
      setTimeout(() => (server.running = false), 3000);
      return { running: true, pid: 4242, pidFile: "" };
    };
    platform.commands.tallowick_service_log = () => ({
      path: "/h/w/logs/tallowick-serve.log",
      content: "INFO starting\nERROR config invalid: API_KEY missing\n",
      truncated: false,
    });
  }

  it.each([
    ["zh", "tallowick serve 似乎启动后立即退出（PID=4242）。\n请查看服务日志：/h/w/logs/tallowick-serve.log"],
    ["en", "tallowick serve seems to have ended right after it started (PID=4242).\nSee the service log: /h/w/logs/tallowick-serve.log"],
  ] as const)("says at once why a server that ended before it answered stopped (%s)", async (language, head) => {
    ctx.store.set({ language });
    ctx.t = translator(language);
    endingAfterStart();
    const started = startService(ctx);
    await vi.advanceTimersByTimeAsync(10000);
    expect(ctx.store.get()).toMatchObject({ busy: null, starting: false, serverRunning: false });
    expect(ctx.store.get().service?.running).toBe(false);
    const said = () => shown.filter((text) => text !== ctx.t("service.starting"));
    expect(said()).toEqual([`${head}\n\n--- log tail ---\nINFO starting\nERROR config invalid: API_KEY missing\n`]);
    await flow(started);
    expect(said()).toHaveLength(1);
  });

  it("needs a workspace", async () => {
    ctx.store.set({ currentWorkspaceId: null, workspaces: [] });
    await flow(startService(ctx));
    expect(platform.calls).toHaveLength(0);
    expect(texts()).toEqual(["没有可用的工作区，请先创建工作区"]);
  });
});

describe("stop", () => {
  it("asks the server, then the program, and checks that it is gone", async () => {
    server.running = server.answers = true;
    ctx.store.set({
      serverRunning: true,
      env: { TELEGRAM_BOT_TOKEN: "1:a" },
      channels: [{ id: "telegram", name: "Telegram", configured: true, enabled: true, status: "online" }],
      endpointHealth: { main: { status: "healthy", latencyMs: 0.3 } },
    });
    await flow(stopService(ctx));
    expect(platform.requests.map((r) => `${r.method} ${r.url}`)).toEqual([
      "POST http://127.0.0.1:18900/api/shutdown",
      "GET http://127.0.0.1:18900/api/health",
    ]);
    expect(platform.commandOrder()).toEqual(["tallowick_service_stop", "tallowick_service_status"]);
    // What the server told is not shown as if it still held.
    expect(ctx.store.get()).toMatchObject({
      serverRunning: false,
      endpointHealth: {},
      channels: [{ id: "telegram", status: "offline" }],
    });
  });

  it("warns when the server still answers", async () => {
    server.running = server.answers = true;
    platform.commands.tallowick_service_stop = () => {
      throw "failed to stop service: pid 4242 still running after graceful + forced stop";
    };
    platform.http = (url) => (isHealth(url) ? json({ status: "ok" }) : refused());
    await flow(stopService(ctx));
    expect(texts()).toEqual(["服务仍在运行，可能需要手动关闭进程"]);
    expect(ctx.store.get().serverRunning).toBe(true);
  });
});

describe("restart", () => {
  // The window's session keeps the restart while the server stops, for the
  // page that follows a reload, and no longer once the start is sent: that
  // page takes the start up as any other.
  it.each<[string, (ctx: Ctx) => Promise<void>, string[]]>([
    ["the status panel's restart", restartService, ["正在重启...", "正在启动服务...", "已成功连接到服务"]],
    ["the conflict dialog's stop and restart", stopAndRestart, ["正在停止...", "服务已停止", "正在启动服务...", "已成功连接到服务"]],
  ])("%s", async (_, restart, notices) => {
    server.running = server.answers = true;
    const kept: unknown[] = [];
    const keptWhen = (command: string) => {
      const handler = platform.commands[command];
      platform.commands[command] = (args) => {
        kept.push(JSON.parse(platform.session.get("tallowick.restartToApply") ?? "null"));
        return handler(args);
      };
    };
    keptWhen("tallowick_service_stop");
    keptWhen("tallowick_service_start");
    await flow(restart(ctx));
    expect(kept).toEqual([expect.objectContaining({ step: "stop", workspaceId: "default" }), null]);
    expect(shown).toEqual(notices);
    expect(ctx.store.get()).toMatchObject({ serverRunning: true, busy: null });
  });
});

describe("stop all", () => {
  it.each([
    ["zh", [11, 12], "已停止 2 个进程"],
    ["zh", [11], "已停止 1 个进程"],
    ["en", [11, 12], "Stopped 2 processes"],
    ["en", [11], "Stopped 1 process"],
  ] as const)("in %s, %j stopped", async (language, pids, said) => {
    ctx.store.set({ language });
    ctx.t = translator(language);
    platform.commands.tallowick_stop_all_processes = () => pids;
    platform.commands.tallowick_list_processes = () => [];
    await flow(stopAllProcesses(ctx));
    expect(shown).toContain(said);
  });
});

describe("restart to apply", () => {
  // The overlay's texts in the order they appeared.
  function phases() {
    const seen: string[] = [];
    ctx.store.subscribe(() => {
      const text = ctx.store.get().overlay?.text ?? null;
      if (text !== null && seen[seen.length - 1] !== text) seen.push(text);
    });
    return seen;
  }

  it("restarts the local server through the program", async () => {
    server.running = server.answers = true;
    const seen = phases();
    const done = restartToApply(ctx);
    await vi.advanceTimersByTimeAsync(30000);
    await done;
    expect(seen).toEqual(["正在重启服务...", "等待服务启动...", "服务已重启，配置已生效"]);
    expect(ctx.store.get().overlay).toBeNull();
    expect(platform.commandOrder().filter((c) => c.startsWith("tallowick_"))).toEqual([
      "tallowick_ensure_channel_deps",
      "tallowick_service_stop",
      "tallowick_service_start",
      "tallowick_service_status",
    ]);
  });

  it("only saves when no server runs", async () => {
    const seen = phases();
    const done = restartToApply(ctx);
    await vi.advanceTimersByTimeAsync(1999);
    expect(ctx.store.get().overlay?.text).toBe("服务未运行，配置已保存（下次启动时生效）");
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(seen).toEqual(["正在重启服务...", "服务未运行，配置已保存（下次启动时生效）"]);
    expect(ctx.store.get().overlay).toBeNull();
    expect(platform.called("tallowick_service_start")).toHaveLength(0);
  });

  it("restarts a server that runs but is too busy to answer the check", async () => {
    server.running = true;
    const seen = phases();
    const done = restartToApply(ctx);
    await vi.advanceTimersByTimeAsync(30000);
    await done;
    expect(seen).toEqual(["正在重启服务...", "等待服务启动...", "服务已重启，配置已生效"]);
    expect(platform.called("tallowick_service_stop")).toHaveLength(1);
    expect(platform.called("tallowick_service_start")).toHaveLength(1);
  });

  it("shows a failed start with its error", async () => {
    server.running = server.answers = true;
    platform.commands.tallowick_service_start = () => {
      throw "port 18900 busy";
    };
    const done = restartToApply(ctx);
    await vi.advanceTimersByTimeAsync(3000);
    expect(ctx.store.get().overlay).toEqual({ text: "重启失败，请手动重启服务: port 18900 busy", phase: "failed" });
    await vi.advanceTimersByTimeAsync(2500);
    await done;
    expect(ctx.store.get().overlay).toBeNull();
    // Once the overlay is gone, the reason stays in a notice.
    expect(ctx.store.get().notices.map((n) => [n.kind, n.text])).toEqual([["error", "port 18900 busy"]]);
  });

  it("says at once why a restarted server ended before it answered", async () => {
    server.running = server.answers = true;
    platform.commands.tallowick_service_start = () => {
      server.running = true;
      setTimeout(() => (server.running = false), 3000);
      return { running: true, pid: 4242, pidFile: "" };
    };
    platform.commands.tallowick_service_log = () => ({ path: "/h/w/logs/tallowick-serve.log", content: "ERROR bad key\n", truncated: false });
    const reason = "tallowick serve 似乎启动后立即退出（PID=4242）。\n请查看服务日志：/h/w/logs/tallowick-serve.log\n\n--- log tail ---\nERROR bad key\n";
    const seen = phases();
    const done = restartToApply(ctx);
    await vi.advanceTimersByTimeAsync(15000);
    await done;
    expect(seen).toEqual(["正在重启服务...", "等待服务启动...", `重启失败，请手动重启服务: ${reason}`]);
    expect(ctx.store.get().overlay).toBeNull();
    // Once the overlay is gone, the reason stays in a notice.
    expect(texts()).toEqual([reason]);
  });

  it("asks a remote server to restart itself", async () => {
    ctx.store.set({ mode: "remote", apiBase: "http://10.0.0.5:18900" });
    let restarted = false;
    platform.http = (url) => {
      if (url === "http://10.0.0.5:18900/api/config/restart") {
        restarted = true;
        return json({ status: "restarting" });
      }
      return isHealth(url) ? json({ status: "ok" }) : refused();
    };
    const done = restartToApply(ctx);
    await vi.advanceTimersByTimeAsync(40000);
    await done;
    expect(restarted).toBe(true);
    expect(platform.called("tallowick_service_start")).toHaveLength(0);
  });
});
