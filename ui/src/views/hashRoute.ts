// The current view address (the part after "#/"), kept in step with the page.
import { useSyncExternalStore } from "react";
import { routeOf, type Route } from "../flows/routes";

const subscribe = (listener: () => void) => {
  window.addEventListener("hashchange", listener);
  return () => window.removeEventListener("hashchange", listener);
};

export function useRoute(): Route | null {
  return useSyncExternalStore(subscribe, () => routeOf(window.location.hash));
}

export function navigate(route: Route): void {
  window.location.hash = `#/${route}`;
}

// After a factory reset: the page loads anew, into the wizard.
export function afterReset(): void {
  navigate("wizard");
  window.location.reload();
}
