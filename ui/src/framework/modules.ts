// The framework's page modules, each loaded on its first use.
export const frameworkModules = {
  core: () => import("./core"),
  event: () => import("./event"),
};
