// Native dialogs.
import { invoke } from "./core";

export type DialogKind = "info" | "warning" | "error";

export interface MessageOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
}
export interface ConfirmOptions extends MessageOptions {
  cancelLabel?: string;
}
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
  defaultPath?: string;
  filters?: FileFilter[];
}

const withText = (message: string, options?: MessageOptions | string) =>
  typeof options === "string" ? { message, title: options } : { message, ...(options ?? {}) };

export const message = (text: string, options?: MessageOptions | string) =>
  invoke<void>("plugin:dialog|message", withText(text, options));
export const ask = (text: string, options?: ConfirmOptions | string) =>
  invoke<boolean>("plugin:dialog|ask", withText(text, options));
export const confirm = (text: string, options?: ConfirmOptions | string) =>
  invoke<boolean>("plugin:dialog|confirm", withText(text, options));
export const open = (options: OpenOptions = {}) =>
  invoke<string | string[] | null>("plugin:dialog|open", { ...options });
export const save = (options: SaveOptions = {}) => invoke<string | null>("plugin:dialog|save", { ...options });
