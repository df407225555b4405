// Notices: short messages beneath the views. A busy notice stays until the
// work ends and disables the buttons that would start more work meanwhile; a
// warning stays until the user closes it.
import { translator, type Language, type Translate } from "../i18n";
import type { Ctx, DesktopState, NoticeKind } from "./state";

// A notice's text, or how to write it in the language shown: the program's
// own words follow a switch of the language while the notice is up; the
// words of a server or of the system stay as they came.
export type NoticeText = string | ((t: Translate, language: Language) => string);

const LIFETIME_MS: Record<NoticeKind, number | null> = { info: 4000, success: 4000, warn: null, error: 10000, busy: null };

let nextId = 1;

function written(ctx: Ctx, text: NoticeText): { text: string; write?: Exclude<NoticeText, string> } {
  return typeof text === "string" ? { text } : { text: text(ctx.t, ctx.store.get().language), write: text };
}

export function notify(ctx: Ctx, kind: NoticeKind, message: NoticeText, persistent = false): number {
  const id = nextId++;
  const shown = written(ctx, message);
  ctx.store.set((s) => ({ notices: [...s.notices, { id, kind, ...shown }] }));
  const life = LIFETIME_MS[kind];
  if (!persistent && life !== null) ctx.platform.timers.setTimeout(() => dismiss(ctx, id), life);
  if (kind === "error" || kind === "warn") ctx.log.warn("notice", shown.text);
  return id;
}

export function dismiss(ctx: Ctx, id: number): void {
  ctx.store.set((s) => ({ notices: s.notices.filter((n) => n.id !== id) }));
}

// The busy text: the latest busy notice's, while any stands. Works can
// overlap (a check of the data root during a backup): the window stays busy
// until the last of them ends.
function busyText(notices: DesktopState["notices"]): string | null {
  return [...notices].reverse().find((n) => n.kind === "busy")?.text ?? null;
}

// The notices (and the busy text, which is the busy notice's) in
// `language`, as a change of the state.
export function inLanguage(s: DesktopState, language: Language): Pick<DesktopState, "notices" | "busy"> {
  const t = translator(language);
  const notices = s.notices.map((n) => (n.write ? { ...n, text: n.write(t, language) } : n));
  return { notices, busy: busyText(notices) };
}

export interface BusyHandle {
  setText(text: NoticeText): void;
}

// Runs `work` under a busy notice with `text`; the notice goes when it ends.
export async function busy<T>(ctx: Ctx, message: NoticeText, work: (handle: BusyHandle) => Promise<T>): Promise<T> {
  const id = notify(ctx, "busy", message);
  ctx.store.set((s) => ({ busy: busyText(s.notices) }));
  const handle: BusyHandle = {
    setText(next) {
      const shown = written(ctx, next);
      ctx.store.set((s) => {
        const notices = s.notices.map((n) => (n.id === id ? { id, kind: n.kind, ...shown } : n));
        return { notices, busy: busyText(notices) };
      });
    },
  };
  try {
    return await work(handle);
  } finally {
    dismiss(ctx, id);
    ctx.store.set((s) => ({ busy: busyText(s.notices) }));
  }
}
