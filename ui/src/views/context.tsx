// The desktop flows as the views reach them.
import { createContext, useContext, useSyncExternalStore } from "react";
import type { Desktop } from "../flows/desktop";
import type { DesktopState } from "../flows/state";

export const DesktopContext = createContext<Desktop | null>(null);

export function useDesktop(): Desktop {
  const desktop = useContext(DesktopContext);
  if (!desktop) throw new Error("no desktop context");
  return desktop;
}

// The part of the state a view reads; it renders again when that changes.
export function useDesktopState<T>(select: (s: DesktopState) => T): T {
  const { store } = useDesktop();
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}

export function useT() {
  const desktop = useDesktop();
  useDesktopState((s) => s.language);
  return desktop.ctx.t;
}
