// Updates of the program through the framework's updater: the check, the
// notice, the download with its progress, and the relaunch.
import { notify } from "./notices";
import { errorText } from "./errors";
import type { DownloadEvent, Update } from "../framework/commands";
import type { Ctx } from "./state";

export const DISMISSED_KEY = "tallowick_release_dismissed";

// Asks the updater; a failing check shows nothing.
export async function checkForUpdate(ctx: Ctx): Promise<void> {
  let update: Update | null;
  try {
    update = await ctx.platform.invoke("plugin:updater|check");
  } catch (e) {
    ctx.log.info("updater", "update check failed", errorText(e));
    return;
  }
  if (!update || !update.version) return;
  if (ctx.platform.storage.get(DISMISSED_KEY) === update.version) return;
  ctx.store.set({
    update: {
      phase: "available",
      version: update.version,
      current: update.currentVersion || ctx.store.get().desktopVersion || "",
      percent: 0,
    },
  });
}

export function dismissUpdate(ctx: Ctx): void {
  const update = ctx.store.get().update;
  if (update) ctx.platform.storage.set(DISMISSED_KEY, update.version);
  ctx.store.set({ update: null });
}

export async function installUpdate(ctx: Ctx): Promise<void> {
  const start = ctx.store.get().update;
  if (!start) return;
  const set = (patch: Partial<typeof start>) =>
    ctx.store.set((s) => (s.update ? { update: { ...s.update, ...patch } } : {}));
  set({ phase: "downloading", percent: 0, error: undefined });
  let total = 0;
  let received = 0;
  const channel = ctx.platform.channel<DownloadEvent>((message) => {
    if (message.event === "Started") total = message.data.contentLength ?? 0;
    else if (message.event === "Progress") {
      received += message.data.chunkLength;
      if (total > 0) set({ percent: Math.min(100, Math.floor((received / total) * 100)) });
    } else if (message.event === "Finished") set({ phase: "installing", percent: 100 });
  });
  try {
    if (!channel) throw new Error("updates are installed by the desktop program only");
    await ctx.platform.invoke("plugin:updater|download_and_install", { onEvent: channel });
    set({ phase: "ready", percent: 100 });
  } catch (e) {
    set({ phase: "failed", error: errorText(e) });
  }
}

export async function relaunch(ctx: Ctx): Promise<void> {
  try {
    await ctx.platform.invoke("plugin:process|restart");
  } catch {
    notify(ctx, "error", (t) => t("update.relaunchFailed"));
  }
}
