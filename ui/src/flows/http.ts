// HTTP requests of the interface, each with its own time-out. On the
// desktop, requests to the local server travel through the program (the
// fetch override); the flows do not need to know.
import type { Platform } from "../platform";

export interface HttpOptions {
  method?: string;
  body?: unknown; // sent as JSON
  timeoutMs: number;
  headers?: Record<string, string>;
}

export class HttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

function timeoutError(url: string, ms: number): Error {
  return new Error(`request timed out after ${ms} ms: ${url}`);
}

// The answer's body text, or an error: a network failure, the time-out, or
// a status outside 200-299 as "HTTP {status}: {text}" with the body's first
// 200 characters, else the status text.
export async function requestText(platform: Platform, url: string, options: HttpOptions): Promise<string> {
  const controller = new AbortController();
  let timer: ReturnType<Platform["timers"]["setTimeout"]> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = platform.timers.setTimeout(() => {
      controller.abort();
      reject(timeoutError(url, options.timeoutMs));
    }, options.timeoutMs);
  });
  const headers: Record<string, string> = { ...(options.headers ?? {}) };
  let body: string | undefined;
  if (options.body !== undefined) {
    headers["Content-Type"] = "application/json";
    body = JSON.stringify(options.body);
  }
  const work = (async () => {
    const response = await platform.fetch(url, {
      method: options.method ?? "GET",
      headers,
      body,
      signal: controller.signal,
    });
    const text = await response.text();
    if (response.status < 200 || response.status > 299) {
      throw new HttpError(response.status, `HTTP ${response.status}: ${text ? text.slice(0, 200) : response.statusText}`);
    }
    return text;
  })();
  try {
    return await Promise.race([work, expired]);
  } finally {
    platform.timers.clearTimeout(timer!);
    work.catch(() => {}); // settled after the time-out: nobody waits for it
  }
}

// The answer's JSON; null for an empty body.
export async function requestJson<T = unknown>(platform: Platform, url: string, options: HttpOptions): Promise<T> {
  const text = await requestText(platform, url, options);
  return (text ? JSON.parse(text) : null) as T;
}

export interface Health {
  status?: unknown;
  version?: unknown;
  pid?: unknown;
}

// The body of a successful /api/health: any success counts as up, whatever
// its body.
export function parseHealth(text: string): Health {
  try {
    const answer: unknown = JSON.parse(text);
    return answer && typeof answer === "object" ? (answer as Health) : {};
  } catch {
    return {};
  }
}

// The server's /api/health, or null when it does not answer with success.
export async function probeHealth(platform: Platform, base: string, timeoutMs: number): Promise<Health | null> {
  try {
    return parseHealth(await requestText(platform, `${base}/api/health`, { timeoutMs }));
  } catch {
    return null;
  }
}

export function healthVersion(h: Health | null): string | null {
  return h && typeof h.version === "string" ? h.version : null;
}

export function healthPid(h: Health | null): number | null {
  return h && typeof h.pid === "number" ? h.pid : null;
}
