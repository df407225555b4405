// Connecting the interface to a server elsewhere, and back to the local one.
import { probeHealth } from "./http";
import { notify } from "./notices";
import { API_BASE_KEY, LOCAL_API, type Ctx } from "./state";
import { refreshStatus } from "./status";
import { compareVersions } from "./versions";
import { healthVersion } from "./http";

// The dialog's address field: the current API base without its scheme.
export function addressField(apiBase: string): string {
  return apiBase.replace(/^[a-z]+:\/\//i, "");
}

export function normaliseAddress(address: string): string {
  const trimmed = address.trim().replace(/\/+$/, "");
  return /^http/i.test(trimmed) ? trimmed : `http://${trimmed}`;
}

// True when the server answered and the interface now talks to it.
export async function connectRemote(ctx: Ctx, address: string): Promise<boolean> {
  const base = normaliseAddress(address);
  const health = await probeHealth(ctx.platform, base, 5000);
  if (!health || health.status !== "ok") {
    notify(ctx, "error", ctx.t("remote.failed"));
    return false;
  }
  ctx.platform.storage.set(API_BASE_KEY, base);
  ctx.store.set({ mode: "remote", apiBase: base, serverRunning: true, statusKnown: true, backendVersion: healthVersion(health) });
  notify(ctx, "success", ctx.t("service.connected"));
  compareVersions(ctx);
  await refreshStatus(ctx);
  return true;
}

export async function disconnectRemote(ctx: Ctx): Promise<void> {
  ctx.platform.storage.remove(API_BASE_KEY);
  ctx.store.set({ mode: "local", apiBase: LOCAL_API, serverRunning: false, backendVersion: null, mismatch: null });
  notify(ctx, "info", ctx.t("remote.disconnected"));
  await refreshStatus(ctx);
}
