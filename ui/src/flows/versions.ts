// Whether the server's version and the desktop's differ enough to say so.
import type { Ctx } from "./state";

export const UPGRADE_COMMAND = "pip install --upgrade tallowick";

const bare = (v: string) => v.trim().replace(/^v/, "");

// The pair to show in the banner, or null: an empty or development backend
// version, or an unknown desktop version, is not compared.
export function versionMismatch(backend: string | null, desktop: string | null): { backend: string; desktop: string } | null {
  if (backend === null || desktop === null) return null;
  const b = bare(backend);
  const d = bare(desktop);
  if (b === "" || b === "0.0.0-dev" || d === "") return null;
  return b === d ? null : { backend: b, desktop: d };
}

export function compareVersions(ctx: Ctx): void {
  const s = ctx.store.get();
  ctx.store.set({ mismatch: versionMismatch(s.backendVersion, s.desktopVersion) });
}
