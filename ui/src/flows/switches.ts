// The status panel's two switches.
import { notify } from "./notices";
import { errorText } from "./errors";
import type { Ctx } from "./state";

// Switching automatic updates off also drops a pending update notice.
export async function setAutoUpdate(ctx: Ctx, enabled: boolean): Promise<void> {
  try {
    await ctx.platform.invoke("set_auto_update", { enabled });
    ctx.store.set((s) => ({ autoUpdate: enabled, update: enabled ? s.update : null }));
  } catch (e) {
    notify(ctx, "error", errorText(e));
  }
}

export async function setLaunchAtLogin(ctx: Ctx, enabled: boolean): Promise<void> {
  try {
    await ctx.platform.invoke("autostart_set_enabled", { enabled });
    ctx.store.set({ autostart: enabled });
  } catch (e) {
    notify(ctx, "error", errorText(e));
  }
}
