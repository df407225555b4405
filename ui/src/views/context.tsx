// The desktop flows as the views reach them.
import { createContext, useContext, useEffect, useState, useSyncExternalStore } from "react";
import type { Desktop } from "../flows/desktop";
import type { DesktopState } from "../flows/state";
import { focusFirst, focusLost, keyboardPress } from "../ui/focus";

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

// Work on the server pressed from the keyboard takes the focus from the
// button pressed: it is disabled while the work runs, or goes (the status
// panel's banner, the top bar's start once the server runs). Once the work is
// done the focus is on that button again, else on the control that `instead`
// selects (the one that now stands in its place), and not left nowhere. A
// press of the mouse leaves the focus as it was. Gives the press's handler.
export function useFocusAfterServiceWork() {
  const working = useDesktopState((s) => s.busy !== null || s.starting);
  const [pressed, setPressed] = useState<{ button: HTMLElement; instead: string } | null>(null);
  useEffect(() => {
    if (pressed === null || working) return;
    setPressed(null);
    if (!focusLost()) return;
    const { button, instead } = pressed;
    focusFirst([button, document.querySelector(instead)]);
  }, [pressed, working]);
  return (work: () => Promise<unknown>, instead: string) => () => {
    const button = keyboardPress();
    void work().finally(() => button && setPressed({ button, instead }));
  };
}
