// The desktop's maintenance controls: the command-line card, backups, the
// move of the data root, diagnostics, the workspace folders and the
// factory reset.
import type { CliStatus, MigratePreflight, RootDirInfo } from "../generated/protocol";
import { LOCAL_PORT } from "../host";
import { cliErrorText, cliRegisteredText, holdRefusalText, type SetupKey, type SetupT } from "../i18n/setup";
import { sleep } from "../platform";
import { errorText } from "./errors";
import { requestJson, requestText } from "./http";
import { busy, notify, type NoticeText } from "./notices";
import { setupText } from "./setupNotices";
import { endRootChange, keepRootChange } from "./rootChange";
import { restartToApply } from "./service";
import { saveEnvSettings } from "./settings";
import { loadMachine } from "./startup";
import { currentWorkspace, otherServerWorkspace, serverBase, type Ctx } from "./state";
import { createStore } from "./store";

// Asks the user to confirm a message, the action named by its verb; true to go on.
export type Confirm = (message: string, action: string) => Promise<boolean>;

// ---- The command-line card ------------------------------------------------------

export interface CliCard {
  status: CliStatus | null;
  full: boolean;
  short: boolean;
  path: boolean;
  message: string;
  working: boolean;
}

export type MessageTone = "ok" | "bad" | "warn";

export function messageTone(message: string): MessageTone {
  if (message.startsWith("✓")) return "ok";
  if (message.startsWith("✗")) return "bad";
  return "warn";
}

export function createCliCard(ctx: Ctx, t: SetupT) {
  const store = createStore<CliCard>({ status: null, full: false, short: false, path: false, message: "", working: false });
  const p = ctx.platform;

  // The switches take the state found.
  const read = async () => {
    try {
      const status = await p.invoke("get_cli_status");
      store.set({
        status,
        full: status.registeredCommands.includes("tallowick"),
        short: status.registeredCommands.includes("tk"),
        path: status.inPath,
      });
    } catch (e) {
      store.set({ message: `${t("cli.statusFailed")} ${errorText(e)}` });
    }
  };

  // The program words its answers in Chinese; `done` says the same in the
  // interface's language.
  const act = async (call: () => Promise<unknown>, done: string, failure: string) => {
    store.set({ working: true });
    try {
      await call();
      store.set({ message: done });
      await read();
    } catch (e) {
      store.set({ message: `✗ ${failure} ${cliErrorText(t, errorText(e))}` });
    } finally {
      store.set({ working: false });
    }
  };

  const register = async () => {
    const s = store.get();
    const commands = [...(s.full ? ["tallowick"] : []), ...(s.short ? ["tk"] : [])];
    if (commands.length === 0) {
      store.set({ message: t("cli.chooseOne") });
      return;
    }
    const done = cliRegisteredText(t, commands, s.path);
    await act(() => p.invoke("register_cli", { commands, addToPath: s.path }), done, t("cli.registerFailed"));
  };

  const unregister = () => act(() => p.invoke("unregister_cli"), t("cli.unregistered"), t("cli.unregisterFailed"));

  return { store, read, register, unregister, set: (patch: Partial<CliCard>) => store.set(patch) };
}

// ---- Backups -----------------------------------------------------------------------

export interface BackupSettings {
  BACKUP_PATH: string;
  BACKUP_INCLUDE_USERDATA: string;
  BACKUP_INCLUDE_MEDIA: string;
}

export function backupSettings(env: Record<string, string>): BackupSettings {
  return {
    BACKUP_PATH: env.BACKUP_PATH ?? "",
    BACKUP_INCLUDE_USERDATA: env.BACKUP_INCLUDE_USERDATA ?? "true",
    BACKUP_INCLUDE_MEDIA: env.BACKUP_INCLUDE_MEDIA ?? "false",
  };
}

export interface BackupEntry {
  filename: string;
  size_bytes: number;
}

// A file's size in the unit that fits: "512 B", "28 KB", "1.4 MB", "2.0 GB".
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (Math.round(bytes / 1024) < 1024) return `${Math.round(bytes / 1024)} KB`;
  const units = ["MB", "GB", "TB"];
  let value = bytes / (1024 * 1024);
  let unit = 0;
  while (value >= 1023.95 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

// A backup folder is taken as given by the program and by the server, and
// each would read a relative one from where it runs (the program's working
// folder, the server's workspace): the backups would land somewhere else
// each time, or inside the workspace they back up.
export function isAbsoluteFolder(path: string): boolean {
  return path.startsWith("/") || path.startsWith("\\\\") || /^[A-Za-z]:[\\/]/.test(path);
}

function relativeFolderRefused(ctx: Ctx, folder: string): boolean {
  if (!folder || isAbsoluteFolder(folder)) return false;
  notify(ctx, "error", setupText((t) => t("backup.relative", { path: folder })));
  return true;
}

// Saves the changed backup settings; a relative folder is refused.
export async function saveBackupSettings(ctx: Ctx, changes: Partial<BackupSettings>): Promise<boolean> {
  if (relativeFolderRefused(ctx, changes.BACKUP_PATH?.trim() ?? "")) return false;
  return saveEnvSettings(ctx, changes as Record<string, string>);
}

// The backups the server lists in BACKUP_PATH; none without a server.
export async function backupHistory(ctx: Ctx): Promise<BackupEntry[]> {
  try {
    const a = await requestJson<{ backups?: unknown }>(ctx.platform, `${serverBase(ctx.store.get())}/api/workspace/backups`, {
      timeoutMs: 5000,
    });
    return Array.isArray(a?.backups)
      ? a.backups.filter((b): b is BackupEntry => Boolean(b) && typeof b.filename === "string").map((b) => ({ filename: b.filename, size_bytes: Number(b.size_bytes) || 0 }))
      : [];
  } catch {
    return [];
  }
}

const UNREADABLE_SHOWN = 8;

// The files a backup left out because they could not be read: the program
// lists {path, error} records; a server may list bare names.
function unreadableNames(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return list
    .map((e) => (typeof e === "string" ? e : e && typeof e === "object" ? (e as { path?: unknown }).path : undefined))
    .filter((name): name is string => typeof name === "string" && name !== "");
}

function workspaceOrError(ctx: Ctx): string | null {
  const id = ctx.store.get().currentWorkspaceId;
  if (id === null) notify(ctx, "error", setupText((t) => t("backup.needWorkspace")));
  return id;
}

// The workspace to back up or restore. A service answering on the local
// address backs up and restores its own workspace whatever the request
// names, so with another workspace's service running there a backup would
// hold that workspace and a restore would overwrite its files.
function backupWorkspaceOrError(ctx: Ctx): string | null {
  const other = otherServerWorkspace(ctx.store.get());
  if (other !== null) {
    notify(ctx, "error", setupText((t) => t("backup.otherServer", { other })));
    return null;
  }
  return workspaceOrError(ctx);
}

// A failure in the interface's language where the program words it: the
// file chooser refuses a path whose name is no UTF-8 text in Chinese. Any
// other error stays as it came.
function failureText(e: unknown): NoticeText {
  const error = errorText(e);
  const notText = /^所选路径的名称不是 UTF-8 文本，无法使用：([^]*)$/.exec(error);
  return notText ? setupText((t) => t("chooser.notText", { path: notText[1] })) : error;
}

async function chooseFolder(ctx: Ctx, title: string): Promise<string | null> {
  const chosen = await ctx.platform.invoke("plugin:dialog|open", { directory: true, title });
  return typeof chosen === "string" && chosen ? chosen : null;
}

// The history with the backup just made first, also when the server does
// not list it yet (the folder chosen for it is not saved yet).
export function withBackup(history: BackupEntry[], made: BackupEntry): BackupEntry[] {
  return history.some((b) => b.filename === made.filename) ? history : [made, ...history];
}

// "Back up now": the folder from BACKUP_PATH, else chosen (and entered into
// the unsaved settings). Answers the backup written, or null.
export async function backupNow(
  ctx: Ctx,
  t: SetupT,
  settings: BackupSettings,
  enterFolder: (path: string) => void,
): Promise<BackupEntry | null> {
  const ws = backupWorkspaceOrError(ctx);
  if (ws === null) return null;
  let folder = settings.BACKUP_PATH.trim();
  if (relativeFolderRefused(ctx, folder)) return null;
  if (!folder) {
    let chosen: string | null;
    try {
      chosen = await chooseFolder(ctx, t("backup.folder"));
    } catch (e) {
      notify(ctx, "error", failureText(e));
      return null;
    }
    if (chosen === null) return null;
    folder = chosen;
    enterFolder(chosen);
  }
  return busy(ctx, setupText((t) => t("backup.working")), async () => {
    try {
      const answer = await ctx.platform.invoke("export_workspace_backup", {
        workspaceId: ws,
        outputDir: folder,
        includeUserdata: settings.BACKUP_INCLUDE_USERDATA === "true",
        includeMedia: settings.BACKUP_INCLUDE_MEDIA === "true",
        apiPort: LOCAL_PORT,
      });
      return backupMade(ctx, answer);
    } catch (e) {
      notify(ctx, "error", errorText(e));
      return null;
    }
  });
}

// Says that the backup the program answered is made, and which files it left out.
export function backupMade(ctx: Ctx, answer: unknown): BackupEntry {
  const a = answer as { filename?: unknown; path?: unknown; size_bytes?: unknown; unreadable_files?: unknown } | null;
  const shown = typeof a?.filename === "string" && a.filename ? a.filename : String(a?.path ?? "");
  const left = unreadableNames(a?.unreadable_files);
  if (left.length === 0) {
    notify(ctx, "success", setupText((t) => t("backup.done", { path: shown })));
  } else {
    const names = left.slice(0, UNREADABLE_SHOWN).join(", ") + (left.length > UNREADABLE_SHOWN ? ", …" : "");
    const unreadable = { count: left.length, names };
    notify(ctx, "warn", setupText((t) => `${t("backup.done", { path: shown })}\n${t("backup.unreadable", unreadable)}`));
  }
  const filename = typeof a?.filename === "string" && a.filename ? a.filename : shown.split("/").pop() ?? shown;
  return { filename, size_bytes: Number(a?.size_bytes) || 0 };
}

export async function restoreBackup(ctx: Ctx, t: SetupT, confirm: Confirm): Promise<boolean> {
  const ws = backupWorkspaceOrError(ctx);
  if (ws === null) return false;
  const p = ctx.platform;
  try {
    const chosen = await p.invoke("plugin:dialog|open", {
      title: t("backup.restore"),
      filters: [{ name: "Backup", extensions: ["zip"] }],
    });
    if (typeof chosen !== "string" || !chosen) return false;
    if (!(await confirm(t("backup.confirmRestore"), t("backup.restoreAction")))) return false;
    return await busy(ctx, setupText((t) => t("backup.working")), async () => {
      restored(ctx, await p.invoke("import_workspace_backup", { workspaceId: ws, zipPath: chosen, apiPort: LOCAL_PORT }));
      return true;
    });
  } catch (e) {
    notify(ctx, "error", failureText(e));
    return false;
  }
}

export function restored(ctx: Ctx, answer: unknown): void {
  const a = answer as { restored_count?: unknown } | null;
  const count = typeof a?.restored_count === "number" ? a.restored_count : 0;
  notify(ctx, "success", setupText((t) => t("backup.restored", { count })));
}

// A failure of a backup's restore or of the diagnostics' bundle.
export function choiceFailed(ctx: Ctx, e: unknown): void {
  notify(ctx, "error", failureText(e));
}

// ---- The data root -----------------------------------------------------------------

export function freeSpaceText(mb: number): string {
  return mb >= 1024 ? `${(mb / 1024).toFixed(1)} GB` : `${Math.floor(mb)} MB`;
}

// The check's reason in the interface's language: the program words its few
// reasons in Chinese; any other stays as it came.
export function preflightReasonText(reason: string, t: SetupT): string {
  const fixed = new Map<string, SetupKey>([
    ["当前数据目录为空，无需迁移", "migrate.reason.empty"],
    ["可以迁移", "migrate.reason.ready"],
    ["目标路径已存在部分数据，已有数据将被跳过", "migrate.reason.partly"],
    ["目标路径与当前路径相同", "migrate.reason.same"],
    ["目标路径位于当前数据目录或待迁移的目录之内，请选择其他位置", "migrate.reason.inside"],
    ["指定的路径已存在但不是目录", "migrate.error.notFolder"],
  ]);
  const key = fixed.get(reason);
  if (key) return t(key);
  const space = /^目标磁盘空间不足（需要 (\d+) MB，可用 (\d+) MB）$/.exec(reason);
  if (space) return t("migrate.reason.space", { need: space[1], free: space[2] });
  const server = /^检测到后台服务正在运行（(.*)），请先停止服务后再(迁移|更换)数据目录$/.exec(reason);
  if (server) return t(server[2] === "迁移" ? "migrate.reason.server" : "migrate.reason.serverSwitch", { server: server[1] });
  return holdRefusalText(t, reason);
}

// A refused check or move of the data root in the interface's language: the
// program words the refusals of a typed path in Chinese (a relative path, a
// file, a folder it cannot make or write), and a move may be refused for a
// reason the check names; any other error stays as it came.
export function rootErrorText(error: string, t: SetupT): string {
  const fixed = new Map<string, SetupKey>([
    ["请使用绝对路径", "migrate.error.relative"],
    ["请使用绝对路径（如 D:\\MyData\\.tallowick 或 /data/tallowick）", "migrate.error.relativeExample"],
    ["迁移完成后目标目录不可访问，未更改配置。请检查磁盘连接后重试。", "migrate.error.unreachable"],
  ]);
  const key = fixed.get(error);
  if (key) return t(key);
  const folder = /^(无法创建目标目录|目标目录无写入权限): ([^]*)$/.exec(error);
  if (folder) return t(folder[1] === "无法创建目标目录" ? "migrate.error.create" : "migrate.error.write", { error: folder[2] });
  // A move stopped because a workspace folder or state file did not copy.
  const critical = /^关键(目录|文件) (\S+) 复制失败，已中止迁移，配置未更改。错误: ([^]*)$/.exec(error);
  if (critical) {
    const which = critical[1] === "目录" ? "migrate.error.criticalFolder" : "migrate.error.criticalFile";
    return t(which, { name: critical[2], error: critical[3] });
  }
  return preflightReasonText(error, t);
}

// Says where the data root is now: a folder of the user's, or the default one.
export function rootMoved(ctx: Ctx, info: RootDirInfo): RootDirInfo {
  if (info.customRoot === null) {
    notify(ctx, "success", setupText((t) => t("migrate.resetDone", { path: info.currentRoot })));
  } else {
    notify(ctx, "success", setupText((t) => t("migrate.done")));
  }
  return info;
}

export function rootMoveFailed(ctx: Ctx, e: unknown): void {
  const error = errorText(e);
  notify(ctx, "error", setupText((t) => t("migrate.failed", { error: rootErrorText(error, t) })));
}

// A return to the default folder that failed says only why.
export function rootResetFailed(ctx: Ctx, e: unknown): void {
  const error = errorText(e);
  notify(ctx, "error", setupText((t) => rootErrorText(error, t)));
}

export interface RootMove {
  info: RootDirInfo | null;
  target: string;
  preflight: MigratePreflight | null;
  error: string | null;
  working: boolean;
}

export function createRootMove(ctx: Ctx, t: SetupT, confirm: Confirm) {
  const store = createStore<RootMove>({ info: null, target: "", preflight: null, error: null, working: false });
  const p = ctx.platform;

  const load = async () => {
    try {
      store.set({ info: await p.invoke("get_root_dir_info") });
    } catch (e) {
      notify(ctx, "error", errorText(e));
    }
  };

  // A changed target clears the last check.
  const setTarget = (target: string) => store.set({ target, preflight: null, error: null });

  const browse = async () => {
    try {
      const chosen = await chooseFolder(ctx, t("migrate.target"));
      if (chosen !== null) setTarget(chosen);
    } catch (e) {
      notify(ctx, "error", failureText(e));
    }
  };

  const check = async () => {
    const target = store.get().target.trim();
    if (!target) {
      store.set({ error: t("migrate.needTarget"), preflight: null });
      return;
    }
    store.set({ working: true, error: null });
    try {
      store.set({ preflight: await p.invoke("preflight_migrate_root", { targetPath: target }) });
    } catch (e) {
      store.set({ error: errorText(e), preflight: null });
    } finally {
      store.set({ working: false });
    }
  };

  // The move under its busy notice, kept for the window's session until
  // its answer comes.
  const changeRoot = async (path: string | null) => {
    keepRootChange(p, { by: "settings", path, migrate: true });
    try {
      return await busy(ctx, setupText((t) => t("migrate.working")), () => p.invoke("set_custom_root_dir", { path, migrate: true }));
    } finally {
      endRootChange(p);
    }
  };

  const afterMove = async (info: RootDirInfo) => {
    store.set({ info, preflight: null, target: "" });
    await loadMachine(ctx);
    await restartToApply(ctx);
  };

  const move = async () => {
    const pre = store.get().preflight;
    if (!pre?.canMigrate) return;
    if (!(await confirm(t("migrate.confirm", { from: pre.sourcePath, to: pre.targetPath }), t("migrate.start")))) return;
    store.set({ working: true });
    try {
      const info = await changeRoot(store.get().target.trim());
      await afterMove(rootMoved(ctx, info));
    } catch (e) {
      rootMoveFailed(ctx, e);
    } finally {
      store.set({ working: false });
    }
  };

  const resetDefault = async () => {
    if (!(await confirm(t("migrate.confirmReset"), t("migrate.reset")))) return;
    store.set({ working: true });
    try {
      const info = await changeRoot(null);
      await afterMove(rootMoved(ctx, info));
    } catch (e) {
      rootResetFailed(ctx, e);
    } finally {
      store.set({ working: false });
    }
  };

  return { store, load, setTarget, browse, check, move, resetDefault };
}

// ---- Diagnostics ---------------------------------------------------------------------

export function diagnosticFileName(nowMs: number): string {
  return `tallowick-diagnostic-${Math.floor(nowMs / 1000)}.zip`;
}

// The server's system information as it answered, whatever JSON that is
// (an object, a list, a text, a number); null without an answer in JSON.
export async function systemInfo(ctx: Ctx, timeoutMs: number): Promise<{ json: unknown } | null> {
  try {
    const text = await requestText(ctx.platform, `${serverBase(ctx.store.get())}/api/system-info`, { timeoutMs });
    return text.trim() ? { json: JSON.parse(text) } : null;
  } catch {
    return null;
  }
}

export async function exportDiagnostics(ctx: Ctx, t: SetupT): Promise<string | null> {
  const ws = workspaceOrError(ctx);
  if (ws === null) return null;
  const p = ctx.platform;
  try {
    // A bare name: the chooser starts where the user's downloads go.
    const dest = await p.invoke("plugin:dialog|save", {
      title: t("diag.export"),
      defaultPath: diagnosticFileName(p.timers.now()),
      filters: [{ name: "ZIP Archive", extensions: ["zip"] }],
    });
    if (!dest) return null;
    return await busy(ctx, setupText((t) => t("diag.working")), async () => {
      const info = await systemInfo(ctx, 5000);
      const path = await p.invoke("export_diagnostic_bundle", {
        workspaceId: ws,
        systemInfoJson: info ? JSON.stringify(info.json, null, 2) : null,
        destPath: dest,
      });
      await bundleMade(ctx, path);
      return path;
    });
  } catch (e) {
    choiceFailed(ctx, e);
    return null;
  }
}

// Says where the bundle is, and shows it in its folder.
export async function bundleMade(ctx: Ctx, path: string): Promise<void> {
  notify(ctx, "success", setupText((t) => t("diag.done", { path })));
  await ctx.platform.invoke("show_item_in_folder", { path }).catch(() => {});
}

// ---- Folders -------------------------------------------------------------------------

export function workspaceFolders(ctx: Ctx): { workspace: string; logs: string; identity: string } | null {
  const s = ctx.store.get();
  const ws = currentWorkspace(s) ?? s.workspaces.find((w) => w.id === "default") ?? null;
  if (!ws) return null;
  return { workspace: ws.path, logs: `${ws.path}/logs`, identity: `${ws.path}/identity` };
}

// Shows the folder, else opens it, else opens the workspace itself.
export async function openFolder(ctx: Ctx, path: string, workspace: string): Promise<void> {
  const p = ctx.platform;
  try {
    await p.invoke("show_item_in_folder", { path });
    return;
  } catch {
    /* next way */
  }
  try {
    await p.invoke("open_file_with_default", { path });
    return;
  } catch (e) {
    if (path === workspace) {
      notify(ctx, "error", errorText(e));
      return;
    }
  }
  try {
    await p.invoke("open_file_with_default", { path: workspace });
  } catch (e) {
    notify(ctx, "error", errorText(e));
  }
}

// ---- Factory reset -------------------------------------------------------------------

export const RESET_WORD = "RESET";
export const resetConfirmed = (typed: string) => typed === RESET_WORD;

// The reset's answer in the interface's language: the program words it in
// Chinese, "已清理: <names>" or "无需清理（已是初始状态）", then
// " (已停止 <n> 个进程)" when it stopped servers; any other stays as it came.
export function resetDoneText(answer: string, t: SetupT): string {
  const words = /^(?:(无需清理（已是初始状态）)|已清理: (.+?))(?: \(已停止 (\d+) 个进程\))?$/.exec(answer);
  if (!words) return answer;
  const head = words[1] ? t("reset.nothing") : t("reset.removed", { names: words[2] });
  return words[3] ? `${head} (${t("reset.stopped", { n: words[3] })})` : head;
}

// Local storage is cleared only once the program has reset; then the page
// loads again into the wizard.
export async function factoryReset(ctx: Ctx, reload: () => void): Promise<boolean> {
  let answer: string;
  try {
    answer = await busy(ctx, setupText((t) => t("reset.working")), () => ctx.platform.invoke("factory_reset"));
  } catch (e) {
    resetFailed(ctx, e);
    return false;
  }
  await resetDone(ctx, answer, reload);
  return true;
}

export function resetFailed(ctx: Ctx, e: unknown): void {
  const error = errorText(e);
  notify(ctx, "error", setupText((t) => holdRefusalText(t, error)));
}

// After the program's reset: says what it did, then the page starts anew in the wizard.
export async function resetDone(ctx: Ctx, answer: string, reload: () => void): Promise<void> {
  notify(ctx, "success", setupText((t) => resetDoneText(answer, t)));
  ctx.platform.storage.clear();
  await sleep(ctx.platform.timers, 1500);
  ctx.store.set({ screen: "wizard" });
  reload();
}
