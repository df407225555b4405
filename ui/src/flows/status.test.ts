import { describe, expect, it, vi } from "vitest";
import { FakePlatform, fakeCtx, json, refused } from "./fakePlatform";
import type { DesktopState } from "./state";
import { refreshStatus } from "./status";

// What the interface knew before the refresh.
const KNOWN: Partial<DesktopState> = {
  channels: [{ id: "telegram", name: "Telegram", configured: true, enabled: true, status: "online" }],
  disabledViews: ["memory"],
};

function machine() {
  const platform = new FakePlatform();
  Object.assign(platform.commands, {
    autostart_is_enabled: () => true,
    get_auto_update: () => {
      throw "state lock failed";
    },
    workspace_read_file: ({ relativePath }: Record<string, unknown>) =>
      relativePath === ".env" ? "K=1\n" : JSON.stringify({ endpoints: [{ name: "main", api_key_env: "K" }] }),
    tallowick_list_skills: () => JSON.stringify([{ name: "local-skill" }]),
    tallowick_service_status: () => ({ running: true, pid: 7, pidFile: "/r/run/tallowick-default.pid" }),
    tallowick_list_processes: () => [
      { pid: 7, cmd: "python -m tallowick.main serve" },
      { pid: 8, cmd: "python -m tallowick.main serve" },
    ],
  });
  const ctx = fakeCtx(platform, {
    currentWorkspaceId: "default",
    platformInfo: { os: "linux", arch: "x86_64", homeDir: "/h", tallowickRootDir: "/h/.tallowick" },
  });
  return { platform, ctx };
}

describe("status refresh", () => {
  it("without a reachable server reads the workspace through the program", async () => {
    const { platform, ctx } = machine();
    await refreshStatus(ctx, true);
    const s = ctx.store.get();
    expect(s).toMatchObject({ autostart: true, autoUpdate: null, statusKnown: true, serverRunning: true });
    expect(s.env).toEqual({ K: "1" });
    expect(s.keyPresent).toEqual({ main: true });
    expect(s.skills).toEqual([{ name: "local-skill" }]);
    expect(s.processes.map((p) => p.pid)).toEqual([7, 8]);
    expect(platform.called("tallowick_list_skills")[0].args).toEqual({ venvDir: "/h/.tallowick/venv", workspaceId: "default" });
  });

  it("with a reachable server asks it first and falls back per item", async () => {
    const { platform, ctx } = machine();
    platform.http = (url) => {
      const path = new URL(url).pathname;
      if (path === "/api/health") return json({ status: "ok" });
      if (path === "/api/config/env") return json({ env: { FROM: "server" } });
      if (path === "/api/models") return json({ models: [{ name: "m1", model: "gpt" }] });
      if (path === "/api/config/endpoint-status") return json({ endpoints: [{ name: "m1", key_present: false }] });
      if (path === "/api/im/channels") return json({ channels: [{ id: "feishu", name: "飞书", configured: true }] });
      return refused(); // endpoints and skills
    };
    ctx.store.set({ processes: [{ pid: 1, cmd: "x" }] });
    await refreshStatus(ctx, true);
    const s = ctx.store.get();
    expect(s.env).toEqual({ FROM: "server" });
    expect(s.endpoints?.endpoints).toEqual([{ name: "m1", model: "gpt", provider: undefined }]);
    expect(s.keyPresent).toEqual({ m1: false });
    expect(s.skills).toEqual([{ name: "local-skill" }]);
    expect(s.channels[0].id).toBe("feishu");
    expect(s.service).toMatchObject({ running: true, pid: 7 });
    expect(s.processes).toEqual([]);
    expect(platform.called("workspace_read_file")).toHaveLength(0);
    expect(platform.called("tallowick_list_processes")).toHaveLength(0);
  });

  // Lists of something else once left the side bar and the status page unable to draw.
  it.each<[string, string, unknown, Partial<DesktopState>]>([
    ["skills that are no list", "/api/skills", { skills: { pdf: {} } }, { skills: [] }],
    ["skills without a text name", "/api/skills", { skills: [null, 5, { name: { x: 1 } }, { name: "pdf", description: 3 }] }, { skills: [{ name: "pdf" }] }],
    ["channels that are no list", "/api/im/channels", { channels: "feishu" }, { channels: KNOWN.channels }],
    [
      "channels without a text id",
      "/api/im/channels",
      { channels: [null, { id: ["x"] }, { id: "feishu", name: { zh: "飞书" }, configured: 1 }] },
      { channels: [{ id: "feishu", name: "feishu", configured: true, enabled: false, status: "" }] },
    ],
    ["hidden views that are no list", "/api/config/disabled-views", { disabled_views: 5 }, { disabledViews: ["memory"] }],
    ["hidden views that are not texts", "/api/config/disabled-views", { disabled_views: ["chat", 1, null] }, { disabledViews: ["chat"] }],
    ["key states that are no list", "/api/config/endpoint-status", { endpoints: 5 }, { keyPresent: { main: true } }],
  ])("a server's %s are taken for what they hold", async (_, path, answer, expected) => {
    const { platform, ctx } = machine();
    platform.http = (url) => {
      const asked = new URL(url).pathname;
      if (asked === "/api/health") return json({ status: "ok" });
      return asked === path ? json(answer) : refused();
    };
    ctx.store.set(KNOWN);
    await refreshStatus(ctx, true);
    expect(ctx.store.get()).toMatchObject({ statusKnown: true, serverRunning: true, ...expected });
  });

  it("a refresh that ends after a later one leaves the later one's findings", async () => {
    const { platform, ctx } = machine();
    // The first refresh lists one server, then waits long for the skills; a
    // second server starts, and the second refresh lists both.
    let listed = [{ pid: 7, cmd: "python -m tallowick.main serve" }];
    let skillsCame: (skills: string) => void = () => {};
    platform.commands.tallowick_list_processes = () => listed;
    platform.commands.tallowick_list_skills = () => new Promise<string>((resolve) => (skillsCame = resolve));
    const first = refreshStatus(ctx, true);
    await vi.waitFor(() => expect(platform.called("tallowick_list_skills")).toHaveLength(1));
    const slowSkills = skillsCame;
    listed = [...listed, { pid: 8, cmd: "python -m tallowick.main serve" }];
    const second = refreshStatus(ctx, true);
    await vi.waitFor(() => expect(platform.called("tallowick_list_skills")).toHaveLength(2));
    skillsCame("[]");
    await second;
    slowSkills("[]");
    await first;
    expect(ctx.store.get().processes.map((p) => p.pid)).toEqual([7, 8]);
  });

  it("does not probe a server that is not known to run unless forced", async () => {
    const { platform, ctx } = machine();
    await refreshStatus(ctx);
    expect(platform.requests).toEqual([]);
  });

  it("a server that stopped answering leaves no channel online and no endpoint healthy", async () => {
    const { platform, ctx } = machine();
    platform.commands.workspace_read_file = ({ relativePath }) =>
      relativePath === ".env" ? "TELEGRAM_BOT_TOKEN=1:a\nFEISHU_APP_ID=cli\n" : JSON.stringify({ endpoints: [{ name: "main" }] });
    platform.commands.tallowick_service_status = () => ({ running: false, pid: null, pidFile: "/r/run/tallowick-default.pid" });
    ctx.store.set({
      serverRunning: true,
      channels: [{ id: "telegram", name: "Telegram", configured: true, enabled: true, status: "online" }],
      endpointHealth: { main: { status: "healthy", latencyMs: 0.4 } },
    });
    await refreshStatus(ctx, true);
    const s = ctx.store.get();
    expect(s.serverRunning).toBe(false);
    expect(s.endpointHealth).toEqual({});
    expect(s.channels).toEqual([{ id: "telegram", name: "Telegram", configured: true, enabled: true, status: "offline" }]);
  });

  it("the server of another workspace on the local address is not taken for this one's", async () => {
    const { platform, ctx } = machine();
    platform.http = (url) => (new URL(url).pathname === "/api/health" ? json({ status: "ok" }) : json({ channels: [], skills: [] }));
    platform.commands.tallowick_service_status = () => ({ running: false, pid: null, pidFile: "/r/run/tallowick-default.pid" });
    ctx.store.set({ serverRunning: true, serverWorkspace: "other" });
    await refreshStatus(ctx, true);
    const s = ctx.store.get();
    expect(s).toMatchObject({ serverRunning: true, serverWorkspace: "other", env: { K: "1" } });
    expect(platform.requests.map((r) => new URL(r.url).pathname)).toEqual(["/api/health"]);
  });
});
