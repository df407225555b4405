// The lists the views show, as taken from a server's answers: a server
// elsewhere, or a broken one, may answer anything in their place, and a
// view that met a list of something else failed to draw (the side bar, and
// with it every page). What has not the shape asked for is left out.
import type { Bot } from "./bots";
import type { Provider } from "./settings";
import type { ChannelState, Skill } from "./state";

export const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// The objects of a list; none when it is no list.
export const records = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter(isRecord) : []);

export const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((e): e is string => typeof e === "string") : []);

const named = (v: unknown, key: string) => records(v).filter((r) => typeof r[key] === "string" && r[key] !== "");

export function skillsOf(v: unknown): Skill[] {
  return named(v, "name").map((r) => {
    const skill: Skill = { name: r.name as string };
    if (typeof r.description === "string") skill.description = r.description;
    if (typeof r.enabled === "boolean") skill.enabled = r.enabled;
    return skill;
  });
}

export function channelsOf(v: unknown): ChannelState[] {
  return named(v, "id").map((r) => ({
    id: r.id as string,
    name: typeof r.name === "string" ? r.name : (r.id as string),
    configured: Boolean(r.configured),
    enabled: Boolean(r.enabled),
    status: typeof r.status === "string" ? r.status : "",
  }));
}

// Whether each endpoint named in a key-status answer has its key.
export function keysOf(v: unknown): Record<string, boolean> {
  return Object.fromEntries(named(v, "name").map((r) => [r.name as string, Boolean(r.key_present)]));
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

// Bots with a text id, their type and name as texts and their credentials
// as an object; the rest as the server keeps it, since an edited bot goes
// back whole.
export function botsOf(v: unknown): Bot[] {
  return named(v, "id").map((r) => ({
    id: r.id as string,
    type: text(r.type),
    name: text(r.name),
    agent_profile_id: (r.agent_profile_id ?? null) as string | null,
    enabled: Boolean(r.enabled),
    credentials: (isRecord(r.credentials) ? r.credentials : {}) as Record<string, string>,
  }));
}

// Providers with a text slug; a name that is no text is the slug, and the
// type and address they lend a new endpoint are texts or none.
export function providersOf(v: unknown): Provider[] {
  return named(v, "slug").map((r) => {
    const provider: Provider = { slug: r.slug as string, name: typeof r.name === "string" && r.name ? r.name : (r.slug as string) };
    if (typeof r.api_type === "string") provider.api_type = r.api_type;
    if (typeof r.base_url === "string") provider.base_url = r.base_url;
    return provider;
  });
}
