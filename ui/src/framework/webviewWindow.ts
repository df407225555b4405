// Opening further windows that show a page of the interface.
import { invoke } from "./core";
import { AppWindow } from "./window";

export interface WebviewWindowOptions {
  url?: string;
  title?: string;
  width?: number;
  height?: number;
  resizable?: boolean;
  focus?: boolean;
}

export async function createWebviewWindow(label: string, options: WebviewWindowOptions = {}): Promise<AppWindow> {
  await invoke("plugin:webview|create_window", { label, options });
  return new AppWindow(label);
}

export async function getWebviewWindow(label: string): Promise<AppWindow | null> {
  const labels = await invoke<string[]>("plugin:window|labels");
  return labels.includes(label) ? new AppWindow(label) : null;
}
