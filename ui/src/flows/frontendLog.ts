// The interface's own log: a ring of recent entries, and lines sent in
// batches to the program's frontend.log (to the server in a browser).
import type { Platform } from "../platform";
import { requestText } from "./http";

export type Level = "debug" | "info" | "warn" | "error";

const RANK: Record<Level, number> = { debug: 0, info: 1, warn: 2, error: 3 };
const BATCH_LINES = 10;
const BATCH_DELAY_MS = 5000;

export interface LogEntry {
  time: number;
  level: Level;
  tag: string;
  message: string;
  data?: unknown;
}

export interface FrontendLog {
  debug(tag: string, message: string, data?: unknown): void;
  info(tag: string, message: string, data?: unknown): void;
  warn(tag: string, message: string, data?: unknown): void;
  error(tag: string, message: string, data?: unknown): void;
  entries(): LogEntry[];
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatEntry(e: LogEntry, timeOfDay: (time: number) => number): string {
  const t = timeOfDay(e.time);
  const stamp = `${two(Math.floor(t / 3_600_000))}:${two(Math.floor(t / 60_000) % 60)}:${two(Math.floor(t / 1000) % 60)}.${String(t % 1000).padStart(3, "0")}`;
  let line = `[${stamp}] [${e.level.toUpperCase().padEnd(5)}] [${e.tag}] ${e.message}`;
  if (e.data !== undefined) {
    try {
      line += " " + JSON.stringify(e.data);
    } catch {
      line += " " + String(e.data);
    }
  }
  return line;
}

export function createFrontendLog(platform: Platform, serverBase: () => string): FrontendLog {
  const capacity = platform.desktop ? 500 : 1000;
  const ring: LogEntry[] = [];
  let pending: string[] = [];
  let timer: ReturnType<Platform["timers"]["setTimeout"]> | null = null;

  const flush = () => {
    if (timer !== null) platform.timers.clearTimeout(timer);
    timer = null;
    const lines = pending;
    pending = [];
    if (lines.length === 0) return;
    const sent = platform.desktop
      ? platform.invoke("append_frontend_log", { lines })
      : requestText(platform, `${serverBase()}/api/logs/frontend`, {
          method: "POST",
          body: { lines },
          timeoutMs: 5000,
        });
    sent.catch(() => {}); // a lost batch of log lines is not worth a notice
  };

  const add = (level: Level, tag: string, message: string, data?: unknown) => {
    if (RANK[level] < RANK.info) return;
    const entry: LogEntry = { time: platform.timers.now(), level, tag, message, data };
    ring.push(entry);
    if (ring.length > capacity) ring.shift();
    pending.push(formatEntry(entry, platform.timers.timeOfDay));
    if (level === "error" || pending.length >= BATCH_LINES) flush();
    else if (timer === null) timer = platform.timers.setTimeout(flush, BATCH_DELAY_MS);
  };

  return {
    debug: (tag, message, data) => add("debug", tag, message, data),
    info: (tag, message, data) => add("info", tag, message, data),
    warn: (tag, message, data) => add("warn", tag, message, data),
    error: (tag, message, data) => add("error", tag, message, data),
    entries: () => [...ring],
  };
}
