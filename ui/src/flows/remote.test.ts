import { describe, expect, it } from "vitest";
import { FakePlatform, fakeCtx, json, refused, shownNotices } from "./fakePlatform";
import { addressField, connectRemote, disconnectRemote, normaliseAddress } from "./remote";
import { API_BASE_KEY } from "./state";

describe("remote connection", () => {
  it.each([
    ["10.0.0.5:18900", "http://10.0.0.5:18900"],
    [" https://box.example/ ", "https://box.example"],
    ["http://127.0.0.1:18900", "http://127.0.0.1:18900"],
  ])("address %j becomes %s", (typed, base) => expect(normaliseAddress(typed)).toBe(base));

  it("shows the current address without its scheme", () => {
    expect(addressField("http://127.0.0.1:18900")).toBe("127.0.0.1:18900");
  });

  it("connects only to a server whose health says ok, and disconnects back to local", async () => {
    const platform = new FakePlatform();
    const ctx = fakeCtx(platform);
    const shown = shownNotices(ctx);
    platform.http = (url) => (url === "http://10.0.0.5:18900/api/health" ? json({ status: "starting" }) : refused());
    expect(await connectRemote(ctx, "10.0.0.5:18900")).toBe(false);
    expect(shown).toEqual(["无法连接到服务，请检查地址和服务是否运行"]);

    platform.http = (url) => (url === "http://10.0.0.5:18900/api/health" ? json({ status: "ok", version: "1.27.5" }) : refused());
    expect(await connectRemote(ctx, "10.0.0.5:18900")).toBe(true);
    expect(ctx.store.get()).toMatchObject({ mode: "remote", apiBase: "http://10.0.0.5:18900", serverRunning: true });
    expect(platform.storage.get(API_BASE_KEY)).toBe("http://10.0.0.5:18900");

    await disconnectRemote(ctx);
    expect(ctx.store.get()).toMatchObject({ mode: "local", apiBase: "http://127.0.0.1:18900", serverRunning: false });
    expect(shown.slice(1)).toEqual(["已成功连接到服务", "已断开服务连接"]);
  });
});
