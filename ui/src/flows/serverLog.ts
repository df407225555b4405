// The server's log in the status panel: its tail, fetched while the server
// runs, from the server when it answers and from the program otherwise.
import { requestJson } from "./http";
import { serverBase, type Ctx } from "./state";

export const LOG_TAIL_BYTES = 60000;
export const LOG_POLL_MS = 2000;
// The lines of the tail that the view holds at most, its last ones: a tail
// of tens of thousands of short lines, laid out anew at every poll, held the
// window for a second or more each time. Lines of a usual length fit the
// tail's bytes well within this.
export const LOG_LINES_SHOWN = 2000;

export type LogLevel = "ALL" | "ERROR" | "WARN" | "INFO" | "DEBUG";

const LEVEL_WORDS: Record<Exclude<LogLevel, "ALL">, RegExp> = {
  ERROR: /\b(ERROR|CRITICAL|FATAL)\b/,
  WARN: /\b(WARN|WARNING)\b/,
  INFO: /\bINFO\b/,
  DEBUG: /\bDEBUG\b/,
};

function filterLines(text: string, level: LogLevel): string[] {
  const lines = text.split(/\r?\n/);
  if (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return level === "ALL" ? lines : lines.filter((line) => LEVEL_WORDS[level].test(line));
}

// The lines that the view shows: those of `level`, the last LOG_LINES_SHOWN.
export function shownLines(text: string, level: LogLevel): string[] {
  return filterLines(text, level).slice(-LOG_LINES_SHOWN);
}

export async function fetchServerLog(ctx: Ctx): Promise<string | null> {
  const s = ctx.store.get();
  try {
    const answer = await requestJson<{ content?: string }>(
      ctx.platform,
      `${serverBase(s)}/api/logs/service?tail_bytes=${LOG_TAIL_BYTES}`,
      { timeoutMs: 5000 },
    );
    if (typeof answer?.content === "string") return answer.content;
  } catch {
    /* the program reads the file */
  }
  if (!ctx.platform.desktop || s.currentWorkspaceId === null) return null;
  try {
    const tail = await ctx.platform.invoke("tallowick_service_log", {
      workspaceId: s.currentWorkspaceId,
      tailBytes: LOG_TAIL_BYTES,
    });
    return tail.content;
  } catch {
    return null;
  }
}

// Fetches at once and every 2 s until stopped; `onText` gets each tail.
export function pollServerLog(ctx: Ctx, onText: (text: string) => void): () => void {
  let stopped = false;
  let timer: ReturnType<Ctx["platform"]["timers"]["setTimeout"]> | null = null;
  const round = async () => {
    const text = await fetchServerLog(ctx);
    if (stopped) return;
    if (text !== null) onText(text);
    timer = ctx.platform.timers.setTimeout(() => void round(), LOG_POLL_MS);
  };
  void round();
  return () => {
    stopped = true;
    if (timer !== null) ctx.platform.timers.clearTimeout(timer);
  };
}
