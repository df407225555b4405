import { describe, expect, it } from "vitest";
import { readEnv, writeEndpoints, writeEnv, normaliseEndpoints } from "./config";
import { FakePlatform, fakeCtx, json, refused } from "./fakePlatform";

describe("configuration, server first", () => {
  it("reads from the server and falls back to the workspace file silently", async () => {
    const platform = new FakePlatform();
    platform.commands.workspace_read_file = () => "# header\nA=1\n  B = two words \nA=shadowed\nnot a line\n";
    const ctx = fakeCtx(platform, { currentWorkspaceId: "default" });
    platform.http = () => json({ env: { FROM: "server" } });
    expect(await readEnv(ctx)).toEqual({ FROM: "server" });
    platform.http = () => refused();
    expect(await readEnv(ctx)).toEqual({ A: "1", B: "two words" });
    platform.commands.workspace_read_file = () => "constructor=c\ntoString=t\n__proto__=p\n";
    const named = await readEnv(ctx);
    expect(Object.entries(named)).toEqual([["constructor", "c"], ["toString", "t"], ["__proto__", "p"]]);
    expect(platform.called("workspace_read_file")[0].args).toEqual({ workspaceId: "default", relativePath: ".env" });
    expect(ctx.store.get().notices).toEqual([]);
  });

  it("writes through the program when the server fails, and says so when neither can", async () => {
    const platform = new FakePlatform();
    platform.http = () => json({ detail: "nope" }, 500);
    platform.commands.workspace_update_env = () => null;
    const ctx = fakeCtx(platform, { currentWorkspaceId: "default" });
    await writeEnv(ctx, { FEISHU_APP_ID: "cli_1", OLD: "" });
    expect(platform.called("workspace_update_env")[0].args).toEqual({
      workspaceId: "default",
      entries: [
        { key: "FEISHU_APP_ID", value: "cli_1" },
        { key: "OLD", value: "" },
      ],
    });
    ctx.store.set({ currentWorkspaceId: null });
    await expect(writeEnv(ctx, { A: "1" })).rejects.toThrow("写入配置失败：服务未运行且无本地工作区 (.env)");
    await expect(readEnv(ctx)).rejects.toThrow("读取配置失败：服务未运行且无本地工作区 (.env)");
  });

  it("reads and writes the chosen workspace's files while the local server is another workspace's", async () => {
    const platform = new FakePlatform();
    platform.http = () => json({ env: { FROM: "the other workspace's server" } });
    platform.commands.workspace_read_file = () => "MINE=1\n";
    platform.commands.workspace_update_env = () => null;
    platform.commands.workspace_write_file = () => null;
    const ctx = fakeCtx(platform, { currentWorkspaceId: "ws2", serverRunning: true, serverWorkspace: "default" });
    expect(await readEnv(ctx)).toEqual({ MINE: "1" });
    await writeEnv(ctx, { A: "1" });
    await writeEndpoints(ctx, normaliseEndpoints({ endpoints: [{ name: "mine" }] }));
    expect(platform.requests).toEqual([]);
    expect(platform.called("workspace_update_env")[0].args.workspaceId).toBe("ws2");
    expect(platform.called("workspace_write_file")[0].args.workspaceId).toBe("ws2");
  });

  it("keeps the endpoint file's other members when writing it locally", async () => {
    const platform = new FakePlatform();
    platform.commands.workspace_read_file = () => JSON.stringify({ _doc: "kept", endpoints: [{ name: "old" }], settings: { retry: 2 } });
    platform.commands.workspace_write_file = () => null;
    const ctx = fakeCtx(platform, { currentWorkspaceId: "default" });
    await writeEndpoints(ctx, normaliseEndpoints({ endpoints: [{ name: "new", model: "m" }] }));
    const written = platform.called("workspace_write_file")[0].args;
    expect(written.relativePath).toBe("data/llm_endpoints.json");
    expect(JSON.parse(String(written.content))).toEqual({
      _doc: "kept",
      endpoints: [{ name: "new", model: "m" }],
      compiler_endpoints: [],
      stt_endpoints: [],
      settings: { retry: 2 },
    });
  });
});
