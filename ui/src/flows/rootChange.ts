// A change of the data folder, kept for the window's session while the
// program makes it: the answer names only the folder now in use, so a page
// that takes the change up after a reload learns from here which button
// asked for it and with what, and says its end as that button's page would
// have (the wizard's own choice of folder in the wizard, a failed return to
// the default folder as such rather than as a failed move).
import type { Platform } from "../platform";

const ROOT_CHANGE_KEY = "tallowick.rootChange";

export interface RootChange {
  // The first-run wizard's choice of folder, or the settings' move.
  by: "wizard" | "settings";
  // The folder asked for; null to return to the default one.
  path: string | null;
  migrate: boolean;
}

export function keepRootChange(platform: Platform, change: RootChange): void {
  platform.session.set(ROOT_CHANGE_KEY, JSON.stringify(change));
}

export function endRootChange(platform: Platform): void {
  platform.session.remove(ROOT_CHANGE_KEY);
}

// The change that a reload cut off, if any. It stays kept until the page
// that takes it up has its answer: that page too can be reloaded first.
export function cutOffRootChange(platform: Platform): RootChange | null {
  const text = platform.session.get(ROOT_CHANGE_KEY);
  if (text === null) return null;
  try {
    const kept = JSON.parse(text) as Partial<RootChange> | null;
    if (kept && (kept.by === "wizard" || kept.by === "settings") && (typeof kept.path === "string" || kept.path === null)) {
      return { by: kept.by, path: kept.path, migrate: kept.migrate === true };
    }
  } catch {
    // Not ours to read.
  }
  endRootChange(platform);
  return null;
}
