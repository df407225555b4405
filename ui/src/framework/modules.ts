// The framework's page modules, each loaded on its first use.
export const frameworkModules = {
  core: () => import("./core"),
  event: () => import("./event"),
  app: () => import("./app"),
  window: () => import("./window"),
  webview: () => import("./webview"),
  webviewWindow: () => import("./webviewWindow"),
  dialog: () => import("./dialog"),
  updater: () => import("./updater"),
  process: () => import("./process"),
  http: () => import("./http"),
};
