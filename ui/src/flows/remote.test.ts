import { describe, expect, it } from "vitest";
import { FakePlatform, fakeCtx, json, refused, shownNotices } from "./fakePlatform";
import { eventsUrl } from "./eventStream";
import { addressField, cancelSignIn, connectRemote, disconnectRemote, normaliseAddress, signIn } from "./remote";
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

describe("a server that demands a sign-in", () => {
  const BASE = "http://10.0.0.5:18900";
  const PASSWORD = "correct horse";

  // The server's side: /api/health and everything else answer 401 until a
  // token from the login is presented.
  function guardedServer(platform: FakePlatform, login: (given: unknown) => Response | Error = () => refused()) {
    const tokens = new Set<string>();
    const presented: (string | null)[] = [];
    platform.http = (url, init) => {
      if (url === `${BASE}/api/auth/login`) {
        const given = JSON.parse(String(init.body)).password;
        if (given !== PASSWORD) return login(given);
        tokens.add(`token-${tokens.size + 1}`);
        return json({ token: `token-${tokens.size}` });
      }
      const auth = new Headers(init.headers).get("Authorization");
      presented.push(auth);
      if (!auth || !tokens.has(auth.replace(/^Bearer /, ""))) return json({ detail: "sign-in required", login_required: true }, 401);
      return url === `${BASE}/api/health` ? json({ status: "ok", version: "1.27.5" }) : json({});
    };
    return presented;
  }

  it("shows its sign-in page, stays there on a wrong password, and connects with the right one", async () => {
    const platform = new FakePlatform();
    const ctx = fakeCtx(platform);
    const shown = shownNotices(ctx);
    const presented = guardedServer(platform, () => json({ detail: "incorrect password" }, 401));

    expect(await connectRemote(ctx, "10.0.0.5:18900")).toBe(true);
    expect(ctx.store.get()).toMatchObject({ mode: "local", signIn: { base: BASE, busy: false, error: null } });
    expect(shown).toEqual([]);

    await signIn(ctx, "wrong");
    const page = ctx.store.get().signIn!;
    expect(ctx.store.get().mode).toBe("local");
    expect(page.error && ctx.t(page.error.key, page.error.params)).toBe("密码错误，请重新输入");

    await signIn(ctx, PASSWORD);
    expect(ctx.store.get()).toMatchObject({ mode: "remote", apiBase: BASE, serverRunning: true, signIn: null });
    expect(shown).toEqual(["已成功连接到服务"]);
    expect(platform.storage.get(API_BASE_KEY)).toBe(BASE);
    // Every request after the sign-in carries the token; it is kept nowhere.
    const after = presented.slice(presented.indexOf("Bearer token-1"));
    expect(after.length).toBeGreaterThan(1);
    expect(after.every((a) => a === "Bearer token-1")).toBe(true);
    for (const key of ["tallowick_apiBaseUrl", "tallowick_release_dismissed"]) expect(platform.storage.get(key) ?? "").not.toContain("token-1");
    const logged = JSON.stringify(ctx.log.entries());
    expect(logged).not.toContain("token-1");
    expect(logged).not.toContain(PASSWORD);

    // Disconnecting forgets the token.
    await disconnectRemote(ctx);
    presented.length = 0;
    await connectRemote(ctx, "10.0.0.5:18900");
    expect(presented).toEqual([null]);
    expect(ctx.store.get().signIn).toMatchObject({ base: BASE });
    cancelSignIn(ctx);
    expect(ctx.store.get()).toMatchObject({ mode: "local", signIn: null });
  });

  it.each([
    ["the login cannot be reached", () => refused(), "登录失败：connection refused"],
    ["the server fails", () => json({ detail: "boom" }, 500), '登录失败：HTTP 500: {"detail":"boom"}'],
    ["the answer holds no token", () => json({}), "登录失败：the server answered no token"],
  ])("stays on the page with an error when %s", async (_, login, error) => {
    const platform = new FakePlatform();
    const ctx = fakeCtx(platform);
    guardedServer(platform, login);
    await connectRemote(ctx, BASE);
    await signIn(ctx, "not the password");
    const page = ctx.store.get().signIn!;
    expect(ctx.store.get().mode).toBe("local");
    expect(page).toMatchObject({ base: BASE, busy: false });
    expect(page.error && ctx.t(page.error.key, page.error.params)).toBe(error);
  });

  it.each([
    [null, "ws://127.0.0.1:18900/ws/events"],
    ["a b/c", "ws://127.0.0.1:18900/ws/events?token=a%20b%2Fc"],
  ])("opens the event stream with token %j at %s", (token, url) => {
    expect(eventsUrl("http://127.0.0.1:18900", token)).toBe(url);
  });
});
