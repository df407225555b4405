// The interface object that the desktop program injects into its own pages.
import type { Invoke } from "./commands";

export interface BridgeChannel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  // Stops its messages and tells the program, which then ends what sends them.
  close(): void;
  toJSON(): string;
}

export interface Bridge {
  invoke: Invoke;
  Channel: new <T = unknown>(onmessage?: (message: T) => void) => BridgeChannel<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void>;
  convertFileSrc(path: string): string;
  metadata: {
    label: string;
    // The program's local time: from `from` until before `until`
    // (milliseconds since the epoch), local time is UTC plus `offset` ms.
    localTime?: { offset: number; from: number; until: number };
  };
}

declare global {
  interface Window {
    __TALLOWICK__?: Bridge;
  }
}
