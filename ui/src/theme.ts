// The light and dark themes: the preference "light", "dark" or "system"
// under "tallowick-theme-pref"; the entry page applies it before any script.
import type { KeyValueStorage } from "./platform";

export type ThemePref = "light" | "dark" | "system";
export const THEME_KEY = "tallowick-theme-pref";

const media = () => window.matchMedia?.("(prefers-color-scheme: dark)");

export function themePref(storage: KeyValueStorage): ThemePref {
  const v = storage.get(THEME_KEY);
  return v === "light" || v === "dark" ? v : "system";
}

export function applyTheme(pref: ThemePref): void {
  const theme = pref === "system" ? (media()?.matches ? "dark" : "light") : pref;
  document.documentElement.setAttribute("data-theme", theme);
}

// Follows the system while the preference is "system".
export function followSystemTheme(storage: KeyValueStorage): () => void {
  const m = media();
  if (!m) return () => {};
  const onChange = () => {
    if (themePref(storage) === "system") applyTheme("system");
  };
  m.addEventListener("change", onChange);
  return () => m.removeEventListener("change", onChange);
}
