// The settings steps of the desktop: LLM endpoints and messaging channels.
// Values are workspace keys and files, saved server first; a restart of
// the server applies them.
import { providersOf } from "./answers";
import { readEndpoints, readEnv, writeEndpoints, writeEnv } from "./config";
import { requestJson } from "./http";
import { notify } from "./notices";
import { errorText } from "./errors";
import { restartToApply } from "./service";
import { serverBase, venvDir, type Ctx, type Endpoint, type EndpointsConfig } from "./state";

export interface Provider {
  slug: string;
  name: string;
  api_type?: string;
  base_url?: string;
}

export const ENDPOINT_LISTS = ["endpoints", "compiler_endpoints", "stt_endpoints"] as const;
export type EndpointList = (typeof ENDPOINT_LISTS)[number];

// The providers the server knows, else those of the server's bridge.
export async function loadProviders(ctx: Ctx): Promise<Provider[]> {
  try {
    const answer = await requestJson<{ providers?: unknown }>(
      ctx.platform,
      `${serverBase(ctx.store.get())}/api/config/providers`,
      { timeoutMs: 5000 },
    );
    if (Array.isArray(answer?.providers)) return providersOf(answer.providers);
  } catch {
    /* the bridge knows them too */
  }
  if (!ctx.platform.desktop) return [];
  try {
    const text = await ctx.platform.invoke("tallowick_list_providers", { venvDir: venvDir(ctx.store.get()) });
    return providersOf(JSON.parse(text));
  } catch {
    return [];
  }
}

// The models a provider offers for an endpoint, by the server's bridge: the
// server's API lists the configured endpoints' models, not a provider's. The
// key goes to the bridge in its environment, never on its command line.
export async function listModels(ctx: Ctx, endpoint: Endpoint, apiKey: string): Promise<string[]> {
  const text = await ctx.platform.invoke("tallowick_list_models", {
    venvDir: venvDir(ctx.store.get()),
    apiType: endpoint.api_type || "openai",
    baseUrl: (endpoint.base_url ?? "").trim(),
    providerSlug: endpoint.provider || null,
    apiKey,
  });
  return modelIds(JSON.parse(text));
}

// The ids of a model list: plain names, or records with an id (else a name
// or model), each once.
export function modelIds(answer: unknown): string[] {
  const list = Array.isArray(answer) ? answer : (answer as { models?: unknown } | null)?.models;
  if (!Array.isArray(list)) return [];
  const ids = list.map((m) => {
    if (typeof m === "string") return m;
    const record = (m ?? {}) as Record<string, unknown>;
    return [record.id, record.name, record.model].find((v): v is string => typeof v === "string" && v !== "");
  });
  return [...new Set(ids.filter((id): id is string => Boolean(id)))];
}

export async function loadLlmSettings(ctx: Ctx): Promise<{ config: EndpointsConfig; env: Record<string, string> }> {
  const [config, env] = await Promise.all([readEndpoints(ctx), readEnv(ctx).catch(() => ({}))]);
  return { config, env };
}

// The first fault of the lists: an endpoint without a name, or two alike.
export function endpointFault(ctx: Ctx, config: EndpointsConfig): string | null {
  for (const list of ENDPOINT_LISTS) {
    const seen = new Set<string>();
    for (const e of config[list]) {
      const name = (e.name ?? "").trim();
      if (!name) return ctx.t("llm.nameRequired");
      if (seen.has(name)) return ctx.t("llm.nameDuplicate", { name });
      seen.add(name);
    }
  }
  return null;
}

function cleaned(e: Endpoint): Endpoint {
  const out: Endpoint = { ...e, name: e.name.trim() };
  for (const k of ["provider", "api_type", "base_url", "model", "api_key_env"] as const) {
    const v = out[k];
    if (typeof v === "string") out[k] = v.trim();
  }
  return out;
}

// Saves the lists and the typed keys (only those typed), then restarts the
// server to apply them. False when nothing was saved.
export async function saveLlmSettings(ctx: Ctx, config: EndpointsConfig, keys: Record<string, string>): Promise<boolean> {
  const fault = endpointFault(ctx, config);
  if (fault) {
    notify(ctx, "error", fault);
    return false;
  }
  const lists = Object.fromEntries(ENDPOINT_LISTS.map((l) => [l, config[l].map(cleaned)])) as Pick<EndpointsConfig, EndpointList>;
  const typed = Object.fromEntries(Object.entries(keys).filter(([k, v]) => k.trim() && v.trim()));
  try {
    await writeEndpoints(ctx, { ...config, ...lists });
    if (Object.keys(typed).length > 0) await writeEnv(ctx, typed);
  } catch (e) {
    notify(ctx, "error", errorText(e));
    return false;
  }
  ctx.store.set({ endpoints: { ...config, ...lists } });
  notify(ctx, "success", (t) => t("settings.saved"));
  await restartToApply(ctx);
  return true;
}

// Saves changed workspace keys (an empty value removes its key) and applies them.
export async function saveEnvSettings(ctx: Ctx, changes: Record<string, string>): Promise<boolean> {
  if (Object.keys(changes).length === 0) return true;
  try {
    await writeEnv(ctx, changes);
  } catch (e) {
    notify(ctx, "error", errorText(e));
    return false;
  }
  ctx.store.set((s) => {
    const env = { ...s.env };
    for (const [k, v] of Object.entries(changes)) {
      if (v.trim()) env[k] = v;
      else delete env[k];
    }
    return { env };
  });
  notify(ctx, "success", (t) => t("settings.saved"));
  await restartToApply(ctx);
  return true;
}
