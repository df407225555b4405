// Connecting the interface to a server elsewhere (signing in first when it
// demands it), and back to the local one.
import { errorText } from "./errors";
import { HttpError, healthVersion, parseHealth, requestText, type Health } from "./http";
import { notify } from "./notices";
import { requestToken } from "./signIn";
import { API_BASE_KEY, LOCAL_API, type Ctx, type SignInPage } from "./state";
import { refreshStatus, unreachable } from "./status";
import { compareVersions } from "./versions";

const CONNECT_TIMEOUT_MS = 5000;

// The dialog's address field: the current API base without its scheme.
export function addressField(apiBase: string): string {
  return apiBase.replace(/^[a-z]+:\/\//i, "");
}

export function normaliseAddress(address: string): string {
  const trimmed = address.trim().replace(/\/+$/, "");
  return /^http/i.test(trimmed) ? trimmed : `http://${trimmed}`;
}

// The health of the server at `base`; "sign-in" when it demands one first;
// null when it does not answer with success.
async function remoteHealth(ctx: Ctx, base: string): Promise<Health | "sign-in" | null> {
  try {
    return parseHealth(await requestText(ctx.platform, `${base}/api/health`, { timeoutMs: CONNECT_TIMEOUT_MS }));
  } catch (e) {
    return e instanceof HttpError && e.status === 401 ? "sign-in" : null;
  }
}

const isUp = (health: Health | "sign-in" | null): health is Health => health !== null && health !== "sign-in" && health.status === "ok";

async function connected(ctx: Ctx, base: string, health: Health): Promise<void> {
  ctx.platform.storage.set(API_BASE_KEY, base);
  ctx.store.set({ mode: "remote", apiBase: base, serverRunning: true, serverWorkspace: null, statusKnown: true, backendVersion: healthVersion(health) });
  notify(ctx, "success", (t) => t("service.connected"));
  compareVersions(ctx);
  await refreshStatus(ctx);
}

// True when the dialog is done: the interface talks to the server now, or
// the server's sign-in page shows.
export async function connectRemote(ctx: Ctx, address: string): Promise<boolean> {
  const base = normaliseAddress(address);
  const health = await remoteHealth(ctx, base);
  if (health === "sign-in") {
    ctx.store.set({ signIn: { base, busy: false, error: null } });
    return true;
  }
  if (!isUp(health)) {
    notify(ctx, "error", (t) => t("remote.failed"));
    return false;
  }
  await connected(ctx, base, health);
  return true;
}

// The sign-in page's button: a token for the password, then the connection
// as above; a refusal stays on the page with its error.
export async function signIn(ctx: Ctx, password: string): Promise<void> {
  const page = ctx.store.get().signIn;
  if (!page || page.busy) return;
  const stay = (error: SignInPage["error"]) => ctx.store.set({ signIn: { ...page, busy: false, error } });
  ctx.store.set({ signIn: { ...page, busy: true, error: null } });
  try {
    ctx.signIns.remember(page.base, await requestToken(ctx.platform, page.base, password));
  } catch (e) {
    stay(e instanceof HttpError && e.status === 401 ? { key: "signIn.wrong" } : { key: "signIn.failed", params: { error: errorText(e) } });
    return;
  }
  const health = await remoteHealth(ctx, page.base);
  if (!isUp(health)) {
    ctx.signIns.forget(page.base);
    stay({ key: "remote.failed" });
    return;
  }
  ctx.store.set({ signIn: null });
  await connected(ctx, page.base, health);
}

export function cancelSignIn(ctx: Ctx): void {
  ctx.store.set({ signIn: null });
}

export async function disconnectRemote(ctx: Ctx): Promise<void> {
  ctx.signIns.forget(ctx.store.get().apiBase);
  ctx.platform.storage.remove(API_BASE_KEY);
  ctx.store.set((s) => ({ mode: "local", apiBase: LOCAL_API, serverRunning: false, serverWorkspace: null, backendVersion: null, mismatch: null, ...unreachable(s.env) }));
  notify(ctx, "info", (t) => t("remote.disconnected"));
  await refreshStatus(ctx);
}
