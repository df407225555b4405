// A platform for the flows' tests: commands answered by handlers, HTTP by a
// route function, timers from the (faked) global clock, storage in memory.
import type { BridgeChannel } from "../framework/bridge";
import type { EarlierAnswer } from "../framework/commands";
import { translator } from "../i18n";
import { dateTimeOfDay, type Platform } from "../platform";
import { createFrontendLog } from "./frontendLog";
import { createSignIns, withSignIns } from "./signIn";
import { initialState, LOCAL_API, type Ctx, type DesktopState } from "./state";
import { createStore } from "./store";

type Handler = (args: Record<string, unknown>) => unknown;
// An answer: a Response, an Error to reject with, or "hang" for none.
export type HttpAnswer = Response | Error | "hang";
export type HttpRoute = (url: string, init: RequestInit) => HttpAnswer;

export const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });

export const refused = () => new TypeError("connection refused");

// check_environment's answer for a clean data root with these conflicts.
export const environmentCheck = (tallowickRoot: string, conflicts: string[]) => ({
  tallowickRoot,
  hasOldVenv: false,
  hasOldRuntime: false,
  hasOldWorkspaces: false,
  oldVersion: null,
  currentVersion: "1.27.5",
  runningProcesses: [],
  diskUsageMb: 0,
  conflicts,
});

export class FakePlatform implements Platform {
  desktop = true;
  calls: { command: string; args: Record<string, unknown> }[] = [];
  requests: { url: string; method: string; body: unknown }[] = [];
  commands: Record<string, Handler> = {};
  http: HttpRoute = () => refused();
  listeners = new Map<string, ((payload: unknown) => void)[]>();
  channels: ((message: unknown) => void)[] = [];
  private store = new Map<string, string>();

  // Lines of the interface log, kept apart from the other commands.
  logLines: string[] = [];

  invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    if (command === "append_frontend_log") {
      this.logLines.push(...(args.lines as string[]));
      return Promise.resolve(null as T);
    }
    this.calls.push({ command, args });
    const handler = this.commands[command];
    if (!handler) return Promise.reject(`Command ${command} not found`);
    try {
      return Promise.resolve(handler(args) as T);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  channel<T>(onmessage: (message: T) => void): BridgeChannel<T> {
    this.channels.push(onmessage as (m: unknown) => void);
    const id = this.channels.length;
    return { id, onmessage, close: () => {}, toJSON: () => `__CHANNEL__:${id}` };
  }

  listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
    const list = this.listeners.get(event) ?? [];
    list.push(handler as (p: unknown) => void);
    this.listeners.set(event, list);
    return Promise.resolve(() => {});
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) h(payload);
  }

  fetch(url: string, init: RequestInit = {}): Promise<Response> {
    this.requests.push({ url, method: init.method ?? "GET", body: init.body ? JSON.parse(String(init.body)) : undefined });
    const answer = this.http(url, init);
    if (answer === "hang") {
      return new Promise((_, reject) =>
        init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))),
      );
    }
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
  }

  timers = {
    setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
    clearTimeout: (id: ReturnType<typeof setTimeout>) => clearTimeout(id),
    now: () => Date.now(),
    timeOfDay: dateTimeOfDay,
  };

  storage = {
    get: (k: string) => this.store.get(k) ?? null,
    set: (k: string, v: string) => void this.store.set(k, v),
    remove: (k: string) => void this.store.delete(k),
    clear: () => this.store.clear(),
  };

  private readonly sessionStore = new Map<string, string>();
  session = {
    get: (k: string) => this.sessionStore.get(k) ?? null,
    set: (k: string, v: string) => void this.sessionStore.set(k, v),
    remove: (k: string) => void this.sessionStore.delete(k),
    clear: () => this.sessionStore.clear(),
  };

  called(command: string) {
    return this.calls.filter((c) => c.command === command);
  }

  commandOrder() {
    return this.calls.map((c) => c.command);
  }
}

export function fakeCtx(platform = new FakePlatform(), state: Partial<DesktopState> = {}): Ctx {
  const store = createStore<DesktopState>({ ...initialState(platform), ...state });
  const signIns = createSignIns();
  return {
    platform: withSignIns(platform, signIns),
    store,
    t: translator("zh"),
    log: createFrontendLog(platform, () => LOCAL_API),
    signIns,
  };
}

// Every notice text shown from now on, in order (notices go away by themselves).
export function shownNotices(ctx: Ctx): string[] {
  const seen = new Set<number>();
  const texts: string[] = [];
  ctx.store.subscribe(() => {
    for (const n of ctx.store.get().notices) {
      if (!seen.has(n.id)) {
        seen.add(n.id);
        texts.push(n.text);
      }
    }
  });
  return texts;
}

export const isHealth = (url: string) => url.endsWith("/api/health");

// The calls the pages before this one left without an answer, as the program
// keeps them for plugin:webview|earlier_calls: each runs until the test
// gives it its answer, which the first ask for its command then takes.
export function earlierCalls(platform: FakePlatform): { command: string; answer?: EarlierAnswer }[] {
  const calls: { command: string; answer?: EarlierAnswer }[] = [];
  platform.commands["plugin:webview|earlier_calls"] = (args) => {
    const asked = (c: { command: string }) => !Array.isArray(args.commands) || args.commands.includes(c.command);
    const running = calls.filter((c) => asked(c) && !c.answer).map((c) => c.command);
    const answered = calls.filter((c) => asked(c) && c.answer).map((c) => ({ command: c.command, answer: c.answer as EarlierAnswer }));
    calls.splice(0, calls.length, ...calls.filter((c) => !asked(c) || !c.answer));
    return { running, answered };
  };
  return calls;
}
