// The desktop flows put together over one platform: the state, the
// heartbeat and every action the views call.
import { LANGUAGE_KEY, translator, type Language } from "../i18n";
import type { Platform } from "../platform";
import { createFrontendLog } from "./frontendLog";
import { Heartbeat } from "./heartbeat";
import { dismiss, inLanguage, notify, type NoticeText } from "./notices";
import { errorText } from "./errors";
import { cancelSignIn, connectRemote, disconnectRemote, signIn } from "./remote";
import { isOpenableLink } from "./routes";
import * as service from "./service";
import { createSignIns, withSignIns } from "./signIn";
import { initialState, serverBase, type Ctx, type DesktopState } from "./state";
import { checkEndpoints, refreshStatus } from "./status";
import { listenToProgram, loadMachine, openWizard, startDesktop } from "./startup";
import { createStore } from "./store";
import { setAutoUpdate, setLaunchAtLogin } from "./switches";
import { dismissUpdate, installUpdate, relaunch } from "./updater";
import { createWorkspace, switchWorkspace } from "./workspaces";

export type Desktop = ReturnType<typeof createDesktop>;

export function createDesktop(world: Platform, language: Language, hooks: { onResumed?: () => void } = {}) {
  const signIns = createSignIns();
  const platform = withSignIns(world, signIns);
  const store = createStore<DesktopState>(initialState(platform, language));
  const log = createFrontendLog(platform, () => serverBase(store.get()));
  const t: Ctx["t"] = (key, params) => translator(store.get().language)(key, params);
  const ctx: Ctx = { platform, store, t, log, signIns };
  const heartbeat = new Heartbeat(ctx, hooks);

  const openExternal = async (url: string) => {
    if (!isOpenableLink(url)) return;
    try {
      await platform.invoke("open_external_url", { url });
    } catch (e) {
      notify(ctx, "error", errorText(e));
    }
  };

  return {
    ctx,
    store,
    heartbeat,
    // `afterReset` starts the page anew once a factory reset has ended.
    start: (showStatus: () => void, afterReset: () => void) => {
      void listenToProgram(ctx, showStatus);
      // Loaded apart: its flows are not needed for the first view.
      void import("./earlierWork").then((m) => m.takeUpEarlierWork(ctx, afterReset));
      return startDesktop(ctx, heartbeat);
    },
    openWizard: () => openWizard(ctx),
    setLanguage: (next: Language) => {
      platform.storage.set(LANGUAGE_KEY, next);
      store.set((s) => ({ language: next, ...inLanguage(s, next) }));
    },
    refresh: async () => {
      await loadMachine(ctx);
      await refreshStatus(ctx, true);
    },
    startService: () => service.startService(ctx),
    stopService: () => service.stopService(ctx),
    restartService: () => service.restartService(ctx),
    stopAllProcesses: () => service.stopAllProcesses(ctx),
    restartToApply: () => service.restartToApply(ctx),
    cancelConflict: () => service.cancelConflict(ctx),
    connectExisting: () => service.connectExisting(ctx),
    stopAndRestart: () => service.stopAndRestart(ctx),
    checkEndpoints: (name?: string) => checkEndpoints(ctx, name),
    switchWorkspace: (id: string) => switchWorkspace(ctx, id),
    createWorkspace: (id: string, name: string) => createWorkspace(ctx, id, name),
    connectRemote: (address: string) => connectRemote(ctx, address),
    disconnectRemote: () => disconnectRemote(ctx),
    signIn: (password: string) => signIn(ctx, password),
    cancelSignIn: () => cancelSignIn(ctx),
    setAutoUpdate: (on: boolean) => setAutoUpdate(ctx, on),
    setLaunchAtLogin: (on: boolean) => setLaunchAtLogin(ctx, on),
    installUpdate: () => installUpdate(ctx),
    dismissUpdate: () => dismissUpdate(ctx),
    relaunch: () => relaunch(ctx),
    dismissNotice: (id: number) => dismiss(ctx, id),
    notify: (kind: "info" | "success" | "error", text: NoticeText) => notify(ctx, kind, text),
    openExternal,
    openFolder: async (path: string) => {
      try {
        await platform.invoke("open_file_with_default", { path });
      } catch (e) {
        notify(ctx, "error", errorText(e));
      }
    },
  };
}
