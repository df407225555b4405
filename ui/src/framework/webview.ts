// The webviews of the program's windows (one per window).
import { bridge, invoke } from "./core";

export interface WebviewInfo {
  label: string;
  url: string;
}

export const getCurrentWebviewLabel = (): string => bridge()?.metadata.label ?? "main";
export const getAllWebviews = () => invoke<WebviewInfo[]>("plugin:webview|list");
