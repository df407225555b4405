import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakePlatform, fakeCtx, shownNotices } from "./fakePlatform";
import { otherServerWorkspace, runsHere, type Ctx } from "./state";
import { createWorkspace, switchWorkspace } from "./workspaces";

let platform: FakePlatform;
let ctx: Ctx;
let shown: string[];

beforeEach(() => {
  platform = new FakePlatform();
  let current = "default";
  const list = () => [
    { id: "default", name: "默认工作区", path: "/r/workspaces/default", isCurrent: current === "default" },
    { id: "work", name: "工作", path: "/r/workspaces/work", isCurrent: current === "work" },
  ];
  Object.assign(platform.commands, {
    set_current_workspace: ({ id }: Record<string, unknown>) => {
      if (id === "gone") throw "workspace id not found";
      current = String(id);
      return null;
    },
    get_platform_info: () => ({ os: "linux", arch: "x86_64", homeDir: "/h", tallowickRootDir: "/r" }),
    list_workspaces: list,
    get_current_workspace_id: () => current,
    create_workspace: ({ id, name }: Record<string, unknown>) => {
      current = String(id);
      return { id, name, path: `/r/workspaces/${id}`, isCurrent: true };
    },
    // The server of "default" runs, by its pid file.
    tallowick_service_status: ({ workspaceId }: Record<string, unknown>) =>
      workspaceId === "default"
        ? { running: true, pid: 4242, pidFile: "/r/run/tallowick-default.pid", heartbeatPhase: "", heartbeatStale: false, heartbeatAgeSecs: 1 }
        : { running: false, pid: null, pidFile: `/r/run/tallowick-${workspaceId}.pid`, heartbeatPhase: "", heartbeatStale: null, heartbeatAgeSecs: null },
  });
  ctx = fakeCtx(platform, { currentWorkspaceId: "default", env: { OLD: "1" } });
  shown = shownNotices(ctx);
});

afterEach(() => vi.useRealTimers());

describe("workspaces", () => {
  it.each([
    [false, "已切换当前工作区：work"],
    [true, "已切换当前工作区：work（后端仍在旧工作区运行，请重启服务以应用新工作区）"],
  ])("switching with the server running %s says %s", async (running, text) => {
    ctx.store.set({ serverRunning: running });
    await switchWorkspace(ctx, "work");
    expect(platform.commandOrder()).toEqual([
      "set_current_workspace",
      "get_platform_info",
      "list_workspaces",
      "get_current_workspace_id",
      "tallowick_service_status",
    ]);
    expect(shown).toEqual(["切换工作区...", text]);
    expect(ctx.store.get()).toMatchObject({ currentWorkspaceId: "work", env: {} });
    expect(platform.called("tallowick_service_stop")).toHaveLength(0);
  });

  it("shows a refused switch's error and keeps the workspace", async () => {
    await switchWorkspace(ctx, "gone");
    expect(shown).toEqual(["切换工作区...", "workspace id not found"]);
    expect(ctx.store.get().currentWorkspaceId).toBe("default");
  });

  it("quick creation names the new workspace with its id", async () => {
    expect(await createWorkspace(ctx, "lab", "实验室")).toBe(true);
    expect(platform.called("create_workspace")[0].args).toEqual({ id: "lab", name: "实验室", setCurrent: true });
    expect(shown).toEqual(["已创建工作区：实验室 (lab)"]);
    expect(ctx.store.get().currentWorkspaceId).toBe("lab");
  });

  it("a workspace shows the server running only when it is the running server's", async () => {
    const running = { running: true, pid: 4242, pidFile: "/r/run/tallowick-default.pid", heartbeatPhase: "", heartbeatStale: false, heartbeatAgeSecs: 1 };
    ctx.store.set({ serverRunning: true, serverWorkspace: "default", service: running });
    await createWorkspace(ctx, "lab", "实验室");
    expect(runsHere(ctx.store.get())).toBe(false);
    expect(otherServerWorkspace(ctx.store.get())).toBe("default");
    expect(ctx.store.get().service?.pid).toBeNull();

    await switchWorkspace(ctx, "default");
    expect(shown.at(-1)).toBe("已切换当前工作区：default");
    expect(runsHere(ctx.store.get())).toBe(true);
    expect(ctx.store.get().service?.pid).toBe(4242);

    await switchWorkspace(ctx, "work");
    expect(shown.at(-1)).toBe("已切换当前工作区：work（后端仍在旧工作区运行，请重启服务以应用新工作区）");
    expect(otherServerWorkspace(ctx.store.get())).toBe("default");
  });
});
