// What a page may invoke: the program's commands, typed by the protocol
// listing, and the framework plugins' commands the interface uses, typed
// here. A name, argument key or result that neither lists fails to compile.
import type { BridgeChannel } from "./bridge";
import type { CommandArgsParam, CommandName, CommandResult } from "../generated/protocol";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: FileFilter[];
}

export interface SaveOptions {
  title?: string;
  // A bare name starts the chooser where the user's downloads go.
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface Update {
  version: string;
  currentVersion: string;
}

// The updater's progress while it downloads.
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

// What the pages shown before this one asked of the program and had no
// answer for while they showed: the commands still running, and the answers
// that came since (each handed over once).
export interface EarlierAnswer {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}
export interface EarlierCalls {
  running: string[];
  answered: { command: string; answer: EarlierAnswer }[];
}

export interface PluginCommands {
  "plugin:app|version": { args: Record<string, never>; result: string };
  "plugin:dialog|open": { args: OpenOptions; result: string | string[] | null };
  "plugin:dialog|save": { args: SaveOptions; result: string | null };
  "plugin:updater|check": { args: Record<string, never>; result: Update | null };
  "plugin:updater|download_and_install": { args: { onEvent: BridgeChannel<DownloadEvent> }; result: null };
  "plugin:process|restart": { args: Record<string, never>; result: null };
  "plugin:webview|earlier_calls": { args: { commands?: string[] }; result: EarlierCalls };
}

export type PluginCommandName = keyof PluginCommands;
type PluginArgsParam<P extends PluginCommandName> =
  {} extends PluginCommands[P]["args"] ? [args?: PluginCommands[P]["args"]] : [args: PluginCommands[P]["args"]];

export interface Invoke {
  <C extends CommandName>(command: C, ...args: CommandArgsParam<C>): Promise<CommandResult<C>>;
  <P extends PluginCommandName>(command: P, ...args: PluginArgsParam<P>): Promise<PluginCommands[P]["result"]>;
}
