// Where the interface runs: the desktop program's window, the mobile app
// shell, or a plain browser (the assistant server's /web/ console).
export type Host = "desktop" | "mobile" | "browser";

// The local server as the desktop addresses it: its port and its address.
export const LOCAL_PORT = 18900;
export const LOCAL_API = `http://127.0.0.1:${LOCAL_PORT}`;

type HostWindow = Pick<Window, "location"> & {
  __TALLOWICK__?: unknown;
  __TALLOWICK_MOBILE__?: unknown;
};

export function detectHost(w: HostWindow = window): Host {
  if (w.__TALLOWICK__ !== undefined) return "desktop";
  if (w.__TALLOWICK_MOBILE__ !== undefined) return "mobile";
  return "browser";
}

// A page served from this machine needs no sign-in token.
export function isLocalPage(w: HostWindow = window): boolean {
  const host = w.location.hostname;
  return host === "127.0.0.1" || host === "localhost" || host === "::1" || host === "[::1]";
}

// The server address for the desktop and the browser; the mobile shell's is
// chosen from its server list.
export function defaultApiBase(host: Host, w: HostWindow = window): string {
  return host === "browser" ? w.location.origin : LOCAL_API;
}
