// Starting, stopping and restarting the local server from the interface,
// and the restart that applies saved settings.
import { healthPid, healthVersion, probeHealth, requestText } from "./http";
import { busy, notify, type BusyHandle } from "./notices";
import { errorText } from "./errors";
import type { MessageKey, Translate } from "../i18n";
import { LOCAL_API, venvDir, type Ctx } from "./state";
import { checkEndpointsOnConnect, refreshStatus, unreachable } from "./status";
import { compareVersions } from "./versions";
import { sleep } from "../platform";
import type { EarlierAnswer } from "../framework/commands";

const START_POLL_MS = 1000;
const START_PROBE_TIMEOUT_MS = 3000;
const START_WINDOW_MS = 60000;
const DOWN_POLL_MS = 500;
const DOWN_PROBE_TIMEOUT_MS = 1000;
const DOWN_LIMIT_MS = 15000;

function startWorkspace(ctx: Ctx): string | null {
  const s = ctx.store.get();
  return s.currentWorkspaceId ?? s.workspaces[0]?.id ?? null;
}

type StartWait = "up" | "ended" | "timedOut";

// The time a wait has spent, added up pass by pass: a pass counts what the
// clock says it took, but never less than nothing and never more than a pass
// can take. The machine's sleep, a stopped program or a clock set forward or
// back would otherwise end the wait at once after the resume, while the
// server went on starting, or stretch it by the clock's jump.
function waitedTime(ctx: Ctx, passMaxMs: number): () => number {
  const { timers } = ctx.platform;
  let waited = 0;
  let last = timers.now();
  return () => {
    const now = timers.now();
    waited += Math.min(Math.max(now - last, 0), passMaxMs);
    last = now;
    return waited;
  };
}

// What a pass may take beyond its probe and its pause: the question to the
// program whether the server has ended.
const PASS_SLACK_MS = 1000;

// Polls /api/health every `everyMs` for up to `windowMs` until it answers,
// or until `ended` says that the server's process is gone.
async function pollUntilUp(
  ctx: Ctx,
  base: string,
  everyMs: number,
  timeoutMs: number,
  windowMs: number,
  ended?: () => Promise<boolean>,
): Promise<StartWait> {
  const waited = waitedTime(ctx, timeoutMs + everyMs + PASS_SLACK_MS);
  for (;;) {
    if ((await probeHealth(ctx.platform, base, timeoutMs)) !== null) return "up";
    if (ended && (await ended())) return "ended";
    if (waited() + everyMs > windowMs) return "timedOut";
    await sleep(ctx.platform.timers, everyMs);
  }
}

const ENDED_LOG_TAIL_BYTES = 6000;

const LOG_TAIL_MARK = "\n\n--- log tail ---\n";
const SHOWN_LOG_LINES = 10;
const SHOWN_LOG_CHARS = 1000;

// What a notice shows of a server's log: its last lines, and no more than a
// few hundred characters of them. What the server said last (why it ended)
// comes at the end, which in 6000 bytes of log lay a hundred lines down the
// notices' band; the whole log is in the file the text names.
function shownLogTail(tail: string): string {
  const newline = tail.endsWith("\n") ? "\n" : "";
  const lines = tail.slice(0, tail.length - newline.length).split("\n").slice(-SHOWN_LOG_LINES).join("\n");
  const chars = Array.from(lines);
  const shown = chars.length > SHOWN_LOG_CHARS ? "…" + chars.slice(-SHOWN_LOG_CHARS).join("") : lines;
  return shown + newline;
}

// Whether the workspace's server, started a moment ago, has ended since:
// the program's status says so (a question that fails says nothing).
export async function serverEnded(ctx: Ctx, workspaceId: string): Promise<boolean> {
  const status = await ctx.platform.invoke("tallowick_service_status", { workspaceId }).catch(() => null);
  return status !== null && !status.running;
}

// Whether the program runs the workspace's server (a question that fails
// says no).
async function runs(ctx: Ctx, workspaceId: string): Promise<boolean> {
  const status = await ctx.platform.invoke("tallowick_service_status", { workspaceId }).catch(() => null);
  return status?.running === true;
}

// A server that ended before its HTTP API answered, told as the program
// tells one that ended at once: its pid, its log and the log's end.
export async function endedText(ctx: Ctx, workspaceId: string, pid: number | null): Promise<(t: Translate) => string> {
  const log = await ctx.platform
    .invoke("tallowick_service_log", { workspaceId, tailBytes: ENDED_LOG_TAIL_BYTES })
    .catch(() => null);
  if (log === null) return (t) => t("service.startFailed");
  return (t) =>
    t("service.error.exited", { pid: String(pid ?? "?"), log: log.path }) + LOG_TAIL_MARK + shownLogTail(log.content);
}

// Waits until the server stops answering (at most 15 s); true when it did.
export async function waitUntilDown(ctx: Ctx, base: string): Promise<boolean> {
  const waited = waitedTime(ctx, DOWN_PROBE_TIMEOUT_MS + DOWN_POLL_MS + PASS_SLACK_MS);
  for (;;) {
    if ((await probeHealth(ctx.platform, base, DOWN_PROBE_TIMEOUT_MS)) === null) return true;
    if (waited() + DOWN_POLL_MS > DOWN_LIMIT_MS) return false;
    await sleep(ctx.platform.timers, DOWN_POLL_MS);
  }
}

// A refused start in the interface's language: the program words its own
// reasons in Chinese; what follows them (the server's log, a system error)
// stays as it came, but for the log's length.
export function startErrorText(error: string, t: Translate): string {
  const exited = /^tallowick serve 似乎启动后立即退出（PID=(\d+)）。\n请查看服务日志：([^\n]*)([^]*)$/.exec(error);
  if (exited) {
    const rest = exited[3].startsWith(LOG_TAIL_MARK) ? LOG_TAIL_MARK + shownLogTail(exited[3].slice(LOG_TAIL_MARK.length)) : exited[3];
    return t("service.error.exited", { pid: exited[1], log: exited[2] }) + rest;
  }
  const port = /^端口 (\d+) 已被占用，无法启动后端服务。\n可能原因：上次关闭后端口尚未释放、或有其他程序占用该端口。\n请稍后重试，或检查是否有其他程序占用端口 \1。$/.exec(error);
  if (port) return t("service.error.portBusy", { port: port[1] });
  const missing =
    /^后端可执行文件不存在: ([^\n]*)\n已检查路径:\n {2}- bundled: ([^\n]*)\n {2}- venv: ([^\n]*)\n请尝试: 1\) 重新安装桌面端 {2}2\) 运行 quickstart\.sh 创建 venv$/.exec(error);
  if (missing) return t("service.error.missing", { path: missing[1], bundled: missing[2], venv: missing[3] });
  const fixed = new Map<string, MessageKey>([
    ["另一个启动操作正在进行中，请稍候", "service.error.busy"],
    ["数据目录正在迁移，请等待迁移完成后再启动服务", "service.error.moving"],
    ["数据目录正在清理，请等待清理完成后再启动服务", "service.error.cleaning"],
  ]);
  const key = fixed.get(error);
  return key ? t(key) : error;
}

async function postShutdown(ctx: Ctx, base: string): Promise<void> {
  try {
    await requestText(ctx.platform, `${base}/api/shutdown`, { method: "POST", timeoutMs: 2000 });
    await sleep(ctx.platform.timers, 1000);
  } catch {
    /* not running, or not answering: the program stops it */
  }
}

async function connected(ctx: Ctx): Promise<void> {
  notify(ctx, "success", (t) => t("service.connected"));
  await refreshStatus(ctx, true);
  checkEndpointsOnConnect(ctx);
  compareVersions(ctx);
}

// A start whose wait for the HTTP API a reload of the page cut off: the
// page that follows waits on (the window's session keeps it meanwhile).
const START_KEY = "tallowick.serviceStart";

export function startFailed(ctx: Ctx, e: unknown): void {
  const error = errorText(e);
  notify(ctx, "error", (t) => startErrorText(error, t));
}

// The start proper: the command, then the wait for its HTTP API. `sending`
// runs as the command goes to the program, in the same turn.
async function launch(ctx: Ctx, workspaceId: string, sending?: () => void): Promise<void> {
  await starting(ctx, async (handle) => {
    let pid: number | null;
    try {
      sending?.();
      pid = (await ctx.platform.invoke("tallowick_service_start", { venvDir: venvDir(ctx.store.get()), workspaceId })).pid;
    } catch (e) {
      startFailed(ctx, e);
      return;
    }
    await untilStarted(ctx, workspaceId, pid, handle);
  });
}

async function starting(ctx: Ctx, work: (handle: BusyHandle) => Promise<void>): Promise<void> {
  ctx.store.set({ starting: true });
  try {
    await busy(ctx, (t) => t("service.starting"), work);
  } finally {
    ctx.store.set({ starting: false });
  }
}

// The workspace of a start that a reload cut off, as the page that asked
// chose it. The answer can come before the page that takes the start up has
// learnt the workspaces: the program is asked then.
async function cutOffStartWorkspace(ctx: Ctx): Promise<string | null> {
  const known = startWorkspace(ctx);
  if (known !== null) return known;
  const current = await ctx.platform.invoke("get_current_workspace_id").catch(() => null);
  if (current !== null) return current;
  const workspaces = await ctx.platform.invoke("list_workspaces").catch(() => null);
  return workspaces?.[0]?.id ?? null;
}

// The start that a reload cut off, taken up: `pid` null while the program
// still had to answer, which it did to the page that went.
export async function startTakenUp(ctx: Ctx, answer: Promise<{ ok: boolean; pid: number | null; error?: unknown }>): Promise<void> {
  await starting(ctx, async (handle) => {
    const started = await answer;
    const workspaceId = started.ok ? await cutOffStartWorkspace(ctx) : null;
    if (!started.ok) startFailed(ctx, started.error);
    else if (workspaceId !== null) await untilStarted(ctx, workspaceId, started.pid, handle);
  });
}

// The start cut off by the last reload, if any: its workspace and pid.
export function cutOffStart(ctx: Ctx): { workspaceId: string; pid: number | null } | null {
  const text = ctx.platform.session.get(START_KEY);
  ctx.platform.session.remove(START_KEY);
  try {
    const kept = text === null ? null : (JSON.parse(text) as { workspaceId?: unknown; pid?: unknown });
    if (kept && typeof kept.workspaceId === "string") {
      return { workspaceId: kept.workspaceId, pid: typeof kept.pid === "number" ? kept.pid : null };
    }
  } catch {
    // Not ours to read.
  }
  return null;
}

export async function waitTakenUp(ctx: Ctx, workspaceId: string, pid: number | null): Promise<void> {
  await starting(ctx, (handle) => untilStarted(ctx, workspaceId, pid, handle));
}

// The wait for the HTTP API of the server the program started.
async function untilStarted(ctx: Ctx, workspaceId: string, pid: number | null, handle: BusyHandle): Promise<void> {
  ctx.platform.session.set(START_KEY, JSON.stringify({ workspaceId, pid }));
  try {
    await untilAnswering(ctx, workspaceId, pid, handle);
  } finally {
    ctx.platform.session.remove(START_KEY);
  }
}

async function untilAnswering(ctx: Ctx, workspaceId: string, pid: number | null, handle: BusyHandle): Promise<void> {
  const { platform, store } = ctx;
  // A server that ends before it answers is not waited for.
  const ended = () => serverEnded(ctx, workspaceId);
  let wait = await pollUntilUp(ctx, LOCAL_API, START_POLL_MS, START_PROBE_TIMEOUT_MS, START_WINDOW_MS, ended);
  let status = await platform.invoke("tallowick_service_status", { workspaceId }).catch(() => null);
  if (wait === "timedOut" && status?.running) {
    handle.setText((t) => t("service.stillStarting"));
    wait = await pollUntilUp(ctx, LOCAL_API, START_POLL_MS, START_PROBE_TIMEOUT_MS, START_WINDOW_MS, ended);
    if (wait === "timedOut") {
      notify(ctx, "error", (t) => t("service.startFailed") + t("service.httpUnreachable"));
      return;
    }
    status = await platform.invoke("tallowick_service_status", { workspaceId }).catch(() => status);
  }
  if (wait === "ended") {
    store.set({ service: status, statusKnown: true });
    notify(ctx, "error", await endedText(ctx, workspaceId, pid));
    return;
  }
  const up = wait === "up";
  if (!up || !status?.running) {
    store.set({ service: status, statusKnown: true });
    notify(ctx, "error", (t) => t("service.startFailed"));
    return;
  }
  const health = await probeHealth(platform, LOCAL_API, START_PROBE_TIMEOUT_MS);
  store.set({
    mode: "local",
    apiBase: LOCAL_API,
    serverRunning: true,
    serverWorkspace: workspaceId,
    statusKnown: true,
    service: status,
    backendVersion: healthVersion(health) ?? store.get().backendVersion,
  });
  await connected(ctx);
}

// The start button: a server that already answers on the local port opens
// the conflict dialog instead of a second start.
export async function startService(ctx: Ctx): Promise<void> {
  const ws = startWorkspace(ctx);
  if (ws === null) {
    notify(ctx, "error", (t) => t("service.noWorkspace"));
    return;
  }
  const health = await probeHealth(ctx.platform, LOCAL_API, 2000);
  if (health && health.status === "ok") {
    ctx.store.set({ conflict: { pid: healthPid(health), version: healthVersion(health) ?? "" } });
    return;
  }
  await launch(ctx, ws);
}

export function cancelConflict(ctx: Ctx): void {
  ctx.store.set({ conflict: null });
}

export async function connectExisting(ctx: Ctx): Promise<void> {
  const conflict = ctx.store.get().conflict;
  ctx.store.set({
    conflict: null,
    mode: "local",
    apiBase: LOCAL_API,
    serverRunning: true,
    // The user chose this server for the chosen workspace, whoever started it.
    serverWorkspace: null,
    statusKnown: true,
    backendVersion: conflict?.version || ctx.store.get().backendVersion,
  });
  await connected(ctx);
}

export async function stopAndRestart(ctx: Ctx): Promise<void> {
  ctx.store.set({ conflict: null });
  const ws = startWorkspace(ctx);
  if (ws === null) return;
  const base = ctx.store.get().apiBase;
  await restartServiceFrom(ctx, ws, { kind: "conflict", step: "stop", workspaceId: ws, local: true, base, pid: null });
}

// The stop steps without their notice.
async function stopSteps(ctx: Ctx, workspaceId: string | null, base = ctx.store.get().apiBase): Promise<void> {
  const { platform, store } = ctx;
  await postShutdown(ctx, base);
  if (workspaceId !== null) {
    const stopped = await platform
      .invoke("tallowick_service_stop", { workspaceId })
      .catch(() => null);
    if (stopped) store.set({ service: stopped });
  }
}

// The status panel's stop, kept in the window's session until it has ended:
// a reload before then leaves the page that follows to end it and say so.
export async function stopService(ctx: Ctx): Promise<void> {
  const ws = startWorkspace(ctx);
  await stopFrom(ctx, { kind: "stop", step: "stop", workspaceId: ws, local: true, base: ctx.store.get().apiBase, pid: null });
}

// The stop kept as `kept`; a page that takes it up has it wait for `before`,
// what the program still does of the earlier page's stop.
export async function stopFrom(ctx: Ctx, kept: KeptRestart, before: Promise<unknown>[] = []): Promise<void> {
  ctx.platform.session.set(RESTART_KEY, JSON.stringify(kept));
  try {
    await stopping(ctx, kept.workspaceId, kept.base, before);
  } finally {
    ctx.platform.session.remove(RESTART_KEY);
  }
}

// The stop under its notice; what the program still does of an earlier
// page's stop (`before`) ends first.
async function stopping(ctx: Ctx, ws: string | null, base: string, before: Promise<unknown>[] = []): Promise<void> {
  const { platform, store } = ctx;
  await busy(ctx, (t) => t("service.stopping"), async () => {
    await Promise.all(before);
    await stopSteps(ctx, ws, base);
    await sleep(platform.timers, 300);
    const still = await probeHealth(platform, base, 1500);
    if (still !== null) notify(ctx, "error", (t) => t("service.stillRunning"));
    const status =
      ws !== null ? await platform.invoke("tallowick_service_status", { workspaceId: ws }).catch(() => null) : null;
    store.set((s) => ({
      service: status ?? s.service,
      serverRunning: still !== null,
      serverWorkspace: still !== null ? s.serverWorkspace : null,
      statusKnown: true,
      backendVersion: still !== null ? s.backendVersion : null,
      ...(still === null ? unreachable(s.env) : {}),
    }));
    if (still === null) notify(ctx, "success", (t) => t("service.stopped"));
  });
}

export async function restartService(ctx: Ctx): Promise<void> {
  const ws = startWorkspace(ctx);
  if (ws === null) {
    notify(ctx, "error", (t) => t("service.noWorkspace"));
    return;
  }
  const base = ctx.store.get().apiBase;
  await restartServiceFrom(ctx, ws, { kind: "restart", step: "stop", workspaceId: ws, local: true, base, pid: null });
}

// The status panel's restart and the conflict dialog's stop and restart: the
// stop, kept in the window's session until the start goes to the program (a
// reload before then leaves the page that follows to carry the restart on;
// the start, once sent, it takes up as any start), then the start. A page
// that takes the restart up has it wait for `before`, what the program still
// does of the earlier page's stop.
export async function restartServiceFrom(ctx: Ctx, ws: string, kept: KeptRestart, before: Promise<unknown>[] = []): Promise<void> {
  const { platform } = ctx;
  platform.session.set(RESTART_KEY, JSON.stringify(kept));
  if (kept.kind === "conflict") {
    await stopping(ctx, ws, kept.base, before);
    await waitUntilDown(ctx, LOCAL_API);
  } else {
    await busy(ctx, (t) => t("service.restarting"), async () => {
      await Promise.all(before);
      await stopSteps(ctx, ws, kept.base);
      await waitUntilDown(ctx, kept.base);
    });
  }
  await launch(ctx, ws, () => platform.session.remove(RESTART_KEY));
}

export async function stopAllProcesses(ctx: Ctx): Promise<void> {
  await busy(ctx, (t) => t("service.stoppingAll"), async () => {
    try {
      const pids = await ctx.platform.invoke("tallowick_stop_all_processes");
      notify(ctx, "success", (t) => (pids.length === 1 ? t("service.stoppedOne") : t("service.stoppedAll", { n: pids.length })));
    } catch (e) {
      notify(ctx, "error", errorText(e));
    }
    await refreshStatus(ctx, true);
  });
}

// A restart that a reload of the page cut off: the page that follows
// carries it on from its last step (the window's session keeps the step
// meanwhile), waits for what the program still did for the page that went,
// and says how the restart ended. A restart to apply settings does so behind
// its overlay.
const RESTART_KEY = "tallowick.restartToApply";

type RestartStep = "check" | "stop" | "start" | "wait";
// What asked for the restart: saved settings, the status panel's restart
// button, or the conflict dialog's stop and restart; or, with no restart
// after it, the status panel's stop.
type RestartKind = "apply" | "restart" | "conflict" | "stop";
export interface KeptRestart {
  kind: RestartKind;
  step: RestartStep;
  workspaceId: string | null;
  // Whether the program restarts the server, or a server asks itself to.
  local: boolean;
  base: string;
  pid: number | null;
}

// A run of the first-run wizard that a reload cut off starts the server
// itself once it is taken up: a start, restart or stop of the server that the
// same reload cut off is not carried on beside it, nor by a page long after.
export function dropCutOffServerWork(ctx: Ctx): void {
  ctx.platform.session.remove(START_KEY);
  ctx.platform.session.remove(RESTART_KEY);
}

// The restart cut off by the last reload, if any. It stays kept until the
// page that takes it up keeps its next step or ends it: that page too can be
// reloaded before then.
export function cutOffRestart(ctx: Ctx): KeptRestart | null {
  const text = ctx.platform.session.get(RESTART_KEY);
  if (text === null) return null;
  try {
    const kept = JSON.parse(text) as Partial<KeptRestart> | null;
    if (kept && ["check", "stop", "start", "wait"].includes(kept.step as string) && typeof kept.base === "string") {
      return {
        kind: kept.kind === "restart" || kept.kind === "conflict" || kept.kind === "stop" ? kept.kind : "apply",
        step: kept.step as RestartStep,
        workspaceId: typeof kept.workspaceId === "string" ? kept.workspaceId : null,
        local: kept.local === true,
        base: kept.base,
        pid: typeof kept.pid === "number" ? kept.pid : null,
      };
    }
  } catch {
    // Not ours to read.
  }
  ctx.platform.session.remove(RESTART_KEY);
  return null;
}

function showOverlay(ctx: Ctx, text: string, phase: "busy" | "done" | "failed" = "busy"): void {
  ctx.store.set({ overlay: { text, phase } });
}

// The overlay of a restart to apply settings taken up, shown at once; the
// restart goes on once what the program did for the page that went has
// ended: its start of the server gives the restart its pid.
export async function restartTakenUp(
  ctx: Ctx,
  kept: KeptRestart,
  before: Promise<unknown>[],
  start: Promise<EarlierAnswer> | null,
): Promise<void> {
  showOverlay(ctx, ctx.t(kept.step === "wait" ? "apply.waiting" : "apply.restarting"));
  await Promise.all(before);
  await restartFrom(ctx, kept.step === "start" && start === null ? { ...kept, step: "wait" } : kept, start);
}

// After settings that need a restart were saved: restart the server (or ask
// a remote one to restart itself) behind an overlay with its phases.
export async function restartToApply(ctx: Ctx): Promise<void> {
  const s = ctx.store.get();
  const ws = s.currentWorkspaceId;
  await restartFrom(ctx, {
    kind: "apply",
    step: "check",
    workspaceId: ws,
    local: s.mode === "local" && ctx.platform.desktop && ws !== null,
    base: s.mode === "local" ? LOCAL_API : s.apiBase,
    pid: null,
  });
}

async function restartFrom(ctx: Ctx, kept: KeptRestart, start: Promise<EarlierAnswer> | null = null): Promise<void> {
  const { platform, store, t } = ctx;
  const show = (text: string, phase: "busy" | "done" | "failed" = "busy") => showOverlay(ctx, text, phase);
  const keep = (step: RestartStep, pid: number | null = null) =>
    platform.session.set(RESTART_KEY, JSON.stringify({ ...kept, step, pid }));
  // The restart's end is known: a page that follows has nothing to carry on.
  const ends = (afterMs: number) => {
    platform.session.remove(RESTART_KEY);
    return sleep(platform.timers, afterMs).then(() => store.set({ overlay: null }));
  };
  const { workspaceId: ws, local, base } = kept;
  const from = ["check", "stop", "start", "wait"].indexOf(kept.step);
  let pid = kept.pid;
  if (from <= 0) {
    show(t("apply.restarting"));
    keep("check");
    if (platform.desktop && ws !== null) {
      await platform.invoke("tallowick_ensure_channel_deps", { venvDir: venvDir(store.get()), workspaceId: ws }).catch(() => {});
    }
    // A server of the workspace that the program runs is restarted even when
    // it is too busy to answer in time, as on a loaded machine.
    if ((await probeHealth(platform, base, 2000)) === null && !(local && ws !== null && (await runs(ctx, ws)))) {
      show(t("apply.notRunning"), "done");
      await ends(2000);
      return;
    }
  }
  if (from <= 1) {
    show(t("apply.restarting"));
    keep("stop");
    if (local && ws !== null) {
      await stopSteps(ctx, ws);
      await waitUntilDown(ctx, base);
    } else {
      // A request that a reload cut off is not sent again.
      if (from === 0) {
        try {
          await requestText(platform, `${base}/api/config/restart`, { method: "POST", timeoutMs: 3000 });
        } catch {
          /* the wait below tells */
        }
      }
      await waitUntilDown(ctx, base);
    }
  }
  if (from <= 2 && local && ws !== null) {
    show(t("apply.restarting"));
    keep("start");
    try {
      if (start !== null) {
        const answer = await start;
        if (!answer.ok) throw answer.error;
        pid = typeof (answer.value as { pid?: unknown } | null)?.pid === "number" ? (answer.value as { pid: number }).pid : null;
      } else {
        pid = (await platform.invoke("tallowick_service_start", { venvDir: venvDir(store.get()), workspaceId: ws })).pid;
      }
    } catch (e) {
      const error = errorText(e);
      show(`${t("apply.failed")}: ${startErrorText(error, t)}`, "failed");
      // The overlay goes after a moment; the program's reason stays readable.
      notify(ctx, "error", (tr) => startErrorText(error, tr));
      await ends(2500);
      return;
    }
  }
  show(t("apply.waiting"));
  keep("wait", pid);
  const ended = local && ws !== null ? () => serverEnded(ctx, ws) : undefined;
  const wait = await pollUntilUp(ctx, base, 1000, 2000, platform.desktop ? 60000 : 30000, ended);
  if (wait === "ended" && ws !== null) {
    platform.session.remove(RESTART_KEY);
    const reason = await endedText(ctx, ws, pid);
    show(`${t("apply.failed")}: ${reason(t)}`, "failed");
    notify(ctx, "error", reason);
    await ends(2500);
    return;
  }
  if (wait !== "up") {
    show(t("apply.failed"), "failed");
    await ends(2500);
    return;
  }
  show(t("apply.done"), "done");
  store.set((cur) => ({ serverRunning: true, serverWorkspace: local ? ws : cur.serverWorkspace }));
  platform.session.remove(RESTART_KEY);
  await refreshStatus(ctx, true);
  await ends(1200);
}
