// Switching the current workspace and creating one from the top bar.
import { busy, notify } from "./notices";
import { errorText } from "./errors";
import { type Ctx, type DesktopState, workspaceViewCleared } from "./state";
import { loadMachine } from "./startup";

export async function switchWorkspace(ctx: Ctx, id: string): Promise<void> {
  const { platform, store } = ctx;
  const before = store.get();
  await busy(ctx, (t) => t("workspace.switching"), async () => {
    try {
      await platform.invoke("set_current_workspace", { id });
    } catch (e) {
      notify(ctx, "error", errorText(e));
      return;
    }
    await loadMachine(ctx);
    const owner = await chosen(ctx, id, before);
    // The running server is left in its workspace: say so.
    const elsewhere = before.serverRunning && owner !== id;
    notify(ctx, "success", (t) => t(elsewhere ? "workspace.switchedWhileRunning" : "workspace.switched", { id }));
  });
}

export async function createWorkspace(ctx: Ctx, id: string, name: string): Promise<boolean> {
  const before = ctx.store.get();
  try {
    const item = await ctx.platform.invoke("create_workspace", { id, name, setCurrent: true });
    await loadMachine(ctx);
    await chosen(ctx, item.id, before);
    notify(ctx, "success", (t) => t("workspace.created", { label: `${item.name} (${item.id})` }));
    return true;
  } catch (e) {
    notify(ctx, "error", errorText(e));
    return false;
  }
}

// Once `id` is the chosen workspace: the old workspace's values go, the
// service status is the chosen one's, and a server that runs on the local
// address stays the server of the workspace it ran for, unless the program
// names it the chosen one's. Answers that workspace.
async function chosen(ctx: Ctx, id: string, before: DesktopState): Promise<string | null> {
  const local = before.mode === "local" && ctx.platform.desktop;
  const service = local ? await ctx.platform.invoke("tallowick_service_status", { workspaceId: id }).catch(() => null) : null;
  let owner = before.serverWorkspace;
  if (local && before.serverRunning) owner = service?.running ? id : (before.serverWorkspace ?? before.currentWorkspaceId);
  ctx.store.set((s) => ({
    service: local ? service : s.service,
    serverWorkspace: owner,
    ...workspaceViewCleared(),
  }));
  return owner;
}

// The workspace to set up: the current one, else the first listed, else a
// new "default" made current. Its name is stored, so it is the same in
// either language.
export async function ensureWorkspace(ctx: Ctx): Promise<{ id: string; created: boolean }> {
  const p = ctx.platform;
  const list = await p.invoke("list_workspaces");
  const current = list.find((w) => w.isCurrent) ?? list[0];
  if (current) return { id: current.id, created: false };
  await p.invoke("create_workspace", { id: "default", name: "默认工作区", setCurrent: true });
  await p.invoke("set_current_workspace", { id: "default" });
  return { id: "default", created: true };
}
