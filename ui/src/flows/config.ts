// The workspace's configuration, server first: the running server answers
// for its workspace; without it the program reads and writes the files.
import { isRecord } from "./answers";
import { requestJson } from "./http";
import { errorText } from "./errors";
import type { Platform } from "../platform";
import { otherServerWorkspace, serverBase, type Ctx, type Endpoint, type EndpointsConfig } from "./state";

const SERVER_TIMEOUT_MS = 5000;
export const ENDPOINTS_PATH = "data/llm_endpoints.json";
export const ENV_PATH = ".env";

export function parseEnv(text: string): Record<string, string> {
  // Without a prototype, keys such as "constructor" or "__proto__" are read
  // as the file's own.
  const env: Record<string, string> = Object.create(null);
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line || line.startsWith("#")) continue;
    const eq = line.indexOf("=");
    if (eq < 0) continue;
    const key = line.slice(0, eq).trim();
    if (key && !(key in env)) env[key] = line.slice(eq + 1).trim();
  }
  return env;
}

export function normaliseEndpoints(raw: unknown): EndpointsConfig {
  const value = isRecord(raw) ? raw : {};
  const list = (v: unknown) => (Array.isArray(v) ? v.filter((e) => e && typeof e === "object") : []);
  return {
    ...value,
    endpoints: list(value.endpoints),
    compiler_endpoints: list(value.compiler_endpoints),
    stt_endpoints: list(value.stt_endpoints),
    settings: value.settings && typeof value.settings === "object" ? (value.settings as Record<string, unknown>) : {},
  } as EndpointsConfig;
}

async function serverFirst<T>(ctx: Ctx, path: string, kind: "read" | "write", server: () => Promise<T>,
                              local: (workspaceId: string) => Promise<T>): Promise<T> {
  // A server on the local address that runs another workspace answers for
  // that workspace's files, not the chosen one's.
  if (otherServerWorkspace(ctx.store.get()) === null) {
    try {
      return await server();
    } catch (e) {
      ctx.log.info("config", `server ${kind} of ${path} failed, using the local file`, errorText(e));
    }
  }
  const ws = ctx.store.get().currentWorkspaceId;
  if (!ctx.platform.desktop || ws === null) {
    throw new Error(ctx.t(kind === "read" ? "config.readFailed" : "config.writeFailed", { path }));
  }
  return local(ws);
}

const get = <T>(ctx: Ctx, path: string) =>
  requestJson<T>(ctx.platform, `${serverBase(ctx.store.get())}${path}`, { timeoutMs: SERVER_TIMEOUT_MS });

const post = <T>(ctx: Ctx, path: string, body: unknown) =>
  requestJson<T>(ctx.platform, `${serverBase(ctx.store.get())}${path}`, {
    method: "POST",
    body,
    timeoutMs: SERVER_TIMEOUT_MS,
  });

export function readEnv(ctx: Ctx): Promise<Record<string, string>> {
  return serverFirst(
    ctx,
    ENV_PATH,
    "read",
    async () => (await get<{ env: Record<string, string> }>(ctx, "/api/config/env")).env ?? {},
    async (ws) => parseEnv(await ctx.platform.invoke("workspace_read_file", { workspaceId: ws, relativePath: ENV_PATH })),
  );
}

// Sets the keys; an empty value removes its key.
export function writeEnv(ctx: Ctx, entries: Record<string, string>): Promise<void> {
  return serverFirst(
    ctx,
    ENV_PATH,
    "write",
    async () => {
      await post(ctx, "/api/config/env", { entries });
    },
    async (ws) => {
      await ctx.platform.invoke("workspace_update_env", {
        workspaceId: ws,
        entries: Object.entries(entries).map(([key, value]) => ({ key, value })),
      });
    },
  );
}

async function readEndpointsFile(ctx: Ctx, ws: string): Promise<EndpointsConfig> {
  const text = await ctx.platform.invoke("workspace_read_file", { workspaceId: ws, relativePath: ENDPOINTS_PATH });
  return normaliseEndpoints(JSON.parse(text));
}

export function readEndpoints(ctx: Ctx): Promise<EndpointsConfig> {
  return serverFirst(
    ctx,
    ENDPOINTS_PATH,
    "read",
    async () => normaliseEndpoints(await get(ctx, "/api/config/endpoints")),
    (ws) => readEndpointsFile(ctx, ws),
  );
}

// Puts endpoints into the workspace's file as the server's save-endpoint
// does: each one replaces the endpoint of its name in its list or is added
// at the end, and the file's other endpoints, lists and settings stay. A
// workspace without the file (or with one that is not a JSON object) gets
// one with the given lists and empty settings.
export async function saveEndpointsToFile(
  platform: Platform,
  workspaceId: string,
  lists: Partial<Record<"endpoints" | "compiler_endpoints" | "stt_endpoints", Endpoint[]>>,
): Promise<void> {
  let current: Record<string, unknown> = {};
  try {
    const text = await platform.invoke("workspace_read_file", { workspaceId, relativePath: ENDPOINTS_PATH });
    const parsed: unknown = JSON.parse(text);
    if (isRecord(parsed)) current = parsed;
  } catch {
    // No file yet, or none that can be read as JSON: it is written anew.
  }
  const next: Record<string, unknown> = { ...current };
  for (const [list, entered] of Object.entries(lists)) {
    const merged = Array.isArray(current[list]) ? [...(current[list] as unknown[])] : [];
    for (const endpoint of entered ?? []) {
      const at = merged.findIndex((e) => e !== null && typeof e === "object" && (e as Endpoint).name === endpoint.name);
      if (at >= 0) merged[at] = endpoint;
      else merged.push(endpoint);
    }
    next[list] = merged;
  }
  const settings = current.settings;
  next.settings = isRecord(settings) ? settings : {};
  await platform.invoke("workspace_write_file", {
    workspaceId,
    relativePath: ENDPOINTS_PATH,
    content: JSON.stringify(next, null, 2),
  });
}

// Replaces the three endpoint lists; the file's other members stay.
export function writeEndpoints(ctx: Ctx, config: EndpointsConfig): Promise<void> {
  const lists = {
    endpoints: config.endpoints,
    compiler_endpoints: config.compiler_endpoints,
    stt_endpoints: config.stt_endpoints,
  };
  return serverFirst(
    ctx,
    ENDPOINTS_PATH,
    "write",
    async () => {
      await post(ctx, "/api/config/endpoints", lists);
    },
    async (ws) => {
      let current: EndpointsConfig;
      try {
        current = await readEndpointsFile(ctx, ws);
      } catch {
        current = normaliseEndpoints({});
      }
      await ctx.platform.invoke("workspace_write_file", {
        workspaceId: ws,
        relativePath: ENDPOINTS_PATH,
        content: JSON.stringify({ ...current, ...lists }, null, 2) + "\n",
      });
    },
  );
}

// Which endpoint keys are set: from the server, else from the endpoints and
// the environment values at hand.
export function keyPresence(config: EndpointsConfig, env: Record<string, string>): Record<string, boolean> {
  const out: Record<string, boolean> = {};
  for (const e of [...config.endpoints, ...config.compiler_endpoints, ...config.stt_endpoints]) {
    out[e.name] = Boolean(e.api_key_env && env[e.api_key_env]);
  }
  return out;
}
