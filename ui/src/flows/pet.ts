// The pet page's state: what the assistant is doing, from the server's
// "pet-status-update" events; a finished or failed step returns to idle.
import type { Translate } from "../i18n";
import type { Timers } from "../platform";

export type PetStatus = "idle" | "thinking" | "tool" | "done" | "error";

export interface PetUpdate {
  status?: unknown;
  tool?: unknown;
}

const SETTLE_MS = 2000;

export function petText(t: Translate, status: PetStatus, tool: string): string {
  switch (status) {
    case "thinking":
      return t("pet.thinking");
    case "tool":
      return t("pet.tool", { tool });
    case "done":
      return t("pet.done");
    case "error":
      return t("pet.error");
    default:
      return t("pet.idle");
  }
}

const KNOWN: PetStatus[] = ["idle", "thinking", "tool", "done", "error"];

// Follows the updates; `show` gets every state to display.
export function petMachine(timers: Timers, show: (status: PetStatus, tool: string) => void) {
  let settle: ReturnType<Timers["setTimeout"]> | null = null;
  return (update: PetUpdate) => {
    const status = KNOWN.includes(update.status as PetStatus) ? (update.status as PetStatus) : "idle";
    const tool = typeof update.tool === "string" ? update.tool : "";
    if (settle !== null) timers.clearTimeout(settle);
    settle = null;
    show(status, tool);
    if (status === "done" || status === "error") {
      settle = timers.setTimeout(() => {
        settle = null;
        show("idle", "");
      }, SETTLE_MS);
    }
  };
}
