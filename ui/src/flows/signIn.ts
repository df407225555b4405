// Signing in to a server that demands it. Such a server answers its
// /api/health with 401 while no valid token is presented; POST
// /api/auth/login with {"password": ...} answers {"token": ...}, or 401 for a
// wrong password. The token then goes with every request of the interface to
// that server as "Authorization: Bearer <token>", and on its event stream as
// "?token=". A token is a secret: it is kept in this page's memory only (a
// new start asks again), never stored and never written to a log.
import type { Platform } from "../platform";
import { requestJson } from "./http";

export const LOGIN_PATH = "/api/auth/login";
const LOGIN_TIMEOUT_MS = 10000;

// The tokens of the servers signed in to, by origin.
export interface SignIns {
  tokenFor(url: string): string | null;
  remember(base: string, token: string): void;
  forget(base: string): void;
}

function originOf(url: string): string | null {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

export function createSignIns(): SignIns {
  const tokens = new Map<string, string>();
  return {
    tokenFor: (url) => tokens.get(originOf(url) ?? "") ?? null,
    remember: (base, token) => {
      const origin = originOf(base);
      if (origin !== null) tokens.set(origin, token);
    },
    forget: (base) => void tokens.delete(originOf(base) ?? ""),
  };
}

// The platform whose requests to a signed-in server carry its token.
export function withSignIns(platform: Platform, signIns: SignIns): Platform {
  return {
    get desktop() {
      return platform.desktop;
    },
    invoke: platform.invoke.bind(platform) as Platform["invoke"],
    channel: platform.channel.bind(platform),
    listen: platform.listen.bind(platform),
    fetch: (url, init) => {
      const token = signIns.tokenFor(url);
      if (token === null) return platform.fetch(url, init);
      const headers = new Headers(init?.headers);
      headers.set("Authorization", `Bearer ${token}`);
      return platform.fetch(url, { ...init, headers });
    },
    timers: platform.timers,
    storage: platform.storage,
    session: platform.session,
  };
}

// The token the server at `base` gives for `password`; an HttpError with
// status 401 when it refuses the password.
export async function requestToken(platform: Platform, base: string, password: string): Promise<string> {
  const answer = await requestJson<{ token?: unknown } | null>(platform, `${base}${LOGIN_PATH}`, {
    method: "POST",
    body: { password },
    timeoutMs: LOGIN_TIMEOUT_MS,
  });
  if (!answer || typeof answer.token !== "string" || answer.token === "") throw new Error("the server answered no token");
  return answer.token;
}
