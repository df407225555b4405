// Checked by tsc only, never run: calls that must not compile. A line that
// starts compiling makes its @ts-expect-error an error of its own.
import { invoke } from "./core";
import type { PlatformInfo } from "../generated/protocol";

export async function callsThatMustNotCompile(): Promise<void> {
  // @ts-expect-error a command the program does not have
  await invoke("get_platform_infos");
  // @ts-expect-error a key the command does not take
  await invoke("tallowick_service_status", { workspaceID: "default" });
  // @ts-expect-error a required key left out
  await invoke("tallowick_service_start", { venvDir: "/v" });
  // @ts-expect-error a key of the wrong kind
  await invoke("import_workspace_backup", { workspaceId: "w", zipPath: "/z", apiPort: "18900" });
  // @ts-expect-error a result type written by hand
  await invoke<PlatformInfo>("get_platform_info");
  // @ts-expect-error a hand-copied record that has drifted from the program's
  const drifted: { os: string; homeFolder: string } = await invoke("get_platform_info");
  void drifted;
  // @ts-expect-error a plugin command the interface does not know
  await invoke("plugin:dialog|opne", { title: "x" });
  // @ts-expect-error a plugin argument of the wrong kind
  await invoke("plugin:dialog|save", { defaultPath: 1 });
  // @ts-expect-error a plugin command's result taken for another
  const version: number = await invoke("plugin:app|version");
  void version;
}

export async function callsThatCompile(): Promise<string> {
  // Every argument of this command is optional, so the object may be left out.
  const installed = await invoke("install_bundled_python");
  const chosen = await invoke("plugin:dialog|open", { directory: true });
  return installed.pythonPath + String(chosen);
}
