// The program's windows, by label.
import { bridge, invoke } from "./core";

export interface Size {
  width: number;
  height: number;
}
export interface Position {
  x: number;
  y: number;
}

export class AppWindow {
  constructor(readonly label: string) {}

  private op<T = void>(name: string, extra: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${name}`, { label: this.label, ...extra });
  }

  show = () => this.op("show");
  hide = () => this.op("hide");
  close = () => this.op("close");
  minimize = () => this.op("minimize");
  unminimize = () => this.op("unminimize");
  maximize = () => this.op("maximize");
  unmaximize = () => this.op("unmaximize");
  setFocus = () => this.op("set_focus");
  setTitle = (title: string) => this.op("set_title", { title });
  setSize = (size: Size) => this.op("set_size", { ...size });
  setPosition = (position: Position) => this.op("set_position", { ...position });
  setTheme = (theme: "light" | "dark" | null) => this.op("set_theme", { theme });
  title = () => this.op<string>("title");
  innerSize = () => this.op<Size>("inner_size");
  outerPosition = () => this.op<Position>("outer_position");
  isVisible = () => this.op<boolean>("is_visible");
  isMinimized = () => this.op<boolean>("is_minimized");
  isMaximized = () => this.op<boolean>("is_maximized");
  isFocused = () => this.op<boolean>("is_focused");
  scaleFactor = () => this.op<number>("scale_factor");
}

export function getCurrentWindow(): AppWindow {
  return new AppWindow(bridge()?.metadata.label ?? "main");
}

export async function getAllWindows(): Promise<AppWindow[]> {
  const labels = await invoke<string[]>("plugin:window|labels");
  return labels.map((label) => new AppWindow(label));
}
