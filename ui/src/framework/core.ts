// Command invocation over the desktop program's bridge, loaded with the
// first command.
import type { Invoke } from "./commands";

export const invoke = ((command: string, args?: Record<string, unknown>): Promise<unknown> => {
  const bridge = typeof window === "undefined" ? undefined : window.__TALLOWICK__;
  if (!bridge) return Promise.reject(new Error(`cannot invoke ${command}: not running inside the desktop program`));
  // The bridge takes any name; Invoke is what callers see.
  return (bridge.invoke as unknown as (c: string, a: unknown) => Promise<unknown>)(command, args ?? {});
}) as Invoke;
