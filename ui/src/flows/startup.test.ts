import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakePlatform, fakeCtx, isHealth, json, refused } from "./fakePlatform";
import { Heartbeat } from "./heartbeat";
import { keepRootChange } from "./rootChange";
import { listenToProgram, startDesktop, waitForAutoStart } from "./startup";
import type { Ctx } from "./state";
import { defaultChoices } from "./wizard";
import { keepRun } from "./wizardRun";

let platform: FakePlatform;
let ctx: Ctx;

beforeEach(() => {
  vi.useFakeTimers();
  platform = new FakePlatform();
  ctx = fakeCtx(platform);
});

afterEach(() => vi.useRealTimers());

describe("the wait for the program's automatic start", () => {
  const PASS = 2000;
  // The probe of a pass fails at once; `upAt` is the pass whose probe succeeds.
  function serverUpAtPass(upAt: number | null) {
    let probes = 0;
    platform.http = (url) => (isHealth(url) && ++probes === upAt ? json({ status: "ok" }) : refused());
    return () => probes;
  }

  it("succeeds on the pass whose probe answers", async () => {
    const probes = serverUpAtPass(7);
    platform.commands.is_backend_auto_starting = () => true;
    const result = waitForAutoStart(ctx);
    await vi.advanceTimersByTimeAsync(7 * PASS);
    await expect(result).resolves.toBe(true);
    expect(probes()).toBe(7);
    expect(platform.called("is_backend_auto_starting")).toHaveLength(6);
  });

  const finishCases: [string, () => boolean][] = [
    ["answers false", () => false],
    [
      "fails",
      () => {
        throw "state lock failed";
      },
    ],
  ];
  it.each(finishCases)("gives up 30 passes after the program %s", async (_, answer) => {
    const probes = serverUpAtPass(null);
    let asks = 0;
    platform.commands.is_backend_auto_starting = () => (++asks < 4 ? true : answer());
    const result = waitForAutoStart(ctx);
    await vi.advanceTimersByTimeAsync((4 + 30) * PASS);
    await expect(result).resolves.toBe(false);
    expect(probes()).toBe(34);
    expect(asks).toBe(4);
  });

  it("gives up once the finished start has left no server running", async () => {
    // The start failed (its port was busy), or its server ended on the fourth pass.
    for (const endsAt of [0, 4]) {
      const probes = serverUpAtPass(null);
      ctx.store.set({ currentWorkspaceId: "default" });
      let asks = 0;
      platform.commands.is_backend_auto_starting = () => ++asks < 2;
      platform.commands.tallowick_service_status = () => ({ running: probes() < endsAt, pid: null, pidFile: "" });
      const result = waitForAutoStart(ctx);
      await vi.advanceTimersByTimeAsync((Math.max(endsAt, 2) + 1) * PASS);
      await expect(result).resolves.toBe(false);
      expect(probes()).toBe(Math.max(endsAt, 2));
    }
  });

  it("gives up after 90 passes when the program never reports the end", async () => {
    const probes = serverUpAtPass(null);
    platform.commands.is_backend_auto_starting = () => true;
    const result = waitForAutoStart(ctx);
    await vi.advanceTimersByTimeAsync(90 * PASS);
    await expect(result).resolves.toBe(false);
    expect(probes()).toBe(90);
  });
});

describe("the desktop start", () => {
  function machine(firstRun: boolean) {
    Object.assign(platform.commands, {
      autostart_is_enabled: () => true,
      is_first_run: () => firstRun,
      "plugin:app|version": () => "1.27.5",
      get_platform_info: () => ({ os: "linux", arch: "x86_64", homeDir: "/h", tallowickRootDir: "/h/.tallowick" }),
      list_workspaces: () => [{ id: "default", name: "默认工作区", path: "/h/.tallowick/workspaces/default", isCurrent: true }],
      get_current_workspace_id: () => "default",
      tallowick_version: () => "1.27.5",
      workspace_read_file: () => "{}",
      get_auto_update: () => false,
      is_backend_auto_starting: () => false,
      tallowick_service_status: () => ({ running: false, pid: null, pidFile: "" }),
      tallowick_list_processes: () => [],
      tallowick_list_skills: () => "[]",
    });
  }

  it.each([
    [true, "wizard"],
    [false, "main"],
  ])("with is_first_run %s shows the %s", async (firstRun, screen) => {
    machine(firstRun);
    const heartbeat = new Heartbeat(ctx);
    await startDesktop(ctx, heartbeat);
    heartbeat.stop();
    expect(ctx.store.get().screen).toBe(screen);
    expect(ctx.store.get()).toMatchObject({ statusKnown: true, serverRunning: false, desktopVersion: "1.27.5" });
    expect(platform.called("tallowick_version")[0].args).toEqual({ venvDir: "/h/.tallowick/venv" });
  });

  // The wizard's work that a reload cut off is the wizard's to take up; a
  // move of the data folder from the settings is the main view's.
  it.each<[string, () => void, string]>([
    ["a run of the wizard", () => keepRun(platform, { choices: defaultChoices(), resumes: 0 }), "wizard"],
    ["the wizard's choice of data folder", () => keepRootChange(platform, { by: "wizard", path: "/d/t", migrate: false }), "wizard"],
    ["a move of the data folder from the settings", () => keepRootChange(platform, { by: "settings", path: "/d/t", migrate: true }), "main"],
  ])("while %s that a reload cut off is kept, shows the %s", async (_, keep, screen) => {
    machine(false);
    keep();
    const heartbeat = new Heartbeat(ctx);
    await startDesktop(ctx, heartbeat);
    heartbeat.stop();
    expect(ctx.store.get().screen).toBe(screen);
  });

  it("says why the workspaces cannot be listed, and goes on", async () => {
    machine(false);
    platform.commands.list_workspaces = () => {
      throw "create data dir failed: Not a directory (os error 20)";
    };
    const heartbeat = new Heartbeat(ctx);
    await startDesktop(ctx, heartbeat);
    heartbeat.stop();
    expect(ctx.store.get()).toMatchObject({ screen: "main", currentWorkspaceId: "default", statusKnown: true });
    expect(ctx.store.get().notices.map((n) => n.text)).toContain(
      "无法列出工作区：create data dir failed: Not a directory (os error 20)",
    );
  });

  it("shows the automatic start's progress and its failure", async () => {
    machine(false);
    let asks = 0;
    platform.commands.is_backend_auto_starting = () => ++asks < 3;
    const heartbeat = new Heartbeat(ctx);
    const started = startDesktop(ctx, heartbeat);
    await vi.advanceTimersByTimeAsync(10);
    expect(ctx.store.get().notices.map((n) => n.text)).toContain("正在自动启动服务...");
    // Asked once before the wait and on its first two passes, after which no
    // server runs.
    await vi.advanceTimersByTimeAsync(2 * 2000 + 100);
    await started;
    heartbeat.stop();
    expect(ctx.store.get().notices.map((n) => n.text)).toEqual(["自动启动服务失败，请手动启动"]);
    expect(ctx.store.get().serverRunning).toBe(false);
  });
});

describe("the program's events", () => {
  it.each([
    [{ message: "tallowick-default (PID=12)" }, "tallowick-default (PID=12)"],
    [{}, "退出失败：后台服务仍在运行。请先停止服务。"],
    [{ message: "" }, "退出失败：后台服务仍在运行。请先停止服务。"],
    [null, "退出失败：后台服务仍在运行。请先停止服务。"],
  ])("quit_failed %j shows the status panel with %s", async (payload, text) => {
    const shown = vi.fn();
    await listenToProgram(ctx, shown);
    platform.emit("quit_failed", payload);
    expect(shown).toHaveBeenCalledOnce();
    expect(ctx.store.get().notices.map((n) => [n.kind, n.text])).toEqual([["error", text]]);
  });

  it("a first-run launch mode opens the wizard", async () => {
    ctx.store.set({ screen: "main" });
    await listenToProgram(ctx, () => {});
    platform.emit("app-launch-mode", "normal");
    expect(ctx.store.get().screen).toBe("main");
    platform.emit("app-launch-mode", "first-run");
    expect(ctx.store.get().screen).toBe("wizard");
  });
});
