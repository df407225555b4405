// The status refresh: switches, the server's reach, configuration, skills,
// channels and the process facts, server first with the program's fallbacks.
import { channelsOf, keysOf, skillsOf, texts } from "./answers";
import { keyPresence, normaliseEndpoints, readEnv, ENDPOINTS_PATH, parseEnv, ENV_PATH } from "./config";
import { probeHealth, requestJson } from "./http";
import { notify } from "./notices";
import { errorText } from "./errors";
import { offlineChannels } from "./channels";
import {
  runsHere,
  serverBase,
  venvDir,
  type Ctx,
  type DesktopState,
  type EndpointHealth,
  type EndpointsConfig,
  type Skill,
} from "./state";

const HEALTH_TIMEOUT_MS = 5000;
const CHANNELS_TIMEOUT_MS = 5000;
const CHECK_TIMEOUT_MS = 60000;

const quietly = <T>(p: Promise<T>): Promise<T | null> => p.catch(() => null);

function serverGet<T>(ctx: Ctx, path: string, timeoutMs = HEALTH_TIMEOUT_MS): Promise<T> {
  return requestJson<T>(ctx.platform, `${serverBase(ctx.store.get())}${path}`, { timeoutMs });
}

async function localSkills(ctx: Ctx, ws: string): Promise<Skill[]> {
  const text = await ctx.platform.invoke("tallowick_list_skills", {
    venvDir: venvDir(ctx.store.get()),
    workspaceId: ws,
  });
  const parsed: unknown = JSON.parse(text);
  return skillsOf(Array.isArray(parsed) ? parsed : (parsed as { skills?: unknown } | null)?.skills);
}

// Whether skills can be installed and removed here: the server's bridge
// runs from this machine's Python environment against the current
// workspace's folder, so not for a remote server's workspace.
export type SkillsWhy = "ok" | "remote" | "noWorkspace";
export function skillsEditable(s: DesktopState): SkillsWhy {
  if (s.mode === "remote") return "remote";
  return s.currentWorkspaceId !== null && venvDir(s) !== "" ? "ok" : "noWorkspace";
}

function bridgeTarget(ctx: Ctx): { venvDir: string; workspaceId: string } {
  const s = ctx.store.get();
  if (s.currentWorkspaceId === null) throw new Error("no current workspace");
  return { venvDir: venvDir(s), workspaceId: s.currentWorkspaceId };
}

// Installs the skill at `url` into the current workspace by the server's
// bridge (the server's API has no route for it) and lists the skills anew.
// Answers the skill's name as the bridge gives it, else the URL.
export async function installSkill(ctx: Ctx, url: string): Promise<string> {
  const text = await ctx.platform.invoke("tallowick_install_skill", { ...bridgeTarget(ctx), url });
  let name = url;
  try {
    const answer = JSON.parse(text) as { name?: unknown } | null;
    if (typeof answer?.name === "string" && answer.name) name = answer.name;
  } catch {
    /* the bridge said something else: the URL names it */
  }
  await refreshStatus(ctx);
  return name;
}

// Removes the skill's folder from the current workspace by the server's
// bridge and lists the skills anew.
export async function uninstallSkill(ctx: Ctx, skillName: string): Promise<void> {
  await ctx.platform.invoke("tallowick_uninstall_skill", { ...bridgeTarget(ctx), skillName });
  await refreshStatus(ctx);
}

async function localEndpoints(ctx: Ctx, ws: string): Promise<EndpointsConfig> {
  const text = await ctx.platform.invoke("workspace_read_file", { workspaceId: ws, relativePath: ENDPOINTS_PATH });
  return normaliseEndpoints(JSON.parse(text));
}

// The endpoint list from the server, else its model list, else the file.
async function reachableEndpoints(ctx: Ctx, ws: string | null): Promise<EndpointsConfig | null> {
  try {
    return normaliseEndpoints(await serverGet(ctx, "/api/config/endpoints"));
  } catch {
    /* next source */
  }
  try {
    const answer = await serverGet<{ models?: { name: string; model?: string; provider?: string }[] }>(ctx, "/api/models");
    const models = Array.isArray(answer?.models) ? answer.models : [];
    return normaliseEndpoints({ endpoints: models.map((m) => ({ name: m.name, model: m.model, provider: m.provider })) });
  } catch {
    /* next source */
  }
  return ws !== null && ctx.platform.desktop ? quietly(localEndpoints(ctx, ws)) : null;
}

// While no server answers: what was learnt through one (the channels'
// state, the endpoints' health) is not shown as if it still held; the
// channels the workspace's keys configure show as not connected.
export function unreachable(env: Record<string, string>): Pick<DesktopState, "endpointHealth" | "channels"> {
  return { endpointHealth: {}, channels: offlineChannels(env) };
}

// The refresh of each store that began last. An earlier refresh that ends
// after it (its answers came later, as on a loaded machine) found an older
// state of things, and leaves the store to the later one.
const latestRefresh = new WeakMap<Ctx["store"], number>();
let refreshes = 0;

export async function refreshStatus(ctx: Ctx, force = false): Promise<void> {
  const { platform, store } = ctx;
  const refresh = ++refreshes;
  latestRefresh.set(store, refresh);
  const superseded = () => latestRefresh.get(store) !== refresh;
  const [autostart, autoUpdate] = await Promise.all([
    quietly(platform.invoke("autostart_is_enabled")),
    quietly(platform.invoke("get_auto_update")),
  ]);
  if (superseded()) return;
  store.set({ autostart, autoUpdate });

  const s = store.get();
  const ws = s.currentWorkspaceId;
  const local = s.mode === "local" && platform.desktop;
  let answers = false;
  if (force || s.serverRunning || s.mode === "remote") {
    answers = (await probeHealth(platform, s.apiBase, HEALTH_TIMEOUT_MS)) !== null;
  }
  // The server that answers is another workspace's: this one's state comes
  // from its files, as for a server that does not answer.
  const other = local && s.serverWorkspace !== null && s.serverWorkspace !== ws;

  if (answers && !other) {
    const [env, endpoints, status, skills, service, channels, views] = await Promise.all([
      quietly(readEnv(ctx)),
      reachableEndpoints(ctx, ws),
      quietly(serverGet<{ endpoints?: unknown }>(ctx, "/api/config/endpoint-status")),
      serverGet<{ skills?: unknown }>(ctx, "/api/skills")
        .then((a) => skillsOf(a?.skills))
        .catch(() => (ws !== null && platform.desktop ? quietly(localSkills(ctx, ws)) : null)),
      local && ws !== null ? quietly(platform.invoke("tallowick_service_status", { workspaceId: ws })) : null,
      quietly(serverGet<{ channels?: unknown }>(ctx, "/api/im/channels", CHANNELS_TIMEOUT_MS)),
      quietly(serverGet<{ disabled_views?: unknown }>(ctx, "/api/config/disabled-views")),
    ]);
    const keys = Array.isArray(status?.endpoints) ? keysOf(status.endpoints) : null;
    if (superseded()) return;
    store.set((cur) => ({
      statusKnown: true,
      serverRunning: true,
      // The program names this workspace's server as running: the one that answers.
      serverWorkspace: service?.running ? ws : cur.serverWorkspace,
      env: env ?? cur.env,
      endpoints: endpoints ?? cur.endpoints,
      keyPresent: keys ?? (endpoints ? keyPresence(endpoints, env ?? cur.env) : cur.keyPresent),
      skills: skills ?? cur.skills,
      channels: Array.isArray(channels?.channels) ? channelsOf(channels.channels) : cur.channels,
      disabledViews: Array.isArray(views?.disabled_views) ? texts(views.disabled_views) : cur.disabledViews,
      service: service ? { ...service, running: true } : cur.service,
      processes: [],
    }));
    return;
  }

  if (superseded()) return;
  if (ws === null) {
    store.set({ ...unreachable(s.env), statusKnown: true, serverRunning: answers || (local && s.serverRunning) });
    return;
  }
  if (!platform.desktop) {
    store.set({ ...unreachable(s.env), statusKnown: true, serverRunning: false });
    return;
  }
  const [envText, endpoints, skills, service, processes] = await Promise.all([
    quietly(platform.invoke("workspace_read_file", { workspaceId: ws, relativePath: ENV_PATH })),
    quietly(localEndpoints(ctx, ws)),
    quietly(localSkills(ctx, ws)),
    local ? quietly(platform.invoke("tallowick_service_status", { workspaceId: ws })) : null,
    local ? quietly(platform.invoke("tallowick_list_processes")) : null,
  ]);
  const env = envText !== null ? parseEnv(envText) : null;
  if (superseded()) return;
  store.set((cur) => ({
    statusKnown: true,
    env: env ?? cur.env,
    endpoints: endpoints ?? cur.endpoints,
    keyPresent: endpoints ? keyPresence(endpoints, env ?? cur.env) : cur.keyPresent,
    skills: skills ?? cur.skills,
    ...unreachable(env ?? cur.env),
    service: local ? service ?? cur.service : cur.service,
    serverRunning: answers || (local && Boolean(service?.running)),
    serverWorkspace: answers ? cur.serverWorkspace : service?.running ? ws : null,
    processes: processes ?? cur.processes,
  }));
}

interface CheckResult {
  name: string;
  status: string;
  latency_ms?: number | null;
  error?: string | null;
}

// The check made unasked once a server answers: none when it is no longer
// the one here (stopped meanwhile, or never up after the first-run wizard),
// where only a check the user asked for says that it needs a server.
export function checkEndpointsOnConnect(ctx: Ctx): void {
  if (runsHere(ctx.store.get())) void checkEndpoints(ctx);
}

// Health of every chat endpoint, or of the one named.
export async function checkEndpoints(ctx: Ctx, name?: string): Promise<void> {
  const s = ctx.store.get();
  if (!runsHere(s)) {
    notify(ctx, "error", (t) => t("endpoints.needServer"));
    return;
  }
  const names = name ? [name] : (s.endpoints?.endpoints ?? []).map((e) => e.name);
  const mark = (patch: Record<string, EndpointHealth>) =>
    ctx.store.set((cur) => ({ endpointHealth: { ...cur.endpointHealth, ...patch } }));
  mark(Object.fromEntries(names.map((n) => [n, { status: "checking" } as EndpointHealth])));
  try {
    const answer = await requestJson<{ results?: CheckResult[] }>(ctx.platform, `${serverBase(s)}/api/health/check`, {
      method: "POST",
      body: name ? { endpoint_name: name } : {},
      timeoutMs: CHECK_TIMEOUT_MS,
    });
    const results: Record<string, EndpointHealth> = {};
    for (const r of answer?.results ?? []) {
      results[r.name] = {
        status: r.status === "healthy" ? "healthy" : "unhealthy",
        latencyMs: r.latency_ms ?? null,
        error: r.error ?? null,
      };
    }
    mark(results);
  } catch (e) {
    mark(Object.fromEntries(names.map((n) => [n, { status: "unhealthy", error: errorText(e) } as EndpointHealth])));
    notify(ctx, "error", errorText(e));
  }
}
