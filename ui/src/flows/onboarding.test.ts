import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setupTranslator } from "../i18n/setup";
import { FakePlatform, json, refused } from "./fakePlatform";
import { createOnboarding, createPluginOnboarding, type Channel, type Credentials } from "./onboarding";

const t = setupTranslator("zh");
const API = "http://127.0.0.1:18900";

let platform: FakePlatform;
beforeEach(() => {
  vi.useFakeTimers();
  platform = new FakePlatform();
});
afterEach(() => vi.useRealTimers());

// A server whose answers the test scripts: `start` for the start request,
// `poll(n)` for the n-th poll (a Promise to answer later), sent times kept.
function server(start: unknown, poll: (n: number, body: Record<string, unknown>) => unknown, extra: Record<string, () => unknown> = {}) {
  const polls: number[] = [];
  const t0 = Date.now();
  platform.http = (url, init) => {
    const path = new URL(url, "http://page.invalid").pathname;
    if (path.endsWith("/onboard/start")) return json(start);
    if (path.endsWith("/onboard/poll")) {
      polls.push(Date.now() - t0);
      const answer = poll(polls.length, JSON.parse(String(init.body)));
      return answer instanceof Error ? answer : json(answer);
    }
    for (const [suffix, answer] of Object.entries(extra)) if (path.endsWith(suffix)) return json(answer());
    return refused();
  };
  return polls;
}

function open(channel: Channel, inputs: { venvDir?: string; apiBaseUrl?: string } = {}) {
  const got: Credentials[] = [];
  const flow = createOnboarding(platform, channel, { venvDir: "/h/.tallowick/venv", apiBaseUrl: API, ...inputs, onSuccess: (c) => got.push(c) }, t);
  void flow.start();
  return { flow, got, state: () => flow.store.get() };
}

describe("Feishu", () => {
  const started = { device_code: "dc1", verification_uri: "https://open.feishu.cn/page/bot?user_code=AB-CD" };

  it("polls every 3 s while pending, sends its code and shows the QR address", async () => {
    const bodies: unknown[] = [];
    server(started, (_, body) => (bodies.push(body), { status: "authorization_pending" }));
    const { state } = open("feishu");
    await vi.advanceTimersByTimeAsync(9000);
    expect(state()).toMatchObject({ phase: "scanning", identifier: "dc1", qrText: started.verification_uri });
    expect(bodies).toEqual([1, 2, 3].map(() => ({ domain: "feishu", device_code: "dc1" })));
  });

  it.each([
    [{ error: "expired_token" }, "error", "二维码已过期，请重试"],
    [{ status: "", error: "access_denied" }, "error", "授权已被拒绝"],
    // The status is looked at first: another status goes on polling.
    [{ status: "authorization_pending", error: "expired_token" }, "scanning", ""],
  ])("a poll answer %j: %s %j", async (answer, phase, error) => {
    server(started, () => answer);
    const { state } = open("feishu");
    await vi.advanceTimersByTimeAsync(3000);
    expect(state()).toMatchObject({ phase, error });
  });

  it("polls last at 180 s and times out at 183 s; a late success still fills the credentials", async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const polls = server(started, (n) => (n === 60 ? { app_id: "cli_1", app_secret: "s3" } : { status: "authorization_pending" }));
    // The 60th poll's answer arrives after the time-out.
    const original = platform.fetch.bind(platform);
    platform.fetch = (url: string, init: RequestInit = {}) => {
      const answer = original(url, init);
      return polls.length === 60 && url.endsWith("/poll") ? held.then(() => answer) : answer;
    };
    const { state, got } = open("feishu");
    await vi.advanceTimersByTimeAsync(182999);
    expect(polls).toHaveLength(60);
    expect(polls[59]).toBe(180000);
    expect(state().phase).toBe("scanning");
    await vi.advanceTimersByTimeAsync(1);
    expect(state()).toMatchObject({ phase: "error", error: "扫码超时，请重试" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(polls).toHaveLength(60);
    expect(got).toEqual([]);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(got).toEqual([{ app_id: "cli_1", app_secret: "s3" }]);
    expect(state().phase).toBe("success");
  });

  it("the server stopped: the dialog shows the request's error, and no command runs", async () => {
    platform.http = () => refused();
    const { state } = open("feishu");
    await vi.advanceTimersByTimeAsync(0);
    expect(state()).toMatchObject({ phase: "error", error: "connection refused" });
    expect(platform.calls).toHaveLength(0);
  });

  it("a start answer without its fields shows the answer's error, else the member's text", async () => {
    server({ error: "unsupported domain: x" }, () => ({}));
    const a = open("feishu");
    await vi.advanceTimersByTimeAsync(0);
    expect(a.state()).toMatchObject({ phase: "error", error: "unsupported domain: x" });
    server({ device_code: "dc1" }, () => ({}));
    const b = open("feishu");
    await vi.advanceTimersByTimeAsync(0);
    expect(b.state()).toMatchObject({ phase: "error", error: "初始化失败，请检查网络" });
  });
});

describe("closing a dialog", () => {
  it("drops an answer still under way: the credentials stay unchanged", async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    server({ device_code: "dc1", verification_uri: "https://x" }, () => ({ app_id: "cli_1", app_secret: "s" }));
    const original = platform.fetch.bind(platform);
    platform.fetch = (url: string, init: RequestInit = {}) => (url.endsWith("/poll") ? held.then(() => original(url, init)) : original(url, init));
    const { flow, got } = open("feishu");
    await vi.advanceTimersByTimeAsync(3000);
    flow.close();
    release();
    await vi.advanceTimersByTimeAsync(10000);
    expect(got).toEqual([]);
    // The held poll alone: the timer stopped with the dialog.
    expect(platform.requests.filter((r) => r.url.endsWith("/poll"))).toHaveLength(1);
  });
});

describe("QQ bot", () => {
  const started = { session_id: "s1", qr_url: "https://q.qq.com/qr?s=s1" };

  it("creates once however many login answers come", async () => {
    server(started, () => ({ status: "ok", developer_id: "123" }), { "/poll-and-create": () => ({ app_id: "1001", app_secret: "sec" }) });
    // Two polls under way at once: the first answers after the second went out.
    let first = true;
    const original = platform.fetch.bind(platform);
    platform.fetch = (url: string, init: RequestInit = {}) => {
      if (url.endsWith("/poll") && first) {
        first = false;
        return new Promise((r) => setTimeout(() => r(original(url, init)), 2500));
      }
      return original(url, init);
    };
    const { state, got } = open("qqbot");
    await vi.advanceTimersByTimeAsync(2000); // first poll out, held
    await vi.advanceTimersByTimeAsync(2000); // second poll answers: login
    await vi.advanceTimersByTimeAsync(1000); // the first one answers too
    expect(platform.requests.filter((r) => r.url.endsWith("/poll-and-create"))).toHaveLength(1);
    expect(platform.requests.find((r) => r.url.endsWith("/poll-and-create"))!.body).toEqual({ session_id: "s1" });
    expect(got).toEqual([{ app_id: "1001", app_secret: "sec" }]);
    expect(state().phase).toBe("success");
  });

  it.each([
    [{ app_id: "1001", needs_secret: true }, [{ app_id: "1001", app_secret: "" }], "partial", ""],
    [{ error: "quota" }, [], "error", "quota"],
    [{}, [], "error", "创建机器人失败"],
  ])("a create answer %j", async (answer, credentials, phase, error) => {
    server(started, () => ({ status: "ok", developer_id: "123" }), { "/poll-and-create": () => answer });
    const { state, got } = open("qqbot");
    await vi.advanceTimersByTimeAsync(2000);
    expect(got).toEqual(credentials);
    expect(state()).toMatchObject({ phase, error });
  });

  it("a create request that needs a browser login says so", async () => {
    server(started, () => ({ status: "ok", developer_id: "123" }));
    platform.http = ((route) => (url: string, init: RequestInit) =>
      url.endsWith("/poll-and-create") ? json({ detail: "missing cookie" }, 401) : route(url, init))(platform.http);
    const { state } = open("qqbot");
    await vi.advanceTimersByTimeAsync(2000);
    expect(state()).toMatchObject({ phase: "error", error: "该接口需要浏览器登录态，请在浏览器中手动创建" });
  });
});

describe("WeChat", () => {
  it("keeps polling after a scan and times out all the same", async () => {
    const polls = server({ qrcode: "q1", qrcode_url: "https://wx/q1" }, () => ({ status: "scaned" }));
    const { state } = open("wechat");
    await vi.advanceTimersByTimeAsync(4000);
    expect(state().phase).toBe("scaned");
    await vi.advanceTimersByTimeAsync(300000 - 4000);
    expect(polls).toHaveLength(150);
    await vi.advanceTimersByTimeAsync(2000);
    expect(state()).toMatchObject({ phase: "error", error: "扫码超时，请重试" });
  });

  it("stops at expiry, and a refresh starts a new flow whose token comes through", async () => {
    let flowNo = 0;
    platform.http = (url) => {
      if (url.endsWith("/start")) return json({ qrcode: `q${++flowNo}`, qrcode_url: `https://wx/q${flowNo}` });
      return json(flowNo === 1 ? { status: "expired" } : { status: "confirmed", token: "tok" });
    };
    const { flow, state, got } = open("wechat");
    await vi.advanceTimersByTimeAsync(2000);
    expect(state().phase).toBe("expired");
    await vi.advanceTimersByTimeAsync(10000);
    expect(platform.requests.filter((r) => r.url.endsWith("/poll"))).toHaveLength(1);
    void flow.start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(platform.requests.filter((r) => r.url.endsWith("/poll")).map((r) => r.body)).toEqual([{ qrcode: "q1" }, { qrcode: "q2" }]);
    expect(got).toEqual([{ token: "tok" }]);
  });

  it.each([
    ["expired", { status: "expired" }, { phase: "expired" }],
    ["failed", { status: "error", message: "微信接口错误" }, { phase: "error", error: "微信接口错误" }],
  ])("a scan answered after the flow %s leaves the ending shown", async (_, ending, shown) => {
    // The first poll is slow: it answers "scaned" after the second ended the flow.
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const polls = server({ qrcode: "q1", qrcode_url: "https://wx/q1" }, (n) => (n === 1 ? { status: "scaned" } : ending));
    const original = platform.fetch.bind(platform);
    platform.fetch = (url: string, init: RequestInit = {}) => {
      const answer = original(url, init);
      return polls.length === 1 && url.endsWith("/poll") ? held.then(() => answer) : answer;
    };
    const { state } = open("wechat");
    await vi.advanceTimersByTimeAsync(4000);
    expect(state()).toMatchObject(shown);
    release();
    await vi.advanceTimersByTimeAsync(10000);
    expect(state()).toMatchObject(shown);
    expect(polls).toHaveLength(2);
  });
});

describe("the route of a request", () => {
  it.each([
    ["an address: the server", { apiBaseUrl: API }, true, "http"],
    ["no address on the desktop: the command", { apiBaseUrl: "" }, true, "command"],
    ["no address in a browser: the page's own server", { apiBaseUrl: "" }, false, "relative"],
  ])("%s", async (_, inputs, desktop, route) => {
    platform.desktop = desktop;
    platform.commands.tallowick_wecom_onboard_start = () => JSON.stringify({ scode: "c1", auth_url: "https://w/c1" });
    platform.http = () => json({ scode: "c1", auth_url: "https://w/c1" });
    const { state } = open("wecom", inputs);
    await vi.advanceTimersByTimeAsync(0);
    expect(state().phase).toBe("scanning");
    if (route === "command") {
      expect(platform.called("tallowick_wecom_onboard_start")[0].args).toEqual({ venvDir: "/h/.tallowick/venv" });
      expect(platform.requests).toHaveLength(0);
    } else {
      expect(platform.calls).toHaveLength(0);
      expect(platform.requests[0].url).toBe(route === "http" ? `${API}/api/wecom/onboard/start` : "/api/wecom/onboard/start");
    }
  });

  it("WeChat takes the command only with a venv", async () => {
    platform.http = () => json({ qrcode: "q", qrcode_url: "https://wx/q" });
    open("wechat", { apiBaseUrl: "", venvDir: "" });
    await vi.advanceTimersByTimeAsync(0);
    expect(platform.requests[0].url).toBe("/api/wechat/onboard/start");
  });

  it("a command answer that is not JSON fails a start", async () => {
    platform.commands.tallowick_qqbot_onboard_start = () => "Traceback";
    const { state } = open("qqbot", { apiBaseUrl: "" });
    await vi.advanceTimersByTimeAsync(0);
    expect(state().phase).toBe("error");
    expect(state().error).toMatch(/JSON/);
  });
});

describe("the plug-in dialog", () => {
  it("shows new codes, refreshes after expiry and ends on success", async () => {
    const answers = [{ status: "scanning", qr_data: "wa-2" }, { status: "expired" }];
    platform.http = (url) => (url.endsWith("/start") ? json({ qr_data: "wa-1" }) : json(answers.shift() ?? { status: "success" }));
    let done = 0;
    const flow = createPluginOnboarding(platform, "whatsapp-channel", API, { onSuccess: () => done++, openExternal: () => {} });
    void flow.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(flow.store.get()).toMatchObject({ phase: "scanning", qrData: "wa-1" });
    await vi.advanceTimersByTimeAsync(3000);
    expect(flow.store.get().qrData).toBe("wa-2");
    await vi.advanceTimersByTimeAsync(3000);
    expect(flow.store.get().phase).toBe("expired");
    await vi.advanceTimersByTimeAsync(9000);
    expect(platform.requests.filter((r) => r.url.endsWith("/poll"))).toHaveLength(2);
    void flow.start();
    await vi.advanceTimersByTimeAsync(3000);
    expect(done).toBe(1);
    expect(platform.requests[0].url).toBe(`${API}/api/plugins/whatsapp-channel/onboard/start`);
  });

  it.each([
    ["https://auth.example/x", ["https://auth.example/x"]],
    ["javascript:alert(1)", []],
    ["file:///etc/passwd", []],
  ])("opens an authorisation address %s only when it is a web one", async (address, opened) => {
    platform.http = (url) => (url.endsWith("/start") ? json({ auth_url: address }) : json({ status: "waiting" }));
    const seen: string[] = [];
    const flow = createPluginOnboarding(platform, "whatsapp-channel", API, { onSuccess: () => {}, openExternal: (u) => seen.push(u) });
    void flow.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(flow.store.get().phase).toBe("waiting");
    expect(seen).toEqual(opened);
  });

  it.each([
    ["a start", { status: "error", error: "WhatsApp 连接失败" }, { status: "waiting" }, "WhatsApp 连接失败"],
    ["a poll", { qr_data: "wa-1" }, { status: "error", message: "plugin not loaded" }, "plugin not loaded"],
  ])("%s that answers an error shows why", async (_, start, poll, shown) => {
    platform.http = (url) => json(url.endsWith("/start") ? start : poll);
    const flow = createPluginOnboarding(platform, "whatsapp-channel", API, { onSuccess: () => {}, openExternal: () => {} });
    void flow.start();
    await vi.advanceTimersByTimeAsync(3000);
    expect(flow.store.get()).toMatchObject({ phase: "error", error: shown });
  });
});
