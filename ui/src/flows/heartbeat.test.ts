import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakePlatform, fakeCtx, isHealth, json, refused } from "./fakePlatform";
import { Heartbeat } from "./heartbeat";
import type { Ctx } from "./state";

let platform: FakePlatform;
let ctx: Ctx;
let heartbeat: Heartbeat;
let up: boolean;
let pidAlive: boolean | Error;

beforeEach(() => {
  vi.useFakeTimers();
  platform = new FakePlatform();
  up = false;
  pidAlive = false;
  platform.http = (url) => (isHealth(url) && up ? json({ status: "ok", version: "1.2.3", pid: 42 }) : refused());
  platform.commands.tallowick_check_pid_alive = () => {
    if (pidAlive instanceof Error) throw pidAlive;
    return pidAlive;
  };
  platform.commands.set_tray_backend_status = () => null;
  ctx = fakeCtx(platform, { currentWorkspaceId: "default" });
  heartbeat = new Heartbeat(ctx);
  heartbeat.start();
});

afterEach(() => {
  heartbeat.stop();
  vi.useRealTimers();
});

const beats = (n: number, ms = 5000) => vi.advanceTimersByTimeAsync(n * ms);
const state = () => ctx.store.get().heartbeat;
const tray = () => platform.called("set_tray_backend_status").map((c) => c.args.status);
const polls = () => platform.requests.filter((r) => isHealth(r.url)).length;

describe("heartbeat", () => {
  it("goes from dead to suspect and back to dead without telling the tray", async () => {
    await beats(1);
    expect(state()).toBe("dead");
    await beats(1);
    expect(state()).toBe("suspect");
    await beats(2);
    expect(state()).toBe("suspect");
    expect(platform.called("tallowick_check_pid_alive")).toHaveLength(0);
    await beats(1);
    expect(state()).toBe("dead");
    expect(platform.called("tallowick_check_pid_alive")[0].args).toEqual({ workspaceId: "default" });
    expect(tray()).toEqual([]);
  });

  it("reports a server that was alive and died exactly once", async () => {
    up = true;
    await beats(1);
    expect(state()).toBe("alive");
    expect(ctx.store.get()).toMatchObject({ serverRunning: true, backendVersion: "1.2.3" });
    ctx.store.set({ endpointHealth: { main: { status: "healthy", latencyMs: 0.3 } } });
    up = false;
    await beats(8);
    expect(state()).toBe("dead");
    expect(ctx.store.get()).toMatchObject({ serverRunning: false, backendVersion: null, endpointHealth: {} });
    expect(tray()).toEqual(["alive", "dead"]);
  });

  it("counts an erroring liveness check as a dead process", async () => {
    up = true;
    await beats(1);
    up = false;
    pidAlive = new Error("boom");
    await beats(5);
    expect(state()).toBe("dead");
  });

  it("shows a live process that does not answer as degraded until two answers come back", async () => {
    up = true;
    await beats(1);
    up = false;
    pidAlive = true;
    await beats(4);
    expect(state()).toBe("suspect");
    await beats(1);
    expect(state()).toBe("degraded");
    expect(ctx.store.get().serverRunning).toBe(true);
    up = true;
    await beats(1);
    expect(state()).toBe("degraded");
    await beats(1);
    expect(state()).toBe("alive");
    expect(tray()).toEqual(["alive", "degraded", "alive"]);
  });

  it("skips the liveness check in remote mode", async () => {
    ctx.store.set({ mode: "remote", apiBase: "http://10.0.0.5:18900" });
    up = true;
    await beats(1);
    up = false;
    pidAlive = true;
    await beats(5);
    expect(state()).toBe("dead");
    expect(platform.called("tallowick_check_pid_alive")).toHaveLength(0);
    expect(platform.requests[0].url).toBe("http://10.0.0.5:18900/api/health");
  });

  it("polls every 30 s while hidden and ignores failures for 10 s after showing again", async () => {
    up = true;
    await beats(1);
    heartbeat.setVisible(false);
    const before = polls();
    await vi.advanceTimersByTimeAsync(29999);
    expect(polls()).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(30000);
    expect(polls()).toBe(before + 2);

    up = false;
    heartbeat.setVisible(true);
    await beats(1); // inside the grace: ignored
    await vi.advanceTimersByTimeAsync(4999);
    expect(state()).toBe("alive");
    await vi.advanceTimersByTimeAsync(1); // 10 s: counts, first failure
    expect(state()).toBe("alive");
    await beats(1);
    expect(state()).toBe("suspect");
  });

  it("keeps its grace and its showing again to the time really passed when the clock is set back", async () => {
    up = true;
    await beats(1);
    heartbeat.setVisible(false);
    heartbeat.setVisible(true);
    vi.setSystemTime(Date.now() - 3600_000);
    up = false;
    await beats(5);
    expect(state()).toBe("dead");
    expect(tray()).toEqual(["alive", "dead"]);

    up = true;
    await beats(1);
    expect(state()).toBe("alive");
    heartbeat.setVisible(false);
    heartbeat.setVisible(true);
    up = false;
    await beats(5); // the first failure is ignored
    expect(state()).toBe("suspect");
    await beats(1);
    expect(state()).toBe("dead");
  });

  it("does not poll while the restart overlay shows or without a workspace", async () => {
    ctx.store.set({ overlay: { text: "x", phase: "busy" } });
    await beats(3);
    ctx.store.set({ overlay: null, currentWorkspaceId: null });
    await beats(3);
    expect(polls()).toBe(0);
  });
});
