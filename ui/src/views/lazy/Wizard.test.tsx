import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDesktop } from "../../flows/desktop";
import { FakePlatform } from "../../flows/fakePlatform";
import { DesktopContext } from "../context";
import Wizard from "./Wizard";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let platform: FakePlatform;

const check = (conflicts: string[]) => ({
  tallowickRoot: "/home/u/.tallowick",
  hasOldVenv: false,
  hasOldRuntime: false,
  hasOldWorkspaces: false,
  oldVersion: null,
  currentVersion: "1.27.5",
  runningProcesses: [],
  diskUsageMb: 0,
  conflicts,
});

beforeEach(() => {
  vi.useFakeTimers();
  platform = new FakePlatform();
  Object.assign(platform.commands, {
    list_workspaces: () => [{ id: "default", name: "默认工作区", path: "/home/u/.tallowick/workspaces/default", isCurrent: true }],
    get_current_workspace_id: () => "default",
    check_backend_availability: () => ({ bundled: false, venvReady: false, exePath: "", bundledChecked: "", venvChecked: "" }),
  });
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.useRealTimers();
});

async function show() {
  const desktop = createDesktop(platform, "zh");
  act(() =>
    root.render(
      <DesktopContext.Provider value={desktop}>
        <Wizard logo="" />
      </DesktopContext.Provider>,
    ),
  );
  await act(async () => {
    await vi.advanceTimersByTimeAsync(3000);
  });
}

const $ = (css: string) => container.querySelector<HTMLElement>(css);

describe("the welcome page's environment card", () => {
  it.each([
    [[], null],
    [["已清理旧版 venv"], "环境清理完成"],
    [["检测到 2 个后端进程"], "检测到环境异常"],
  ])("with conflicts %j shows the heading %s", async (conflicts, heading) => {
    platform.commands.check_environment = () => check(conflicts);
    await show();
    expect($(".ob-env-head strong")?.textContent ?? null).toBe(heading);
    expect($(".ob-env-path")?.textContent).toBe("检查路径: /home/u/.tallowick");
  });
});

describe("the agreement page", () => {
  it("has the focus in its input when it opens", async () => {
    platform.commands.check_environment = () => check([]);
    await show();
    act(() => $("#ob-start")!.click());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect($("#ob-agreement")).not.toBeNull();
    expect(document.activeElement?.id).toBe("ob-agreement-input");
  });
});
