// The desktop's start: first-run decision, what is known of the machine,
// the server's state (waiting for the program's automatic start), and the
// program's events.
import { readEndpoints } from "./config";
import type { Heartbeat } from "./heartbeat";
import { healthVersion, probeHealth } from "./http";
import { errorText } from "./errors";
import { dismiss, notify } from "./notices";
import { serverEnded } from "./service";
import { LOCAL_API, venvDir, type Ctx } from "./state";
import { checkEndpointsOnConnect, refreshStatus } from "./status";
import { checkForUpdate } from "./updater";
import { compareVersions } from "./versions";
import { cutOffRootChange } from "./rootChange";
import { interruptedRun } from "./wizardRun";
import { sleep } from "../platform";

const PROBE_TIMEOUT_MS = 3000;
const AUTO_START_PASSES = 90;
const AUTO_START_PASS_MS = 2000;
const PASSES_AFTER_FINISH = 30;
const AUTO_START_GRACE_MS = 10000;

// The machine facts every view needs: platform, workspaces, current one. A
// list that cannot be had (a workspace's folder that is a file now) is said:
// the window would show no workspace at all, not even the current one.
export async function loadMachine(ctx: Ctx): Promise<void> {
  const p = ctx.platform;
  const [info, workspaces, current] = await Promise.all([
    p.invoke("get_platform_info").catch(() => null),
    p.invoke("list_workspaces").catch((e) => {
      const error = errorText(e);
      notify(ctx, "error", (t) => t("workspace.listFailed", { error }));
      return null;
    }),
    p.invoke("get_current_workspace_id").catch(() => null),
  ]);
  ctx.store.set((s) => ({
    platformInfo: info ?? s.platformInfo,
    workspaces: workspaces ?? s.workspaces,
    currentWorkspaceId: current ?? null,
  }));
}

// Whether the current workspace's server is known not to run.
async function noServerRuns(ctx: Ctx): Promise<boolean> {
  const workspaceId = ctx.store.get().currentWorkspaceId;
  return workspaceId !== null && serverEnded(ctx, workspaceId);
}

// Waits for the program's automatic start: up to 90 passes of 2 s, each a
// probe; while the program has not reported the start as finished, each
// pass asks it again (an error counts as finished); after that, at most 30
// more passes, while the server it started still runs: one that failed to
// start or has ended is not waited for.
export async function waitForAutoStart(ctx: Ctx): Promise<boolean> {
  const { platform } = ctx;
  let finished = false;
  let afterFinish = 0;
  for (let pass = 0; pass < AUTO_START_PASSES; pass++) {
    await sleep(platform.timers, AUTO_START_PASS_MS);
    if ((await probeHealth(platform, LOCAL_API, PROBE_TIMEOUT_MS)) !== null) return true;
    if (!finished) {
      finished = !(await platform.invoke("is_backend_auto_starting").catch(() => false));
      if (finished && (await noServerRuns(ctx))) return false;
    } else if (++afterFinish >= PASSES_AFTER_FINISH || (await noServerRuns(ctx))) {
      return false;
    }
  }
  return false;
}

async function whenServerAnswers(ctx: Ctx): Promise<void> {
  await refreshStatus(ctx, true);
  checkEndpointsOnConnect(ctx);
  await sleep(ctx.platform.timers, 500);
  compareVersions(ctx);
}

// Steps 3 to 6 of the start, after the first view is chosen.
async function learnState(ctx: Ctx, heartbeat: Heartbeat): Promise<void> {
  const { platform, store } = ctx;
  await Promise.all([
    platform
      .invoke("plugin:app|version")
      .then((v) => store.set({ desktopVersion: v }))
      .catch(() => {}),
    loadMachine(ctx).then(() =>
      Promise.all([
        platform
          .invoke("tallowick_version", { venvDir: venvDir(store.get()) })
          .then((v) => store.set({ serverPackageVersion: v }))
          .catch(() => {}),
        readEndpoints(ctx)
          .then((endpoints) => store.set({ endpoints }))
          .catch(() => {}),
      ]),
    ),
  ]);

  const health = await probeHealth(platform, LOCAL_API, PROBE_TIMEOUT_MS);
  if (health) {
    store.set({
      mode: "local",
      apiBase: LOCAL_API,
      serverRunning: true,
      statusKnown: true,
      backendVersion: healthVersion(health),
    });
    await whenServerAnswers(ctx);
  } else if (await platform.invoke("is_backend_auto_starting").catch(() => false)) {
    const id = notify(ctx, "busy", (t) => t("startup.autoStarting"), true);
    store.set({ starting: true });
    const up = await waitForAutoStart(ctx);
    dismiss(ctx, id);
    store.set({ starting: false });
    if (up) {
      heartbeat.grace(AUTO_START_GRACE_MS);
      const h = await probeHealth(platform, LOCAL_API, PROBE_TIMEOUT_MS);
      store.set({ mode: "local", apiBase: LOCAL_API, serverRunning: true, statusKnown: true, backendVersion: healthVersion(h) });
      notify(ctx, "success", (t) => t("startup.autoStarted"));
      await whenServerAnswers(ctx);
    } else {
      store.set({ serverRunning: false, statusKnown: true });
      notify(ctx, "error", (t) => t("startup.autoStartFailed"));
      await refreshStatus(ctx);
    }
  } else {
    store.set({ serverRunning: false });
    await refreshStatus(ctx);
  }

  const s = store.get();
  if (s.desktopVersion !== null && s.autoUpdate !== false) void checkForUpdate(ctx);
}

// The desktop start. The first view is the wizard on a first run, the main
// views otherwise; the rest runs once in the background.
export async function startDesktop(ctx: Ctx, heartbeat: Heartbeat): Promise<void> {
  const { platform, store } = ctx;
  store.set({ autostart: await platform.invoke("autostart_is_enabled").catch(() => null) });
  const firstRun = await platform.invoke("is_first_run").catch(() => false);
  if (store.get().screen === "loading") {
    const wizardWork = interruptedRun(platform) !== null || cutOffRootChange(platform)?.by === "wizard";
    store.set({ screen: firstRun || wizardWork ? "wizard" : "main" });
  }
  heartbeat.start();
  await learnState(ctx, heartbeat);
}

export function openWizard(ctx: Ctx): void {
  ctx.store.set({ screen: "wizard" });
}

// The program's events: the launch mode, the tray's "open status" and a
// failed quit. Answers the function that stops listening.
export async function listenToProgram(ctx: Ctx, showStatus: () => void): Promise<() => void> {
  const p = ctx.platform;
  const offs = await Promise.all([
    p.listen<string>("app-launch-mode", (mode) => {
      if (mode === "first-run") openWizard(ctx);
    }),
    p.listen("open_status", () => {
      showStatus();
      void refreshStatus(ctx, true);
    }),
    p.listen<{ message?: unknown } | null>("quit_failed", (payload) => {
      showStatus();
      const message = payload && typeof payload.message === "string" && payload.message ? payload.message : null;
      notify(ctx, "error", message ?? ((t) => t("events.quitFailed")));
      void refreshStatus(ctx, true);
    }),
  ]);
  return () => offs.forEach((off) => off());
}
