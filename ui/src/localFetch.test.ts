import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Bridge, BridgeChannel } from "./framework/bridge";
import { requestText } from "./flows/http";
import { installLocalFetch } from "./localFetch";
import { browserPlatform } from "./platform";

type Sent = { command: string; args: Record<string, unknown> };

// The program's side of backend_fetch, scripted per test: what it answers and
// which channel messages it sends first.
function fakeBridge(script: (args: Record<string, unknown>, channel: BridgeChannel) => Promise<unknown>) {
  const sent: Sent[] = [];
  const closed: number[] = [];
  class Channel<T> implements BridgeChannel<T> {
    static next = 1;
    readonly id = Channel.next++;
    constructor(public onmessage: (message: T) => void = () => {}) {}
    close() {
      closed.push(this.id);
    }
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }
  const bridge = {
    invoke: async (command: string, args: Record<string, unknown>) => {
      sent.push({ command, args });
      return script(args, args.onEvent as BridgeChannel);
    },
    Channel,
    listen: async () => () => {},
    convertFileSrc: (p: string) => p,
    metadata: { label: "main" },
  } as unknown as Bridge;
  return { bridge, sent, closed };
}

describe("the fetch override", () => {
  const native = vi.fn(async () => new Response("native"));
  let sent: Sent[];
  let closed: number[];

  function install(script: Parameters<typeof fakeBridge>[0]) {
    const fake = fakeBridge(script);
    sent = fake.sent;
    closed = fake.closed;
    window.__TALLOWICK__ = fake.bridge;
    window.fetch = native as unknown as typeof fetch;
    installLocalFetch(window);
  }

  beforeEach(() => native.mockClear());
  afterEach(() => {
    delete window.__TALLOWICK__;
  });

  it("relays only plain-HTTP loopback requests with no body or a text body", async () => {
    install(async (_args, channel) => {
      channel.onmessage({ event: "done" });
      return { status: 200, headers: {} };
    });
    const cases: [RequestInfo | URL, RequestInit | undefined, boolean][] = [
      ["http://127.0.0.1:18900/api/health", undefined, true],
      ["http://localhost", undefined, true],
      [new URL("http://localhost:8000/x"), undefined, true],
      ["http://127.0.0.1", { method: "POST", body: "{}" }, true],
      ["https://127.0.0.1:18900/api/health", undefined, false],
      ["http://localhost.example.com/", undefined, false],
      ["http://127.0.0.10/", undefined, false],
      ["http://user@127.0.0.1/", undefined, false],
      ["http://127.0.0.1:18900/upload", { method: "POST", body: new FormData() }, false],
      ["http://127.0.0.1:18900/upload", { method: "POST", body: new Uint8Array([1]) }, false],
    ];
    for (const [input, init, relayed] of cases) {
      sent.length = 0;
      native.mockClear();
      await fetch(input, init);
      expect(sent.length, String(input)).toBe(relayed ? 1 : 0);
      expect(native.mock.calls.length, String(input)).toBe(relayed ? 0 : 1);
    }
  });

  it("takes method, headers and a text body from a Request object and from the second argument", async () => {
    install(async (_args, channel) => {
      channel.onmessage({ event: "done" });
      return { status: 200, headers: {} };
    });
    const request = new Request("http://127.0.0.1:18900/api/chat", {
      method: "PUT",
      headers: { "X-From-Request": "1", "Content-Type": "application/json" },
      body: '{"q":"你好"}',
    });
    await fetch(request);
    expect(sent[0].args).toMatchObject({
      url: "http://127.0.0.1:18900/api/chat",
      method: "PUT",
      headers: { "x-from-request": "1", "content-type": "application/json" },
      body: '{"q":"你好"}',
    });
    expect(sent[0].args.onEvent).toBeDefined();
    expect(JSON.stringify(sent[0].args.onEvent)).toMatch(/^"__CHANNEL__:\d+"$/);

    await fetch(request, { method: "patch", headers: { "X-Second": "2" }, body: "text" });
    expect(sent[1].args).toMatchObject({ method: "patch", body: "text", headers: { "x-second": "2" } });

    await fetch("http://localhost:18900/api/health");
    expect(sent[2].args).toMatchObject({ method: "GET", headers: {}, body: null });
    expect(sent[2].args).not.toHaveProperty("timeoutSecs");
  });

  it("streams chunks into the body and fails it on an error event", async () => {
    install(async (args, channel) => {
      // Events may arrive before the answer.
      channel.onmessage({ event: "chunk", data: { text: "hel" } });
      channel.onmessage({ event: "chunk", data: { text: "lo ✓" } });
      if (args.url === "http://127.0.0.1/broken") channel.onmessage({ event: "error", data: { message: "reset" } });
      else channel.onmessage({ event: "done" });
      return { status: 404, headers: { "content-type": "text/plain" } };
    });
    const ok = await fetch("http://127.0.0.1/x");
    expect(ok.status).toBe(404);
    expect(ok.headers.get("content-type")).toBe("text/plain");
    expect(await ok.text()).toBe("hello ✓");

    const broken = await fetch("http://127.0.0.1/broken");
    await expect(broken.text()).rejects.toThrow("reset");
  });

  it("fails with an AbortError for an aborted signal, before or while waiting", async () => {
    let answer!: (v: unknown) => void;
    install(() => new Promise((resolve) => (answer = resolve)));
    const early = new AbortController();
    early.abort();
    await expect(fetch("http://127.0.0.1/x", { signal: early.signal })).rejects.toMatchObject({ name: "AbortError" });
    expect(sent.length).toBe(0);

    const late = new AbortController();
    const pending = fetch("http://127.0.0.1/x", { signal: late.signal });
    await vi.waitFor(() => expect(sent.length).toBe(1));
    late.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    answer({ status: 200, headers: {} });
  });

  it("closes its channel once, whichever way the request ends, so that the program stops the transfer", async () => {
    // The program's side: the answer comes at once, or never for "/silent";
    // "/failing" fails, "/streaming" sends a piece and then nothing more.
    install(async (args, channel) => {
      const path = new URL(args.url as string).pathname;
      if (path === "/silent") return new Promise(() => {});
      if (path === "/failing") throw "HTTP GET failed (http://127.0.0.1/failing): Connection refused";
      if (path === "/streaming") channel.onmessage({ event: "chunk", data: { text: "a" } });
      else if (path === "/broken") channel.onmessage({ event: "error", data: { message: "reset" } });
      else channel.onmessage({ event: "done" });
      return { status: 200, headers: {} };
    });
    const cases: [string, (url: string) => Promise<unknown>, string][] = [
      ["/done", async (url) => (await fetch(url)).text(), "ok"],
      ["/broken", async (url) => (await fetch(url)).text(), "reset"],
      ["/failing", (url) => fetch(url), "Connection refused"],
      [
        "/silent",
        (url) => {
          const controller = new AbortController();
          setTimeout(() => controller.abort(), 0);
          return fetch(url, { signal: controller.signal });
        },
        "AbortError",
      ],
      [
        "/streaming",
        async (url) => {
          const controller = new AbortController();
          const body = (await fetch(url, { signal: controller.signal })).text();
          controller.abort();
          return body;
        },
        "AbortError",
      ],
      ["/streaming", async (url) => (await fetch(url)).body!.cancel(), "ok"],
      // The interface's own requests give up after their time limit.
      ["/silent", (url) => requestText(browserPlatform(window), url, { timeoutMs: 10 }), "timed out after 10 ms"],
    ];
    for (const [path, run, outcome] of cases) {
      closed.length = 0;
      const ended = await run(`http://127.0.0.1${path}`).then(
        () => "ok",
        (e: unknown) => (e instanceof Error ? `${e.name}: ${e.message}` : String(e)),
      );
      expect(ended, path).toContain(outcome);
      expect(closed, path).toEqual([(sent.at(-1)!.args.onEvent as BridgeChannel).id]);
    }
  });
});
