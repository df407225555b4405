import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setupTranslator } from "../i18n/setup";
import { FakePlatform, fakeCtx, json, refused, shownNotices } from "./fakePlatform";
import {
  backupNow,
  backupSettings,
  createCliCard,
  createRootMove,
  exportDiagnostics,
  factoryReset,
  freeSpaceText,
  isAbsoluteFolder,
  messageTone,
  openFolder,
  preflightReasonText,
  resetConfirmed,
  resetDoneText,
  restoreBackup,
  rootErrorText,
  saveBackupSettings,
  sizeText,
} from "./maintenance";
import type { Ctx } from "./state";

const t = setupTranslator("zh");
// The confirmations asked, each answered yes.
const asked: string[] = [];
const confirm = async (message: string) => (asked.push(message), true);
let platform: FakePlatform;
let ctx: Ctx;

beforeEach(() => {
  asked.length = 0;
  vi.useFakeTimers();
  platform = new FakePlatform();
  ctx = fakeCtx(platform, { currentWorkspaceId: "default" });
});
afterEach(() => vi.useRealTimers());

describe("the command-line card", () => {
  it("takes the switches from the status and registers the chosen names, the full one first", async () => {
    let registered: string[] = [];
    platform.commands.get_cli_status = () => ({ registeredCommands: registered, inPath: registered.length > 0, binDir: "/opt/t/bin" });
    platform.commands.register_cli = (a) => ((registered = a.commands as string[]), `已注册: ${registered.join(", ")}`);
    const card = createCliCard(ctx, t);
    await card.read();
    expect(card.store.get()).toMatchObject({ full: false, short: false, path: false });
    await card.register();
    expect(card.store.get().message).toBe("请至少选择一个命令名称");
    expect(platform.called("register_cli")).toHaveLength(0);
    card.set({ short: true, full: true, path: true });
    await card.register();
    expect(platform.called("register_cli")[0].args).toEqual({ commands: ["tallowick", "tk"], addToPath: true });
    expect(card.store.get()).toMatchObject({ full: true, short: true, path: true });
  });

  // The program answers in Chinese; the card says the same in the language shown.
  it.each<["zh" | "en", string[], boolean, string, string]>([
    ["zh", ["tk"], false, "✓ CLI 命令已注册: tk", "✓ CLI 命令已注销"],
    ["zh", ["tallowick", "tk"], true, "✓ CLI 命令已注册: tallowick, tk (已添加到 PATH)", "✓ CLI 命令已注销"],
    ["en", ["tallowick", "tk"], true, "✓ CLI commands registered: tallowick, tk (added to PATH)", "✓ CLI commands unregistered"],
  ])("in %s, registering %j (PATH %s) says %s", async (language, names, path, registered, unregistered) => {
    platform.commands.get_cli_status = () => ({ registeredCommands: [], inPath: false, binDir: "/b" });
    platform.commands.register_cli = (a) => `CLI 命令已注册: ${(a.commands as string[]).join(", ")}${a.addToPath ? " (已添加到 PATH)" : ""}`;
    platform.commands.unregister_cli = () => "CLI 命令已注销";
    const card = createCliCard(ctx, setupTranslator(language));
    card.set({ full: names.includes("tallowick"), short: names.includes("tk"), path });
    await card.register();
    expect(card.store.get().message).toBe(registered);
    await card.unregister();
    expect(card.store.get().message).toBe(unregistered);
  });

  it("shows a failure with the cross mark", async () => {
    platform.commands.get_cli_status = () => ({ registeredCommands: ["tk"], inPath: false, binDir: "/b" });
    platform.commands.unregister_cli = () => {
      throw "remove tk failed: Permission denied (os error 13)";
    };
    const card = createCliCard(ctx, t);
    await card.read();
    await card.unregister();
    expect(card.store.get().message).toBe("✗ 注销失败: remove tk failed: Permission denied (os error 13)");
  });

  it.each([
    [
      "CLI 命令需要的服务启动程序不存在，未注册 (server launcher not found): /app/resources/tallowick-server/tallowick-server",
      "✗ Registration failed: The commands need the server's launcher, which is missing, so they were not registered: /app/resources/tallowick-server/tallowick-server",
    ],
    [
      "未找到后端可执行文件（tallowick-server 或 venv python）\n已检查: /a | /b",
      "✗ Registration failed: No backend executable found (tallowick-server or venv python)\nChecked: /a | /b",
    ],
    [
      "CLI 命令目录的路径不是 UTF-8 文本，无法注册: /opt/caf\uFFFD/bin",
      "✗ Registration failed: The commands' folder path is not UTF-8 text, so they cannot be registered: /opt/caf\uFFFD/bin",
    ],
    ["创建 bin 目录失败: Permission denied (os error 13)", "✗ Registration failed: 创建 bin 目录失败: Permission denied (os error 13)"],
  ])("an English card says the program's refusal %# in English", async (refusal, shown) => {
    platform.commands.get_cli_status = () => ({ registeredCommands: [], inPath: false, binDir: "/b" });
    platform.commands.register_cli = () => {
      throw refusal;
    };
    const card = createCliCard(ctx, setupTranslator("en"));
    card.set({ full: true });
    await card.register();
    expect(card.store.get().message).toBe(shown);
    const zh = createCliCard(ctx, t);
    zh.set({ full: true });
    await zh.register();
    expect(zh.store.get().message).toBe(`✗ 注册失败: ${refusal}`);
  });

  it.each([
    ["✓ 已注册", "ok"],
    ["✗ 注册失败: x", "bad"],
    ["请至少选择一个命令名称", "warn"],
  ])("%s is %s", (message, tone) => expect(messageTone(message)).toBe(tone));
});

describe("a backup", () => {
  const exported = { status: "ok", path: "/b/tallowick-backup-default-1.zip", filename: "tallowick-backup-default-1.zip" };

  it("without a folder asks for one and enters it into the unsaved settings", async () => {
    platform.commands["plugin:dialog|open"] = () => "/media/usb";
    platform.commands.export_workspace_backup = () => exported;
    const entered: string[] = [];
    const notices = shownNotices(ctx);
    expect(await backupNow(ctx, t, backupSettings({}), (p) => entered.push(p))).toEqual({
      filename: "tallowick-backup-default-1.zip",
      size_bytes: 0,
    });
    expect(entered).toEqual(["/media/usb"]);
    expect(platform.called("export_workspace_backup")[0].args).toEqual({
      workspaceId: "default",
      outputDir: "/media/usb",
      includeUserdata: true,
      includeMedia: false,
      apiPort: 18900,
    });
    expect(notices).toEqual(["正在备份...", "备份完成：tallowick-backup-default-1.zip"]);
  });

  it("a cancelled folder choice ends the flow", async () => {
    platform.commands["plugin:dialog|open"] = () => null;
    expect(await backupNow(ctx, t, backupSettings({}), () => {})).toBeNull();
    expect(platform.called("export_workspace_backup")).toHaveLength(0);
  });

  it("reads the settings' texts: only \"true\" is true", async () => {
    platform.commands.export_workspace_backup = () => ({ path: "/b/x.zip" });
    const notices = shownNotices(ctx);
    await backupNow(ctx, t, backupSettings({ BACKUP_PATH: "/b", BACKUP_INCLUDE_USERDATA: "yes", BACKUP_INCLUDE_MEDIA: "true" }), () => {});
    expect(platform.called("export_workspace_backup")[0].args).toMatchObject({ includeUserdata: false, includeMedia: true });
    expect(notices).toContain("备份完成：/b/x.zip");
  });
});

// The program and the server would each read a relative folder from where
// they run: neither a backup nor the saved setting takes one.
describe("a relative backup folder", () => {
  it.each(["backups", "~/backups", "./b"])("%j is refused, with nothing written", async (folder) => {
    platform.commands.export_workspace_backup = () => ({ path: "/b/x.zip" });
    platform.commands.workspace_update_env = () => null;
    const notices = shownNotices(ctx);
    const refused = `备份存储位置需要是绝对路径（如 /data/backups）：${folder}`;
    expect(await backupNow(ctx, t, backupSettings({ BACKUP_PATH: folder }), () => {})).toBeNull();
    expect(await saveBackupSettings(ctx, { BACKUP_PATH: ` ${folder}` })).toBe(false);
    expect(notices).toEqual([refused, refused]);
    expect(platform.called("export_workspace_backup")).toHaveLength(0);
    expect(platform.called("workspace_update_env")).toHaveLength(0);
  });

  it.each(["/media/usb", "D:\\Backups"])("%j is taken", (folder) => expect(isAbsoluteFolder(folder)).toBe(true));
});

// The service on the local address backs up and restores its own workspace,
// whatever workspace the request is for.
describe("a backup or restore while another workspace's service runs", () => {
  it.each<[string, () => Promise<unknown>, string]>([
    ["a backup", () => backupNow(ctx, t, backupSettings({ BACKUP_PATH: "/b" }), () => {}), "export_workspace_backup"],
    ["a restore", () => restoreBackup(ctx, t, confirm), "import_workspace_backup"],
  ])("%s asks nothing of it and says why", async (_, run, command) => {
    ctx = fakeCtx(platform, { currentWorkspaceId: "w2", mode: "local", serverRunning: true, serverWorkspace: "w1" });
    platform.commands["plugin:dialog|open"] = () => "/b/backup.zip";
    platform.commands[command] = () => ({ status: "ok", filename: "t.zip", restored_count: 1 });
    const notices = shownNotices(ctx);
    expect(await run()).toBeFalsy();
    expect(platform.called(command)).toHaveLength(0);
    expect(notices).toEqual(["正在运行的是工作区 w1 的服务，备份与还原会作用于该工作区。请先停止服务，或切换到该工作区。"]);
  });

  it("its own service is asked", async () => {
    ctx = fakeCtx(platform, { currentWorkspaceId: "w1", mode: "local", serverRunning: true, serverWorkspace: "w1" });
    platform.commands["plugin:dialog|open"] = () => "/b/backup.zip";
    platform.commands.import_workspace_backup = () => ({ status: "ok", restored_count: 3 });
    expect(await restoreBackup(ctx, t, confirm)).toBe(true);
    expect(platform.called("import_workspace_backup")[0].args).toMatchObject({ workspaceId: "w1", apiPort: 18900 });
  });
});

describe("a backup that left files out", () => {
  it.each<[string, unknown, string]>([
    [
      "the program's records",
      [{ path: "memory/a.db", error: "Permission denied (os error 13)" }, { path: "skills/b.md", error: "x" }],
      "备份完成：t.zip\n其中 2 个文件无法读取，没有备份：memory/a.db, skills/b.md",
    ],
    ["a server's names", ["a.txt"], "备份完成：t.zip\n其中 1 个文件无法读取，没有备份：a.txt"],
    [
      "more names than a notice holds",
      Array.from({ length: 10 }, (_, i) => `f${i}`),
      "备份完成：t.zip\n其中 10 个文件无法读取，没有备份：f0, f1, f2, f3, f4, f5, f6, f7, …",
    ],
  ])("names them in a warning that stays: %s", async (_, unreadable, text) => {
    platform.commands.export_workspace_backup = () => ({ status: "ok", filename: "t.zip", unreadable_files: unreadable });
    await backupNow(ctx, t, backupSettings({ BACKUP_PATH: "/b" }), () => {});
    expect(ctx.store.get().notices.map((n) => [n.kind, n.text])).toEqual([["warn", text]]);
    await vi.advanceTimersByTimeAsync(60000);
    expect(ctx.store.get().notices).toHaveLength(1);
  });

  it.each([
    [[], "success"],
    [null, "success"],
  ])("an empty or absent list is plain success: %j", async (unreadable, kind) => {
    platform.commands.export_workspace_backup = () => ({ status: "ok", filename: "t.zip", unreadable_files: unreadable });
    await backupNow(ctx, t, backupSettings({ BACKUP_PATH: "/b" }), () => {});
    expect(ctx.store.get().notices.map((n) => n.kind)).toEqual([kind]);
  });
});

describe("backup sizes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [28 * 1024 + 100, "28 KB"],
    [1024 * 1024 - 1, "1.0 MB"],
    [1.44 * 1024 * 1024, "1.4 MB"],
    [1024 * 1024 * 1024 - 1, "1.0 GB"],
    [5.25 * 1024 ** 3, "5.3 GB"],
  ])("%d bytes read %s", (bytes, text) => expect(sizeText(bytes)).toBe(text));
});

describe("moving the data root", () => {
  const preflight = (canMigrate: boolean) => ({
    sourcePath: "/h/.tallowick",
    sourceSizeMb: 12.3,
    targetPath: "/data/t",
    targetFreeMb: 2048,
    entries: [],
    canMigrate,
    reason: canMigrate ? "" : "后端服务正在运行，请先停止服务",
  });

  it("a blank target asks for one; a refused check keeps the move off", async () => {
    platform.commands.preflight_migrate_root = () => preflight(false);
    const move = createRootMove(ctx, t, confirm);
    move.setTarget("   ");
    await move.check();
    expect(move.store.get().error).toBe("输入目标路径或点击浏览选择");
    move.setTarget(" /data/t ");
    await move.check();
    expect(platform.called("preflight_migrate_root")[0].args).toEqual({ targetPath: "/data/t" });
    await move.move();
    expect(asked).toEqual([]);
    expect(platform.called("set_custom_root_dir")).toHaveLength(0);
    // A changed target clears the check.
    move.setTarget("/data/u");
    expect(move.store.get().preflight).toBeNull();
  });

  it("moves after the confirmation, then restarts to apply", async () => {
    platform.commands.preflight_migrate_root = () => preflight(true);
    platform.commands.set_custom_root_dir = () => ({ defaultRoot: "/h/.tallowick", currentRoot: "/data/t", customRoot: "/data/t" });
    platform.commands.get_current_workspace_id = () => "default";
    platform.http = () => refused();
    const notices = shownNotices(ctx);
    const move = createRootMove(ctx, t, confirm);
    move.setTarget("/data/t");
    await move.check();
    const done = move.move();
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(asked[0]).toBe(
      "确认将数据从\n/h/.tallowick\n迁移到\n/data/t\n？\n\n迁移完成后原路径数据将被自动清理。迁移过程中请勿关闭应用。",
    );
    expect(platform.called("set_custom_root_dir")[0].args).toEqual({ path: "/data/t", migrate: true });
    expect(notices).toContain("迁移完成！数据目录已切换到新路径，原路径数据已清理。");
    expect(move.store.get().info?.currentRoot).toBe("/data/t");
    expect(platform.commandOrder()).toContain("tallowick_ensure_channel_deps");
  });

  it("a failed move says the configuration is unchanged", async () => {
    platform.commands.preflight_migrate_root = () => preflight(true);
    platform.commands.set_custom_root_dir = () => {
      throw "copy failed: No space left on device (os error 28)";
    };
    const notices = shownNotices(ctx);
    const move = createRootMove(ctx, t, confirm);
    move.setTarget("/data/t");
    await move.check();
    await move.move();
    expect(notices).toContain("迁移失败：copy failed: No space left on device (os error 28)\n配置未更改，数据安全。");
  });

  it.each([
    [512, "512 MB"],
    [1023.9, "1023 MB"],
    [1024, "1.0 GB"],
    [50 * 1024 + 300, "50.3 GB"],
  ])("free space %d MB reads %s", (mb, text) => expect(freeSpaceText(mb)).toBe(text));
});

// The program words the check's reasons in Chinese: the card says them in
// the language shown, a reason it does not know as it came.
describe("the migration check's reason", () => {
  it.each([
    ["可以迁移", "Ready to move"],
    ["当前数据目录为空，无需迁移", "The current data folder is empty; there is nothing to move"],
    ["目标路径已存在部分数据，已有数据将被跳过", "Some of the data is already at the target; what is there is skipped"],
    ["目标路径与当前路径相同", "The target is the current data folder"],
    [
      "目标路径位于当前数据目录或待迁移的目录之内，请选择其他位置",
      "The target lies inside the current data folder or a folder to be moved; choose another place",
    ],
    ["目标磁盘空间不足（需要 1321 MB，可用 900 MB）", "Not enough space at the target (needs 1321 MB, 900 MB free)"],
    [
      "检测到后台服务正在运行（default (PID=42)），请先停止服务后再迁移数据目录",
      "A service is running (default (PID=42)): stop it before moving the data folder",
    ],
    ["指定的路径已存在但不是目录", "The path exists but is not a folder"],
    [
      "Python 环境正在安装或更新，请等待完成后再迁移数据目录",
      "The Python environment is being installed or updated: wait for it to finish before moving the data folder",
    ],
    [
      "后台服务正在启动，请等待启动完成后再迁移数据目录",
      "The service is starting: wait for the start to finish before moving the data folder",
    ],
    [
      "数据目录正在迁移，请等待迁移完成后再迁移数据目录",
      "The data folder is being moved: wait for the move to finish before moving the data folder",
    ],
    [
      "数据目录正在清理，请等待清理完成后再迁移数据目录",
      "The data folder is being cleaned up: wait for the clean-up to finish before moving the data folder",
    ],
    ["目标目录无写入权限: x", "目标目录无写入权限: x"],
  ])("%j", (reason, english) => {
    expect(preflightReasonText(reason, setupTranslator("zh"))).toBe(reason);
    expect(preflightReasonText(reason, setupTranslator("en"))).toBe(english);
  });
});

// The program refuses a typed root in Chinese: the check, the move and the
// wizard say it in the language shown, an error they do not know as it came.
describe("a refused data root", () => {
  it.each([
    ["请使用绝对路径", "Please use an absolute path"],
    [
      "请使用绝对路径（如 D:\\MyData\\.tallowick 或 /data/tallowick）",
      "Please use an absolute path (such as D:\\MyData\\.tallowick or /data/tallowick)",
    ],
    ["指定的路径已存在但不是目录", "The path exists but is not a folder"],
    ["无法创建目标目录: Permission denied (os error 13)", "Cannot create the target folder: Permission denied (os error 13)"],
    ["目标目录无写入权限: Read-only file system (os error 30)", "The target folder cannot be written to: Read-only file system (os error 30)"],
    [
      "检测到后台服务正在运行（default (PID=42)），请先停止服务后再迁移数据目录",
      "A service is running (default (PID=42)): stop it before moving the data folder",
    ],
    [
      "检测到后台服务正在运行（default (PID=42)），请先停止服务后再更换数据目录",
      "A service is running (default (PID=42)): stop it before changing the data folder",
    ],
    [
      "后台服务正在启动，请等待启动完成后再更换数据目录",
      "The service is starting: wait for the start to finish before changing the data folder",
    ],
    [
      "关键目录 workspaces 复制失败，已中止迁移，配置未更改。错误: read dir /x: Permission denied (os error 13)",
      "Copying the essential folder workspaces failed; the move was stopped and the configuration is unchanged. Error: read dir /x: Permission denied (os error 13)",
    ],
    [
      "关键文件 state.json 复制失败，已中止迁移，配置未更改。错误: No space left on device (os error 28)",
      "Copying the essential file state.json failed; the move was stopped and the configuration is unchanged. Error: No space left on device (os error 28)",
    ],
    [
      "迁移完成后目标目录不可访问，未更改配置。请检查磁盘连接后重试。",
      "The target folder cannot be reached after the copy; the configuration is unchanged. Check the disk's connection and try again.",
    ],
    ["lock failed: poisoned", "lock failed: poisoned"],
  ])("%j", (error, english) => {
    expect(rootErrorText(error, setupTranslator("zh"))).toBe(error);
    expect(rootErrorText(error, setupTranslator("en"))).toBe(english);
  });

  it("a failed move in English says why in English", async () => {
    platform.commands.preflight_migrate_root = () => ({
      sourcePath: "/h/.tallowick",
      sourceSizeMb: 1,
      targetPath: "/data/t",
      targetFreeMb: 2048,
      entries: [],
      canMigrate: true,
      reason: "",
    });
    platform.commands.set_custom_root_dir = () => {
      throw "目标目录无写入权限: Read-only file system (os error 30)";
    };
    ctx.store.set({ language: "en" });
    const notices = shownNotices(ctx);
    const move = createRootMove(ctx, setupTranslator("en"), confirm);
    move.setTarget("/data/t");
    await move.check();
    await move.move();
    expect(notices).toContain(
      "The move failed: The target folder cannot be written to: Read-only file system (os error 30)\nThe configuration is unchanged and the data is safe.",
    );
  });
});

describe("the diagnostics export", () => {
  const platformInfo = (homeDir: string) => ({ os: "linux", arch: "x86_64", homeDir, tallowickRootDir: "/h/.tallowick" });
  it("proposes only the file's name: the chooser starts in the user's download folder", async () => {
    vi.setSystemTime(1_700_000_000_500);
    ctx.store.set({ platformInfo: platformInfo("/home/u") });
    platform.commands["plugin:dialog|save"] = () => null;
    expect(await exportDiagnostics(ctx, t)).toBeNull();
    expect(platform.called("plugin:dialog|save")[0].args).toMatchObject({
      defaultPath: "tallowick-diagnostic-1700000000.zip",
      filters: [{ name: "ZIP Archive", extensions: ["zip"] }],
    });
    expect(platform.called("export_diagnostic_bundle")).toHaveLength(0);
  });

  it.each<[string, () => Response | Error, string | null]>([
    ["an object", () => json({ os: "Linux", version: "1.27.5" }), '{\n  "os": "Linux",\n  "version": "1.27.5"\n}'],
    ["a list", () => json([{ os: "Linux" }, 2]), '[\n  {\n    "os": "Linux"\n  },\n  2\n]'],
    ["a text", () => json("Linux 6.1"), '"Linux 6.1"'],
    ["a number", () => json(42), "42"],
    ["null", () => json(null), "null"],
    ["no server", () => refused(), null],
    ["no JSON", () => new Response("<html>", { status: 200 }), null],
  ])("hands over the server's system information as it answered: %s", async (_, answer, handed) => {
    ctx.store.set({ platformInfo: platformInfo("/h") });
    platform.commands["plugin:dialog|save"] = () => "/h/d.zip";
    platform.commands.export_diagnostic_bundle = (args) => args.destPath;
    platform.http = answer;
    expect(await exportDiagnostics(ctx, t)).toBe("/h/d.zip");
    expect(platform.called("export_diagnostic_bundle")[0].args.systemInfoJson).toBe(handed);
    expect(platform.called("show_item_in_folder")[0].args).toEqual({ path: "/h/d.zip" });
  });
});

// The file chooser refuses in the program's Chinese a path whose name is no
// UTF-8 text; the backup, the restore, the diagnostics and the data root's
// move say it in the language shown, any other failure as it came.
describe("a chosen path that is no text", () => {
  const refusal = "所选路径的名称不是 UTF-8 文本，无法使用：/h/caf\uFFFD";
  const flows: [string, () => Promise<unknown>][] = [
    ["a backup", () => backupNow(ctx, t, backupSettings({}), () => {})],
    ["a restore", () => restoreBackup(ctx, t, confirm)],
    ["the diagnostics", () => exportDiagnostics(ctx, t)],
    ["the data root's target", () => createRootMove(ctx, t, confirm).browse()],
  ];
  it.each(flows)("%s says it in English, nothing done", async (_, run) => {
    ctx.store.set({ language: "en" });
    for (const chooser of ["plugin:dialog|open", "plugin:dialog|save"] as const) {
      platform.commands[chooser] = () => {
        throw refusal;
      };
    }
    const notices = shownNotices(ctx);
    await run();
    expect(notices).toEqual(["The chosen path's name is not UTF-8 text and cannot be used: /h/caf\uFFFD"]);
    expect(platform.calls.map((c) => c.command).filter((c) => !c.startsWith("plugin:"))).toEqual([]);
  });

  it("in Chinese as the program words it; another failure as it came", async () => {
    platform.commands["plugin:dialog|save"] = () => {
      throw refusal;
    };
    const notices = shownNotices(ctx);
    await exportDiagnostics(ctx, t);
    ctx.store.set({ language: "en" });
    platform.commands["plugin:dialog|save"] = () => {
      throw "no display";
    };
    await exportDiagnostics(ctx, t);
    expect(notices).toEqual([refusal, "no display"]);
  });
});

describe("opening a folder", () => {
  const ws = "/h/.tallowick/workspaces/default";
  it.each([
    ["shown", [true], ["show_item_in_folder"], null],
    ["opened", [false, true], ["show_item_in_folder", "open_file_with_default"], null],
    ["the workspace opened instead", [false, false, true], ["show_item_in_folder", "open_file_with_default", "open_file_with_default"], null],
    ["a last failure shown", [false, false, false], ["show_item_in_folder", "open_file_with_default", "open_file_with_default"], "no opener (3)"],
  ])("%s", async (_, outcomes, order, error) => {
    let n = 0;
    const next = () => {
      if (!outcomes[n++]) throw `no opener (${n})`;
      return null;
    };
    platform.commands.show_item_in_folder = next;
    platform.commands.open_file_with_default = next;
    const notices = shownNotices(ctx);
    await openFolder(ctx, `${ws}/logs`, ws);
    expect(platform.commandOrder()).toEqual(order);
    expect(platform.calls.at(-1)!.args.path).toBe(order.length === 3 ? ws : `${ws}/logs`);
    expect(notices).toEqual(error ? [error] : []);
  });
});

describe("the factory reset", () => {
  it.each([
    ["RESET", true],
    ["reset", false],
    ["RESET ", false],
    [" RESET", false],
    ["", false],
  ])("%j confirms: %s", (typed, ok) => expect(resetConfirmed(typed)).toBe(ok));

  it("clears local storage and reloads into the wizard only after success", async () => {
    platform.storage.set("tallowick_apiBaseUrl", "http://10.0.0.2:18900");
    platform.commands.factory_reset = () => {
      throw "reset failed: busy";
    };
    const notices = shownNotices(ctx);
    let reloads = 0;
    expect(await factoryReset(ctx, () => reloads++)).toBe(false);
    expect(platform.storage.get("tallowick_apiBaseUrl")).not.toBeNull();

    platform.commands.factory_reset = () => "已重置：停止 0 个进程";
    const done = factoryReset(ctx, () => reloads++);
    await vi.advanceTimersByTimeAsync(1499);
    expect(platform.storage.get("tallowick_apiBaseUrl")).toBeNull();
    expect(reloads).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(reloads).toBe(1);
    expect(ctx.store.get().screen).toBe("wizard");
    expect(notices).toEqual(["正在重置系统...", "reset failed: busy", "正在重置系统...", "已重置：停止 0 个进程"]);
  });

  // A reset refused while other work in the data folder goes on.
  it.each([
    [
      "后台服务正在启动，请等待启动完成后再清理或重置",
      "The service is starting: wait for the start to finish before cleaning up or resetting",
    ],
    [
      "Python 环境正在安装或更新，请等待完成后再清理或重置",
      "The Python environment is being installed or updated: wait for it to finish before cleaning up or resetting",
    ],
    [
      "数据目录正在迁移，请等待迁移完成后再清理或重置",
      "The data folder is being moved: wait for the move to finish before cleaning up or resetting",
    ],
    [
      "数据目录正在清理，请等待清理完成后再清理或重置",
      "The data folder is being cleaned up: wait for the clean-up to finish before cleaning up or resetting",
    ],
    ["部分重置失败: logs: busy", "部分重置失败: logs: busy"],
  ])("refused: %j", async (refusal, english) => {
    ctx.store.set({ language: "en" });
    platform.commands.factory_reset = () => {
      throw refusal;
    };
    const notices = shownNotices(ctx);
    expect(await factoryReset(ctx, () => {})).toBe(false);
    expect(notices).toEqual(["Resetting the system...", english]);
  });

  // The program words its answer in Chinese; the notice that shows until the
  // page reloads says it in the language shown.
  it.each([
    ["已清理: workspaces, venv, state.json", "Removed: workspaces, venv, state.json"],
    ["已清理: logs (已停止 2 个进程)", "Removed: logs (processes stopped: 2)"],
    ["无需清理（已是初始状态）", "Nothing to remove (already as freshly installed)"],
    ["无需清理（已是初始状态） (已停止 1 个进程)", "Nothing to remove (already as freshly installed) (processes stopped: 1)"],
    ["已重置", "已重置"],
  ])("%j", async (answer, english) => {
    expect(resetDoneText(answer, setupTranslator("zh"))).toBe(answer);
    ctx.store.set({ language: "en" });
    platform.commands.factory_reset = () => answer;
    const notices = shownNotices(ctx);
    const done = factoryReset(ctx, () => {});
    await vi.advanceTimersByTimeAsync(1500);
    await done;
    expect(notices).toEqual(["Resetting the system...", english]);
  });
});

describe("the backup history", () => {
  it("is empty without a server", async () => {
    const { backupHistory } = await import("./maintenance");
    platform.http = () => refused();
    expect(await backupHistory(ctx)).toEqual([]);
    platform.http = () => json({ backups: [{ filename: "a.zip", size_bytes: 1572864 }, { nope: 1 }] });
    expect(await backupHistory(ctx)).toEqual([{ filename: "a.zip", size_bytes: 1572864 }]);
  });
});
