// Work that a page asked of the program and did not live to see end: the
// page's web process ended, or the page was reloaded, while a backup, a
// restore, a diagnostics bundle, a move of the data folder, a factory reset
// or a start or stop of the server went on in the program, whose answer then had no
// page to go to. The page that follows shows such work as under way and then
// its end, as the page that asked would have.
import { ASK_EVERY_MS, askEarlier, firstAsk } from "./earlierCalls";
import { busy, notify, type NoticeText } from "./notices";
import { errorText } from "./errors";
import { probeHealth } from "./http";
import {
  backupMade,
  bundleMade,
  choiceFailed,
  resetDone,
  resetFailed,
  restored,
  rootMoved,
  rootMoveFailed,
  rootResetFailed,
} from "./maintenance";
import { cutOffRootChange, endRootChange } from "./rootChange";
import {
  cutOffRestart,
  cutOffStart,
  dropCutOffServerWork,
  restartServiceFrom,
  restartTakenUp,
  restartToApply,
  startTakenUp,
  stopFrom,
  waitTakenUp,
} from "./service";
import { setupText } from "./setupNotices";
import { LOCAL_API, type Ctx } from "./state";
import { loadMachine } from "./startup";
import { interruptedRun } from "./wizardRun";
import { sleep } from "../platform";
import type { EarlierAnswer, EarlierCalls } from "../framework/commands";
import type { RootDirInfo } from "../generated/protocol";

const PROBE_TIMEOUT_MS = 3000;

type TakeUp = (ctx: Ctx, answer: Promise<EarlierAnswer>, afterReset: () => void) => Promise<unknown>;

// The work under its busy notice until the program's answer comes.
const underWay =
  (working: NoticeText, done: (ctx: Ctx, value: unknown, afterReset: () => void) => unknown, failed: (ctx: Ctx, e: unknown) => void): TakeUp =>
  (ctx, answer, afterReset) =>
    busy(ctx, working, async () => {
      const a = await answer;
      if (a.ok) await done(ctx, a.value, afterReset);
      else failed(ctx, a.error);
    });

const TAKE_UPS: Record<string, TakeUp> = {
  export_workspace_backup: underWay(
    setupText((t) => t("backup.working")),
    (ctx, value) => backupMade(ctx, value),
    (ctx, e) => notify(ctx, "error", errorText(e)),
  ),
  import_workspace_backup: underWay(setupText((t) => t("backup.working")), restored, choiceFailed),
  export_diagnostic_bundle: underWay(setupText((t) => t("diag.working")), (ctx, path) => bundleMade(ctx, String(path)), choiceFailed),
  factory_reset: underWay(setupText((t) => t("reset.working")), (ctx, answer, afterReset) => resetDone(ctx, String(answer), afterReset), resetFailed),
};

// The first-run wizard takes up its own run, its start of the server and its
// choice of the data folder.
const OUTSIDE_THE_WIZARD: Record<string, TakeUp> = {
  // The busy notice ends with the move; the restart to apply it follows.
  set_custom_root_dir: async (ctx, answer) => {
    const back = cutOffRootChange(ctx.platform)?.path === null;
    const a = await busy(ctx, setupText((t) => t("migrate.working")), () => answer);
    endRootChange(ctx.platform);
    if (!a.ok) {
      (back ? rootResetFailed : rootMoveFailed)(ctx, a.error);
      return;
    }
    rootMoved(ctx, a.value as RootDirInfo);
    await loadMachine(ctx);
    await restartToApply(ctx);
  },
  tallowick_service_start: (ctx, answer) =>
    startTakenUp(
      ctx,
      answer.then((a) => ({
        ok: a.ok,
        pid: a.ok && typeof (a.value as { pid?: unknown } | null)?.pid === "number" ? (a.value as { pid: number }).pid : null,
        error: a.error,
      })),
    ),
};

// Asks the program what the pages before this one left under way, shows it,
// and waits for its answers.
export async function takeUpEarlierWork(ctx: Ctx, afterReset: () => void): Promise<void> {
  const p = ctx.platform;
  if (!p.desktop) return;
  const wizardRuns = interruptedRun(p) !== null;
  // A wizard run taken up starts the server itself.
  if (wizardRuns) dropCutOffServerWork(ctx);
  const takeUps: Record<string, TakeUp> = wizardRuns ? { ...TAKE_UPS } : { ...TAKE_UPS, ...OUTSIDE_THE_WIZARD };
  if (cutOffRootChange(p)?.by === "wizard") delete takeUps.set_custom_root_dir;
  const cutOff = wizardRuns ? null : cutOffStart(ctx);
  // A restart (to apply settings, or the status panel's or the conflict
  // dialog's) or the status panel's stop: what the program still does of its
  // steps is the restart's or the stop's to wait for; the start of the
  // server a restart to apply's own.
  const restart = wizardRuns ? null : cutOffRestart(ctx);
  const beforeRestart: Promise<unknown>[] = [];
  let restartStart: Promise<EarlierAnswer> | null = null;
  if (restart) {
    const before: TakeUp = (_, answer) => {
      beforeRestart.push(answer);
      return answer;
    };
    takeUps.tallowick_ensure_channel_deps = before;
    takeUps.tallowick_service_stop = before;
    if (restart.step === "start") {
      const plainStart = takeUps.tallowick_service_start;
      takeUps.tallowick_service_start = (c, answer, afterReset) => {
        if (restartStart !== null) return plainStart(c, answer, afterReset);
        restartStart = answer;
        return answer;
      };
    }
  }
  const commands = Object.keys(takeUps);

  const waiting = new Map<string, ((answer: EarlierAnswer) => void)[]>();
  const work: Promise<unknown>[] = [];
  const takeUp = (command: string, answer: Promise<EarlierAnswer>) => {
    const t = takeUps[command];
    if (t) work.push(t(ctx, answer, afterReset).catch(() => {}));
  };
  const deliver = (calls: EarlierCalls) => {
    for (const { command, answer } of calls.answered) {
      const waiter = waiting.get(command)?.shift();
      if (waiter) waiter(answer);
      else takeUp(command, Promise.resolve(answer));
    }
  };
  const pending = () => [...waiting.values()].some((list) => list.length > 0);

  let calls = await firstAsk(p, commands);
  const asked = calls !== null;
  // A start whose wait was cut off: waited for on, unless its server
  // answers already, as the start of the page then finds.
  if (cutOff && (await probeHealth(p, LOCAL_API, PROBE_TIMEOUT_MS)) === null) {
    work.push(waitTakenUp(ctx, cutOff.workspaceId, cutOff.pid));
  }
  if (calls) {
    for (const command of calls.running) {
      if (!takeUps[command]) continue;
      takeUp(command, new Promise((resolve) => waiting.set(command, [...(waiting.get(command) ?? []), resolve])));
    }
    deliver(calls);
  }
  if (restart?.kind === "apply") work.push(restartTakenUp(ctx, restart, beforeRestart, restartStart));
  else if (restart?.kind === "stop") work.push(stopFrom(ctx, restart, beforeRestart));
  else if (restart?.workspaceId) work.push(restartServiceFrom(ctx, restart.workspaceId, restart, beforeRestart));
  // Asked again until every answer came, an ask that fails included.
  while (asked && pending()) {
    await sleep(p.timers, ASK_EVERY_MS);
    calls = await askEarlier(p, commands);
    if (calls) deliver(calls);
  }
  await Promise.all(work);
}
