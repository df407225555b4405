// Events between the program and its pages.
import { bridge, invoke } from "./core";

export type UnlistenFn = () => void;

export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  const b = bridge();
  if (!b) return () => {};
  return b.listen<T>(event, handler);
}

export async function once<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  let unlisten: UnlistenFn = () => {};
  let done = false;
  unlisten = await listen<T>(event, (payload) => {
    if (done) return;
    done = true;
    unlisten();
    handler(payload);
  });
  return unlisten;
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit_to", { label, event, payload: payload ?? null });
}
