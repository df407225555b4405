// The console's settings that only the server keeps: the agent mode and the
// views it hides.
import { texts } from "./answers";
import { requestJson } from "./http";
import { notify } from "./notices";
import { errorText } from "./errors";
import { serverBase, type Ctx } from "./state";

const url = (ctx: Ctx, path: string) => `${serverBase(ctx.store.get())}${path}`;

export async function loadAgentMode(ctx: Ctx): Promise<boolean | null> {
  try {
    const a = await requestJson<{ multi_agent_enabled?: boolean }>(ctx.platform, url(ctx, "/api/config/agent-mode"), {
      timeoutMs: 5000,
    });
    return Boolean(a?.multi_agent_enabled);
  } catch {
    return null;
  }
}

export async function setAgentMode(ctx: Ctx, enabled: boolean): Promise<boolean> {
  try {
    await requestJson(ctx.platform, url(ctx, "/api/config/agent-mode"), { method: "POST", body: { enabled }, timeoutMs: 5000 });
    return true;
  } catch (e) {
    notify(ctx, "error", errorText(e));
    return false;
  }
}

export async function setDisabledViews(ctx: Ctx, views: string[]): Promise<void> {
  try {
    const a = await requestJson<{ disabled_views?: unknown }>(ctx.platform, url(ctx, "/api/config/disabled-views"), {
      method: "POST",
      body: { views },
      timeoutMs: 5000,
    });
    ctx.store.set({ disabledViews: Array.isArray(a?.disabled_views) ? texts(a.disabled_views) : views });
  } catch (e) {
    notify(ctx, "error", errorText(e));
  }
}
