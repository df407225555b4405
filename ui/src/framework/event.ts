// Events from the program to its pages.
export type UnlistenFn = () => void;

export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  const bridge = window.__TALLOWICK__;
  if (!bridge) return () => {};
  return bridge.listen<T>(event, handler);
}
