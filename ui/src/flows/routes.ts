// The views are addressed by the part of the address after "#/".
export const CONSOLE_ROUTES = [
  "chat",
  "im",
  "skills",
  "mcp",
  "scheduler",
  "memory",
  "token-stats",
  "identity",
  "dashboard",
  "org-editor",
  "agent-manager",
  "agent-store",
  "skill-store",
  "docs",
  "security",
] as const;

export const SETTINGS_STEPS = ["llm", "im", "tools", "agent", "advanced"] as const;

export type ConsoleRoute = (typeof CONSOLE_ROUTES)[number];
export type SettingsRoute = `config/${(typeof SETTINGS_STEPS)[number]}`;
export type Route = ConsoleRoute | SettingsRoute | "status" | "wizard";

export const SETTINGS_ROUTES = SETTINGS_STEPS.map((s) => `config/${s}` as SettingsRoute);
const ALL: readonly string[] = [...CONSOLE_ROUTES, ...SETTINGS_ROUTES, "status", "wizard"];

// The route a hash names, or null.
export function routeOf(hash: string): Route | null {
  const name = hash.replace(/^#\/?/, "").split("?")[0].replace(/\/+$/, "");
  return ALL.includes(name) ? (name as Route) : null;
}

export const NAVIGATE_MESSAGE = "tallowick-navigate";

// The hash that a "tallowick-navigate" window message may set: only from
// the page's own origin or the server's, and only a view address.
export function navigationTarget(data: unknown, origin: string, allowed: readonly string[]): string | null {
  if (!allowed.includes(origin)) return null;
  if (!data || typeof data !== "object") return null;
  const { type, hash } = data as { type?: unknown; hash?: unknown };
  if (type !== NAVIGATE_MESSAGE || typeof hash !== "string" || !hash.startsWith("#/")) return null;
  return hash;
}

// Links from server content open outside only when they are web or mail links.
export function isOpenableLink(url: string): boolean {
  try {
    const scheme = new URL(url).protocol;
    return scheme === "http:" || scheme === "https:" || scheme === "mailto:";
  } catch {
    return false;
  }
}
