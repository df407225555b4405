// Switching the current workspace and creating one from the top bar.
import { busy, notify } from "./notices";
import { errorText } from "./errors";
import type { Ctx } from "./state";
import { loadMachine } from "./startup";

export async function switchWorkspace(ctx: Ctx, id: string): Promise<void> {
  const { platform, store, t } = ctx;
  const wasRunning = store.get().serverRunning;
  await busy(ctx, t("workspace.switching"), async () => {
    try {
      await platform.invoke("set_current_workspace", { id });
    } catch (e) {
      notify(ctx, "error", errorText(e));
      return;
    }
    await loadMachine(ctx);
    // The old workspace's values must not show under the new one.
    store.set({ env: {}, endpoints: null, keyPresent: {}, endpointHealth: {}, skills: [], channels: [] });
    // The running server is left in its workspace: say so.
    notify(ctx, "success", t(wasRunning ? "workspace.switchedWhileRunning" : "workspace.switched", { id }));
  });
}

export async function createWorkspace(ctx: Ctx, id: string, name: string): Promise<boolean> {
  try {
    const item = await ctx.platform.invoke("create_workspace", { id, name, setCurrent: true });
    await loadMachine(ctx);
    ctx.store.set({ env: {}, endpoints: null, keyPresent: {}, endpointHealth: {}, skills: [], channels: [] });
    notify(ctx, "success", ctx.t("workspace.created", { label: `${item.name} (${item.id})` }));
    return true;
  } catch (e) {
    notify(ctx, "error", errorText(e));
    return false;
  }
}

// The workspace to set up: the current one, else the first listed, else a
// new "default" made current.
export async function ensureWorkspace(ctx: Ctx): Promise<string> {
  const p = ctx.platform;
  const list = await p.invoke("list_workspaces");
  const current = list.find((w) => w.isCurrent) ?? list[0];
  if (current) return current.id;
  await p.invoke("create_workspace", { id: "default", name: "默认工作区", setCurrent: true });
  await p.invoke("set_current_workspace", { id: "default" });
  return "default";
}
