// Command invocation and channels over the desktop program's bridge.
import type { CommandArgsParam, CommandName, CommandResult } from "../generated/protocol";
import type { Bridge, BridgeChannel, PluginCommand } from "./bridge";

export type { BridgeChannel, PluginCommand };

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

// A command of the program, its arguments and result typed by the protocol
// listing; or a command of one of the framework's plugins.
export function invoke<C extends CommandName>(command: C, ...args: CommandArgsParam<C>): Promise<CommandResult<C>>;
export function invoke<T = unknown>(
  command: PluginCommand,
  args?: Record<string, unknown> | Uint8Array | ArrayBuffer,
): Promise<T>;
export async function invoke(
  command: string,
  args?: Record<string, unknown> | Uint8Array | ArrayBuffer,
): Promise<unknown> {
  const b = required(command);
  // The bridge takes any name; the overloads above are what callers see.
  return (b as { invoke(command: string, args: unknown): Promise<unknown> }).invoke(command, args ?? {});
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
