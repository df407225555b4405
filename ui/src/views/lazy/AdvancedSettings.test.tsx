import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it } from "vitest";
import { createDesktop } from "../../flows/desktop";
import { FakePlatform, json } from "../../flows/fakePlatform";
import { DesktopContext } from "../context";
import { testPage } from "../testPage";
import AdvancedSettings from "./AdvancedSettings";

const page = testPage();
const { $, settle, click, type } = page;
let platform: FakePlatform;
let desktop: ReturnType<typeof createDesktop>;
// The backups in the folder, as the server lists them.
let backups: { filename: string; size_bytes: number }[];

beforeEach(() => {
  backups = [];
  platform = new FakePlatform();
  platform.http = (url) => {
    const path = new URL(url).pathname;
    if (path === "/api/config/env") return json({ env: { BACKUP_PATH: "/b" } });
    if (path === "/api/workspace/backups") return json({ backups });
    return json({});
  };
  Object.assign(platform.commands, {
    get_root_dir_info: () => ({ defaultRoot: "/h/.tallowick", currentRoot: "/h/.tallowick", customRoot: null }),
    export_workspace_backup: () => {
      backups = [{ filename: "tallowick-backup-default-1.zip", size_bytes: 28 * 1024 }];
      return { status: "ok", filename: "tallowick-backup-default-1.zip", path: "/b/tallowick-backup-default-1.zip", size_bytes: 28 * 1024 };
    },
    "plugin:dialog|open": () => "/b/tallowick-backup-default-1.zip",
  });
  desktop = createDesktop(platform, "zh");
  desktop.store.set({
    screen: "main",
    serverRunning: true,
    currentWorkspaceId: "default",
    workspaces: [{ id: "default", name: "默认工作区", path: "/h/.tallowick/workspaces/default", isCurrent: true }],
  });
});

async function show() {
  page.render(
    <DesktopContext.Provider value={desktop}>
      <AdvancedSettings />
    </DesktopContext.Provider>,
  );
  await settle();
}

describe("backups", () => {
  it("the history shows the backup just made, its size in a unit that fits", async () => {
    await show();
    expect($("#backup-history")?.textContent).toContain("暂无历史备份");
    await click("#backup-now");
    expect($("#backup-history li")?.textContent).toBe("tallowick-backup-default-1.zip28 KB");
  });

  it("the backup just made shows also in a folder the server does not know yet", async () => {
    platform.http = (url) => {
      const path = new URL(url).pathname;
      if (path === "/api/config/env") return json({ env: {} });
      if (path === "/api/workspace/backups") return json({ backups: [] });
      return json({});
    };
    platform.commands["plugin:dialog|open"] = () => "/media/usb";
    await show();
    await click("#backup-now");
    expect(($("#backup-path") as HTMLInputElement).value).toBe("/media/usb");
    expect([...document.querySelectorAll("#backup-history li")].map((li) => li.textContent)).toEqual([
      "tallowick-backup-default-1.zip28 KB",
    ]);
  });

  it("a backup under way when the page is opened again is not begun again, nor a folder asked for, nor other work", async () => {
    // The program runs its commands one at a time: the workspace's settings
    // are read only after the backup.
    desktop.store.set({ serverRunning: false });
    let backingUp: Promise<void> | null = null;
    let done = () => {};
    platform.commands.workspace_read_file = async () => {
      await backingUp;
      return "BACKUP_PATH=/b\n";
    };
    const made = platform.commands.export_workspace_backup;
    platform.commands.export_workspace_backup = async (args) => {
      backingUp = new Promise((resolve) => (done = resolve));
      await backingUp;
      return made(args);
    };
    await show();
    await click("#backup-now");
    page.render(<div />);
    await show();
    for (const button of ["#backup-now", "#backup-restore", "#diag-export"]) expect(($(button) as HTMLButtonElement).disabled).toBe(true);
    await click("#backup-now");
    expect(platform.called("export_workspace_backup")).toHaveLength(1);
    expect(platform.called("plugin:dialog|open")).toHaveLength(0);
    done();
    await settle();
    expect(($("#backup-path") as HTMLInputElement).value).toBe("/b");
    expect(($("#backup-now") as HTMLButtonElement).disabled).toBe(false);
  });

  it("a restore's confirmation starts on the safe button and names its action", async () => {
    await show();
    await click("#backup-restore");
    expect($("#confirm-dialog")).not.toBeNull();
    expect(document.activeElement?.id).toBe("confirm-cancel");
    expect($("#confirm-ok")?.textContent).toBe("还原");
    // Its close button is named for what it does, not by the sign it shows.
    expect($("#confirm-dialog .dialog-head button")?.getAttribute("aria-label")).toBe("关闭");
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    await settle();
    expect($("#confirm-dialog")).toBeNull();
    expect(platform.called("import_workspace_backup")).toHaveLength(0);
  });
});

describe("the first-run wizard", () => {
  it("opens again from the settings, where its failed steps are retried", async () => {
    await show();
    await click("#rerun-open");
    expect(desktop.store.get().screen).toBe("wizard");
  });
});

describe("paths", () => {
  it("hold their names whole, in parts that end at a separator", async () => {
    await show();
    const folders = [...document.querySelectorAll("#folders-card code.path")];
    expect(folders.map((c) => [...c.querySelectorAll(".path-part")].map((p) => p.textContent))).toContainEqual([
      "/",
      "h/",
      ".tallowick/",
      "workspaces/",
      "default/",
      "logs",
    ]);
  });
});

describe("moving the data root", () => {
  it("an English card says the program's refusal of a typed path in English", async () => {
    platform.commands.preflight_migrate_root = () => {
      throw "请使用绝对路径";
    };
    desktop.store.set({ language: "en" });
    await show();
    await type("#migrate-target", "data/here");
    await click("#migrate-check");
    // An error that appears is announced.
    expect($("#migrate-error[role=alert]")?.textContent).toBe("Please use an absolute path");
  });
});
