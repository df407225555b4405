import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EarlierCalls } from "../framework/commands";
import { setupTranslator } from "../i18n/setup";
import { earlierCalls, FakePlatform, fakeCtx, isHealth, json, refused, shownNotices } from "./fakePlatform";
import { takeUpEarlierWork } from "./earlierWork";
import { createRootMove } from "./maintenance";
import { endRun, keepRun } from "./wizardRun";
import type { Ctx } from "./state";

let platform: FakePlatform;
let ctx: Ctx;
// What the program answers to each ask, the last one again and again.
let answers: EarlierCalls[];
let shown: string[];
let serverAnswers: boolean;
// Whether the program says the workspace's server runs.
let serverRuns: boolean;
let resets: number;

beforeEach(() => {
  vi.useFakeTimers();
  platform = new FakePlatform();
  serverAnswers = false;
  serverRuns = true;
  resets = 0;
  platform.http = (url) => (serverAnswers && isHealth(url) ? json({ status: "ok", version: "1.27.5" }) : serverAnswers ? json({}) : refused());
  Object.assign(platform.commands, {
    "plugin:webview|earlier_calls": () => (answers.length > 1 ? answers.shift() : answers[0]),
    tallowick_service_status: () => ({ running: serverRuns, pid: serverRuns ? 4242 : null, pidFile: "/r/run/tallowick-default.pid" }),
    show_item_in_folder: () => null,
    get_platform_info: () => null,
    list_workspaces: () => [],
    get_current_workspace_id: () => "default",
    autostart_is_enabled: () => false,
    get_auto_update: () => true,
  });
  ctx = fakeCtx(platform, { currentWorkspaceId: "default" });
  shown = shownNotices(ctx);
});
afterEach(() => vi.useRealTimers());

const none: EarlierCalls = { running: [], answered: [] };
const ok = (value: unknown) => ({ ok: true, value });
const failed = (error: string) => ({ ok: false, error });

async function takeUp() {
  const done = takeUpEarlierWork(ctx, () => resets++);
  await vi.advanceTimersByTimeAsync(10000);
  await done;
}

describe("work a page that went away left under way", () => {
  // Still running when the page starts: busy until its answer comes, then
  // told as the page that asked would have; answered before: told at once.
  it.each<[string, EarlierCalls[], string, string[]]>([
    [
      "a backup that ends while the page waits",
      [
        { running: ["export_workspace_backup"], answered: [] },
        { running: ["export_workspace_backup"], answered: [] },
        { running: [], answered: [{ command: "export_workspace_backup", answer: ok({ filename: "b.zip", path: "/k/b.zip" }) }] },
        none,
      ],
      "正在备份...",
      ["正在备份...", "备份完成：b.zip"],
    ],
    [
      "a restore that had failed",
      [{ running: [], answered: [{ command: "import_workspace_backup", answer: failed("备份文件损坏") }] }, none],
      "",
      ["正在备份...", "备份文件损坏"],
    ],
    [
      "a diagnostics bundle",
      [{ running: [], answered: [{ command: "export_diagnostic_bundle", answer: ok("/d/t.zip") }] }, none],
      "",
      ["正在打包...", "诊断包已导出至：/d/t.zip"],
    ],
    [
      "a move of the data folder back to the default one",
      [
        { running: ["set_custom_root_dir", "tallowick_service_status"], answered: [] },
        { running: [], answered: [{ command: "set_custom_root_dir", answer: ok({ defaultRoot: "/h/.t", currentRoot: "/h/.t", customRoot: null }) }] },
      ],
      "正在迁移...",
      ["正在迁移...", "已恢复默认路径：/h/.t"],
    ],
    ["only what the page does not know", [{ running: ["backend_fetch"], answered: [{ command: "list_workspaces", answer: ok([]) }] }], "", []],
  ])("%s", async (_, calls, busyFirst, notices) => {
    answers = calls;
    serverRuns = false;
    const done = takeUpEarlierWork(ctx, () => resets++);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.store.get().busy ?? "").toBe(busyFirst);
    await vi.advanceTimersByTimeAsync(10000);
    await done;
    expect(shown).toEqual(notices);
    expect(ctx.store.get().busy).toBe(null);
    // Asked until the work ended, then no more.
    const asks = platform.called("plugin:webview|earlier_calls").length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(platform.called("plugin:webview|earlier_calls")).toHaveLength(asks);
  });

  // The page that moved the folder then restarts the server to apply it,
  // and with no server running says for a moment that the settings apply at
  // its next start.
  it("restarts the server for a move of the data folder, as the page that asked would have", async () => {
    answers = [
      { running: [], answered: [{ command: "set_custom_root_dir", answer: ok({ defaultRoot: "/h/.t", currentRoot: "/d/t", customRoot: "/d/t" }) }] },
      none,
    ];
    serverRuns = false;
    const overlays: string[] = [];
    ctx.store.subscribe(() => {
      // The move's busy notice ends before the restart's overlay shows.
      const { overlay, busy } = ctx.store.get();
      const seen = overlay && overlay.text + (busy ? ` over ${busy}` : "");
      if (seen && overlays[overlays.length - 1] !== seen) overlays.push(seen);
    });
    await takeUp();
    expect(shown).toEqual(["正在迁移...", "迁移完成！数据目录已切换到新路径，原路径数据已清理。"]);
    expect(overlays).toEqual(["正在重启服务...", "服务未运行，配置已保存（下次启动时生效）"]);
    expect(ctx.store.get().overlay).toBe(null);
    expect(platform.commandOrder()).toContain("list_workspaces");
  });

  it.each<[string, number[]]>([
    ["the first asks", [1, 2, 3]],
    ["a later ask", [2]],
  ])("asks again after %s failed, until the answer comes", async (_, failing) => {
    let asks = 0;
    let answered = 0;
    platform.commands["plugin:webview|earlier_calls"] = () => {
      if (failing.includes(++asks)) throw "no answer";
      if (++answered === 1) return { running: ["export_diagnostic_bundle"], answered: [] };
      return { running: [], answered: [{ command: "export_diagnostic_bundle", answer: ok("/d/t.zip") }] };
    };
    await takeUp();
    expect(shown).toEqual(["正在打包...", "诊断包已导出至：/d/t.zip"]);
    expect(ctx.store.get().busy).toBe(null);
  });

  // The settings' move and return to the default folder, cut off while the
  // program makes them, that failed: each said as the page that asked would
  // have said it.
  it.each<[string, (move: ReturnType<typeof createRootMove>) => Promise<void>, string]>([
    [
      "a move",
      (move) => {
        move.store.set({ target: "/d/t", preflight: { canMigrate: true, sourcePath: "/h/.t", targetPath: "/d/t" } as never });
        return move.move();
      },
      "迁移失败：无法创建目标目录: Permission denied (os error 13)\n配置未更改，数据安全。",
    ],
    ["a return to the default folder", (move) => move.resetDefault(), "无法创建目标目录: Permission denied (os error 13)"],
  ])("says why %s of the settings failed", async (_, asked, said) => {
    platform.commands.set_custom_root_dir = () => new Promise(() => {});
    void asked(createRootMove(ctx, setupTranslator("zh"), async () => true));
    await vi.advanceTimersByTimeAsync(0);
    expect(platform.called("set_custom_root_dir")).toHaveLength(1);
    earlierCalls(platform).push({ command: "set_custom_root_dir", answer: failed("无法创建目标目录: Permission denied (os error 13)") });

    ctx = fakeCtx(platform, { currentWorkspaceId: "default" });
    shown = shownNotices(ctx);
    await takeUp();
    expect(shown).toEqual(["正在迁移...", said]);
    expect(platform.session.get("tallowick.rootChange")).toBe(null);
  });

  it("starts the page anew after a factory reset, its storage cleared", async () => {
    platform.storage.set("tallowick.language", "en");
    answers = [{ running: [], answered: [{ command: "factory_reset", answer: ok("已清理: venv") }] }];
    await takeUp();
    expect(shown).toEqual(["正在重置系统...", "已清理: venv"]);
    expect(platform.storage.get("tallowick.language")).toBe(null);
    expect(ctx.store.get().screen).toBe("wizard");
    expect(resets).toBe(1);
  });

  // A start still under way when the page asks, or one answered before the
  // new page has learnt the workspaces: either is waited for, for the
  // workspace the program has, and its end is told.
  it.each<[string, boolean, EarlierCalls[]]>([
    [
      "a start under way",
      true,
      [
        { running: ["tallowick_service_start"], answered: [] },
        { running: [], answered: [{ command: "tallowick_service_start", answer: ok({ running: true, pid: 4242 }) }] },
      ],
    ],
    [
      "a start answered before the page knows its workspaces",
      false,
      [{ running: [], answered: [{ command: "tallowick_service_start", answer: ok({ running: true, pid: 4242 }) }] }, none],
    ],
  ])("waits for the server of %s, and says when it answers", async (_, knowsWorkspace, asked) => {
    if (!knowsWorkspace) {
      ctx = fakeCtx(platform);
      shown = shownNotices(ctx);
    }
    answers = asked;
    const done = takeUpEarlierWork(ctx, () => resets++);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.store.get()).toMatchObject({ starting: true, busy: "正在启动服务..." });
    await vi.advanceTimersByTimeAsync(3000);
    serverAnswers = true;
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(shown).toEqual(["正在启动服务...", "已成功连接到服务"]);
    expect(ctx.store.get()).toMatchObject({ starting: false, serverRunning: true, serverWorkspace: "default" });
  });

  it("waits on for a start whose wait the reload cut off, unless the page found its server answering", async () => {
    for (const answering of [false, true]) {
      platform.session.set("tallowick.serviceStart", JSON.stringify({ workspaceId: "default", pid: 4242 }));
      // The process runs all along; its server answers later, or already.
      ctx.store.set({ serverRunning: true });
      shown.length = 0;
      answers = [none];
      serverAnswers = answering;
      const done = takeUpEarlierWork(ctx, () => resets++);
      await vi.advanceTimersByTimeAsync(5000);
      serverAnswers = true;
      await vi.advanceTimersByTimeAsync(5000);
      await done;
      expect(shown).toEqual(answering ? [] : ["正在启动服务...", "已成功连接到服务"]);
      expect(platform.session.get("tallowick.serviceStart")).toBe(null);
    }
  });

  it("leaves the start and the data folder to a wizard run that is taken up", async () => {
    keepRun(platform, { choices: {} as never, resumes: 0 });
    platform.session.set("tallowick.serviceStart", JSON.stringify({ workspaceId: "default", pid: 4242 }));
    answers = [{ running: [], answered: [{ command: "tallowick_service_start", answer: failed("x") }, { command: "set_custom_root_dir", answer: failed("y") }] }];
    await takeUp();
    expect(shown).toEqual([]);
  });
});

describe("a restart that a reload cut off", () => {
  // The local server: whether its process runs and whether it answers.
  let server: { running: boolean; answers: boolean };
  beforeEach(() => {
    server = { running: true, answers: false };
    platform.http = (url) => {
      if (!server.answers) return refused();
      if (url.endsWith("/api/shutdown")) server.answers = false;
      return isHealth(url) ? json({ status: "ok", version: "1.27.5" }) : json({});
    };
    const status = () => ({ running: server.running, pid: server.running ? 4242 : null, pidFile: "/r/run/tallowick-default.pid" });
    Object.assign(platform.commands, {
      tallowick_ensure_channel_deps: () => "ok",
      tallowick_service_status: status,
      tallowick_service_stop: () => {
        server.running = server.answers = false;
        return status();
      },
      // The new server opens its port after a while.
      tallowick_service_start: () => {
        server.running = true;
        setTimeout(() => (server.answers = server.running), 3000);
        return status();
      },
    });
  });

  const keep = (step: string) =>
    platform.session.set("tallowick.restartToApply", JSON.stringify({ step, workspaceId: "default", local: true, base: "http://127.0.0.1:18900", pid: 4242 }));
  const startAnswered = (answer: { ok: boolean }): EarlierCalls[] => [
    { running: ["tallowick_service_start"], answered: [] },
    { running: [], answered: [{ command: "tallowick_service_start", answer }] },
  ];

  // Shown again at once, carried on from the step it had reached (what the
  // program still did for the page that went is waited for, not done
  // again), and ended as the page that saved would have ended it.
  it.each<[string, string, EarlierCalls[], () => void, string[], string[], string[]]>([
    ["in its wait", "wait", [none], () => setTimeout(() => (server.answers = true), 3000), ["等待服务启动...", "服务已重启，配置已生效"], [], []],
    [
      "in its start, which the program ended for it",
      "start",
      startAnswered(ok({ running: true, pid: 4242 })),
      () => setTimeout(() => (server.answers = true), 3000),
      ["正在重启服务...", "等待服务启动...", "服务已重启，配置已生效"],
      [],
      [],
    ],
    [
      "in its start, which the program refused",
      "start",
      startAnswered(failed("另一个启动操作正在进行中，请稍候")),
      () => {},
      ["正在重启服务...", "重启失败，请手动重启服务: 另一个启动操作正在进行中，请稍候"],
      ["另一个启动操作正在进行中，请稍候"],
      [],
    ],
    [
      "in its stop",
      "stop",
      [
        { running: ["tallowick_service_stop"], answered: [] },
        { running: [], answered: [{ command: "tallowick_service_stop", answer: ok({ running: false }) }] },
      ],
      () => (server.answers = true),
      ["正在重启服务...", "等待服务启动...", "服务已重启，配置已生效"],
      [],
      ["tallowick_service_stop", "tallowick_service_start"],
    ],
    [
      "before its stop",
      "check",
      [none],
      () => (server.answers = true),
      ["正在重启服务...", "等待服务启动...", "服务已重启，配置已生效"],
      [],
      ["tallowick_ensure_channel_deps", "tallowick_service_stop", "tallowick_service_start"],
    ],
  ])("%s", async (_, step, calls, meanwhile, overlays, notices, done) => {
    keep(step);
    answers = calls;
    meanwhile();
    const seen: string[] = [];
    ctx.store.subscribe(() => {
      const text = ctx.store.get().overlay?.text ?? null;
      if (text !== null && seen[seen.length - 1] !== text) seen.push(text);
    });
    const taken = takeUpEarlierWork(ctx, () => resets++);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.store.get().overlay?.text).toBe(overlays[0]);
    await vi.advanceTimersByTimeAsync(30000);
    await taken;
    expect(seen).toEqual(overlays);
    expect(ctx.store.get().overlay).toBe(null);
    expect(shown).toEqual(notices);
    const work = ["tallowick_ensure_channel_deps", "tallowick_service_stop", "tallowick_service_start"];
    expect(platform.commandOrder().filter((c) => work.includes(c))).toEqual(done);
    expect(platform.session.get("tallowick.restartToApply")).toBe(null);
    if (overlays.at(-1) === "服务已重启，配置已生效") expect(ctx.store.get()).toMatchObject({ serverRunning: true, serverWorkspace: "default" });
  });

  // The page that takes the restart up can itself be reloaded while it waits
  // for the program's stop: the page after it carries the restart on still.
  it("stays kept for the page after a second reload", async () => {
    keep("stop");
    answers = [
      { running: ["tallowick_service_stop"], answered: [] },
      { running: ["tallowick_service_stop"], answered: [] },
      { running: [], answered: [{ command: "tallowick_service_stop", answer: ok({ running: false }) }] },
      none,
    ];
    server.answers = true;
    const taken = takeUpEarlierWork(ctx, () => resets++);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.store.get().overlay?.text).toBe("正在重启服务...");
    expect(JSON.parse(platform.session.get("tallowick.restartToApply") ?? "null")).toMatchObject({ step: "stop", local: true });
    await vi.advanceTimersByTimeAsync(30000);
    await taken;
    expect(platform.session.get("tallowick.restartToApply")).toBe(null);
  });

  // The status panel's restart and the conflict dialog's stop and restart,
  // cut off while they stopped the server (its server still answering when
  // the reload came before its shutdown): the stop is ended (after what
  // the program still did of it for the page that went), and the server
  // started, with what the page that asked would have said.
  it.each<[string, string, boolean, EarlierCalls[], string[], string[]]>([
    [
      "the status panel's, in the program's stop",
      "restart",
      false,
      [
        { running: ["tallowick_service_stop"], answered: [] },
        { running: [], answered: [{ command: "tallowick_service_stop", answer: ok({ running: false }) }] },
      ],
      ["正在重启...", "正在启动服务...", "已成功连接到服务"],
      ["ask", "ask", "tallowick_service_stop", "tallowick_service_start"],
    ],
    [
      "the status panel's, before the server was asked to shut down",
      "restart",
      true,
      [none],
      ["正在重启...", "正在启动服务...", "已成功连接到服务"],
      ["ask", "tallowick_service_stop", "tallowick_service_start"],
    ],
    [
      "the conflict dialog's",
      "conflict",
      true,
      [none],
      ["正在停止...", "服务已停止", "正在启动服务...", "已成功连接到服务"],
      ["ask", "tallowick_service_stop", "tallowick_service_start"],
    ],
  ])("%s", async (_, kind, answering, calls, notices, done) => {
    server.answers = answering;
    const kept = { kind, step: "stop", workspaceId: "default", local: true, base: "http://127.0.0.1:18900", pid: null };
    platform.session.set("tallowick.restartToApply", JSON.stringify(kept));
    answers = calls;
    const taken = takeUpEarlierWork(ctx, () => resets++);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.store.get().busy).toBe(notices[0]);
    // Kept for the page after a second reload until the start is sent.
    expect(JSON.parse(platform.session.get("tallowick.restartToApply") ?? "null")).toEqual(kept);
    await vi.advanceTimersByTimeAsync(30000);
    await taken;
    expect(shown).toEqual(notices);
    expect(ctx.store.get().overlay).toBe(null);
    const work = ["plugin:webview|earlier_calls", "tallowick_service_stop", "tallowick_service_start"];
    const order = platform.commandOrder().filter((c) => work.includes(c));
    expect(order.map((c) => (c === work[0] ? "ask" : c))).toEqual(done);
    expect(platform.session.get("tallowick.restartToApply")).toBe(null);
    expect(ctx.store.get()).toMatchObject({ serverRunning: true, serverWorkspace: "default", busy: null });
  });

  // The status panel's stop, cut off while the program stopped the server
  // or before it was asked to: ended, and told as the page that asked would
  // have told it.
  it.each<[string, boolean, EarlierCalls[], string[]]>([
    [
      "in the program's stop",
      false,
      [
        { running: ["tallowick_service_stop"], answered: [] },
        { running: [], answered: [{ command: "tallowick_service_stop", answer: ok({ running: false }) }] },
      ],
      ["ask", "ask", "tallowick_service_stop"],
    ],
    ["before the program was asked to stop the server", true, [none], ["ask", "tallowick_service_stop"]],
  ])("the status panel's stop, %s", async (_, answering, calls, done) => {
    server.answers = answering;
    ctx.store.set({ serverRunning: true, serverWorkspace: "default" });
    const kept = { kind: "stop", step: "stop", workspaceId: "default", local: true, base: "http://127.0.0.1:18900", pid: null };
    platform.session.set("tallowick.restartToApply", JSON.stringify(kept));
    answers = calls;
    const taken = takeUpEarlierWork(ctx, () => resets++);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.store.get().busy).toBe("正在停止...");
    // Kept for the page after a second reload until the stop has ended.
    expect(JSON.parse(platform.session.get("tallowick.restartToApply") ?? "null")).toEqual(kept);
    await vi.advanceTimersByTimeAsync(30000);
    await taken;
    expect(shown).toEqual(["正在停止...", "服务已停止"]);
    const work = ["plugin:webview|earlier_calls", "tallowick_service_stop", "tallowick_service_start"];
    const order = platform.commandOrder().filter((c) => work.includes(c));
    expect(order.map((c) => (c === work[0] ? "ask" : c))).toEqual(done);
    expect(platform.session.get("tallowick.restartToApply")).toBe(null);
    expect(ctx.store.get()).toMatchObject({ serverRunning: false, serverWorkspace: null, busy: null });
    expect(server.running).toBe(false);
  });

  // The run starts the server itself, and a page after a later reload, once
  // the run has ended, carries on nothing either.
  it("is dropped by a page whose wizard run is taken up, with a start cut off beside it", async () => {
    keepRun(platform, { choices: {} as never, resumes: 0 });
    keep("stop");
    platform.session.set("tallowick.serviceStart", JSON.stringify({ workspaceId: "default", pid: 4242 }));
    answers = [none];
    await takeUp();
    expect(ctx.store.get().overlay).toBe(null);
    endRun(platform);
    await takeUp();
    expect(ctx.store.get()).toMatchObject({ overlay: null, busy: null });
    expect(shown).toEqual([]);
    const work = ["tallowick_ensure_channel_deps", "tallowick_service_stop", "tallowick_service_start"];
    expect(platform.commandOrder().filter((c) => work.includes(c))).toEqual([]);
  });
});
