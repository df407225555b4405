// The one seam between the interface's flows and the world: program
// commands and events, HTTP, timers and local storage. The flows take it as
// an argument, so that tests drive them with a fake one and fake timers.
import type { BridgeChannel } from "./framework/bridge";
import type { Invoke } from "./framework/commands";
import { frameworkModules } from "./framework/modules";

export type TimerId = ReturnType<typeof setTimeout>;

export interface Timers {
  setTimeout(fn: () => void, ms: number): TimerId;
  clearTimeout(id: TimerId): void;
  now(): number;
  // The local time of day at `time` (milliseconds since the epoch), in
  // milliseconds since midnight.
  timeOfDay(time: number): number;
}

export interface KeyValueStorage {
  get(key: string): string | null;
  set(key: string, value: string): void;
  remove(key: string): void;
  clear(): void;
}

export interface Platform {
  // True in the desktop program's window, where program commands exist.
  readonly desktop: boolean;
  // A program command, typed by the protocol listing; or a framework plugin's.
  invoke: Invoke;
  // A channel for a command argument (the framework's own commands stream
  // their progress through one).
  channel<T = unknown>(onmessage: (message: T) => void): BridgeChannel<T> | null;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void>;
  fetch(url: string, init?: RequestInit): Promise<Response>;
  timers: Timers;
  storage: KeyValueStorage;
  // Kept only while the window lives, across reloads of its page, and in
  // memory alone: never written to the disk.
  session: KeyValueStorage;
}

const DAY_MS = 86_400_000;

// From a Date's local fields. The first use of JavaScript's local time loads
// the time zone tables (some 1.5 MiB of the page), which the desktop's page
// does without while the program's word on the local time holds.
export function dateTimeOfDay(time: number): number {
  const d = new Date(time);
  return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();
}

export function sleep(timers: Timers, ms: number): Promise<void> {
  return new Promise((resolve) => timers.setTimeout(resolve, ms));
}

function browserStorage(kind: "localStorage" | "sessionStorage"): KeyValueStorage {
  // Local storage can be unreadable (a private mode, a disabled store): the
  // interface then keeps nothing between runs, and says nothing about it.
  const guard = <T>(fn: () => T, fallback: T): T => {
    try {
      return fn();
    } catch {
      return fallback;
    }
  };
  return {
    get: (key) => guard(() => window[kind].getItem(key), null),
    set: (key, value) => guard(() => window[kind].setItem(key, value), undefined),
    remove: (key) => guard(() => window[kind].removeItem(key), undefined),
    clear: () => guard(() => window[kind].clear(), undefined),
  };
}

export function browserPlatform(w: Window & typeof globalThis = window): Platform {
  const bridge = w.__TALLOWICK__;
  const local = bridge?.metadata.localTime;
  return {
    desktop: bridge !== undefined,
    // The framework's modules load with the first call.
    invoke: (async (command: string, args?: Record<string, unknown>) => {
      const core = await frameworkModules.core();
      return (core.invoke as unknown as (c: string, a?: unknown) => Promise<unknown>)(command, args);
    }) as Invoke,
    channel: <T>(onmessage: (message: T) => void) => (bridge ? new bridge.Channel<T>(onmessage) : null),
    listen: async <T>(event: string, handler: (payload: T) => void) =>
      (await frameworkModules.event()).listen<T>(event, handler),
    // Late-bound: the fetch override replaces the page's fetch after start.
    fetch: (url, init) => w.fetch(url, init),
    timers: {
      setTimeout: (fn, ms) => w.setTimeout(fn, ms),
      clearTimeout: (id) => w.clearTimeout(id),
      now: () => Date.now(),
      timeOfDay: (time) =>
        local && time >= local.from && time < local.until
          ? (((time + local.offset) % DAY_MS) + DAY_MS) % DAY_MS
          : dateTimeOfDay(time),
    },
    storage: browserStorage("localStorage"),
    session: browserStorage("sessionStorage"),
  };
}
