// The webviews of the program's windows (one per window).
import { bridge, invoke } from "./core";
import { listen } from "./event";

export interface WebviewInfo {
  label: string;
  url: string;
}

export const getCurrentWebviewLabel = (): string => bridge()?.metadata.label ?? "main";
export const getAllWebviews = () => invoke<WebviewInfo[]>("plugin:webview|list");

// Files dropped on this window: their local paths and the drop point.
export interface DragDropEvent {
  paths: string[];
  position: { x: number; y: number };
}

export const onDragDropEvent = (handler: (event: DragDropEvent) => void) =>
  listen<DragDropEvent>("tallowick://drag-drop", handler);
