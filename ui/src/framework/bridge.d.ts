// The interface object that the desktop program injects into its own pages.
import type { CommandArgs, CommandName, CommandResult } from "../generated/protocol";

export interface BridgeChannel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  toJSON(): string;
}

// A command of one of the framework's plugins, "plugin:<plugin>|<command>".
export type PluginCommand = `plugin:${string}|${string}`;

export interface Bridge {
  // The program's own commands, typed by the protocol listing.
  invoke<C extends CommandName>(command: C, args: CommandArgs<C>): Promise<CommandResult<C>>;
  invoke<T = unknown>(command: PluginCommand, args?: Record<string, unknown> | Uint8Array | ArrayBuffer): Promise<T>;
  Channel: new <T = unknown>(onmessage?: (message: T) => void) => BridgeChannel<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void>;
  convertFileSrc(path: string): string;
  metadata: { label: string };
}

declare global {
  interface Window {
    __TALLOWICK__?: Bridge;
  }
}
