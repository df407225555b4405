// Command invocation and channels over the desktop program's bridge.
import type { Bridge, BridgeChannel } from "./bridge";

export type { BridgeChannel };

export function bridge(): Bridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TALLOWICK__;
}

export function isDesktop(): boolean {
  return bridge() !== undefined;
}

function required(command: string): Bridge {
  const b = bridge();
  if (!b) throw new Error(`cannot invoke ${command}: not running inside the desktop program`);
  return b;
}

export async function invoke<T = unknown>(
  command: string,
  args?: Record<string, unknown> | Uint8Array | ArrayBuffer,
): Promise<T> {
  return required(command).invoke<T>(command, args ?? {});
}

// A one-way channel from the program to this page; pass it as a command argument.
export function createChannel<T = unknown>(onmessage: (message: T) => void): BridgeChannel<T> {
  const b = required("a channel");
  return new b.Channel<T>(onmessage);
}

// The address under which the page can load a local file (images, media).
export function convertFileSrc(path: string): string {
  const b = bridge();
  return b ? b.convertFileSrc(path) : path;
}
