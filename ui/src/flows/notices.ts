// Notices: short messages beneath the views. A busy notice stays until the
// work ends and disables the buttons that would start more work meanwhile; a
// warning stays until the user closes it.
import type { Ctx, NoticeKind } from "./state";

const LIFETIME_MS: Record<NoticeKind, number | null> = { info: 4000, success: 4000, warn: null, error: 10000, busy: null };

let nextId = 1;

export function notify(ctx: Ctx, kind: NoticeKind, text: string, persistent = false): number {
  const id = nextId++;
  ctx.store.set((s) => ({ notices: [...s.notices, { id, kind, text }] }));
  const life = LIFETIME_MS[kind];
  if (!persistent && life !== null) ctx.platform.timers.setTimeout(() => dismiss(ctx, id), life);
  if (kind === "error" || kind === "warn") ctx.log.warn("notice", text);
  return id;
}

export function dismiss(ctx: Ctx, id: number): void {
  ctx.store.set((s) => ({ notices: s.notices.filter((n) => n.id !== id) }));
}

export interface BusyHandle {
  setText(text: string): void;
}

// Runs `work` under a busy notice with `text`; the notice goes when it ends.
export async function busy<T>(ctx: Ctx, text: string, work: (handle: BusyHandle) => Promise<T>): Promise<T> {
  const id = notify(ctx, "busy", text);
  ctx.store.set({ busy: text });
  const handle: BusyHandle = {
    setText(next) {
      ctx.store.set((s) => ({ busy: next, notices: s.notices.map((n) => (n.id === id ? { ...n, text: next } : n)) }));
    },
  };
  try {
    return await work(handle);
  } finally {
    dismiss(ctx, id);
    ctx.store.set({ busy: null });
  }
}
