// The interface object that the program injects into its pages
// (src/framework/page_bridge.js), run in a page with a fake message handler.
import { beforeEach, describe, expect, it, vi } from "vitest";
import script from "../../../src/framework/page_bridge.js?raw";
import { browserPlatform, dateTimeOfDay } from "../platform";
import type { Bridge } from "./bridge";

// The injected object as it is, before the interface's typed facade.
type RawBridge = Omit<Bridge, "invoke"> & { invoke(command: string, args?: unknown): Promise<unknown> };

type Ipc = {
  event(name: string, payload: unknown): void;
  channel(id: number, message: unknown): void;
  answer(id: number, answer: unknown): void;
};
type Sent = Record<string, unknown>;

let sent: Sent[];
// What the program answers to an invoke; undefined: nothing yet.
let answer: (message: Sent) => unknown;

// Runs the script as the page's first script, in a window of its own.
function run(page: Record<string, unknown>, token: string, label: string, localTime: unknown = null) {
  const filled = script
    .replace("__TOKEN__", JSON.stringify(token))
    .replace("__LABEL__", JSON.stringify(label))
    .replace("__LOCAL_TIME__", JSON.stringify(localTime));
  new Function("window", filled)(page);
}

function inject(
  token = "secret",
  label = "main",
  localTime: unknown = null,
): { bridge: RawBridge; ipc: Ipc; page: Record<string, unknown> } {
  const page: Record<string, unknown> = {
    webkit: {
      messageHandlers: {
        tallowick: {
          // No reply: the program answers through the page's IPC object.
          postMessage: (text: string) => {
            const message = JSON.parse(text) as Sent;
            sent.push(message);
            const ipc = page.__TALLOWICK_IPC__ as Ipc;
            const reply = message.kind === "invoke" ? answer(message) : undefined;
            if (reply !== undefined) queueMicrotask(() => ipc.answer(message.id as number, reply));
          },
        },
      },
    },
  };
  run(page, token, label, localTime);
  return { bridge: page.__TALLOWICK__ as RawBridge, ipc: page.__TALLOWICK_IPC__ as Ipc, page };
}

beforeEach(() => {
  sent = [];
  answer = () => ({ ok: true, value: null });
});

describe("the injected bridge", () => {
  it("says it is ready with the page's token and carries the window's label", () => {
    const { bridge } = inject("t0k\"en", "org-editor-popup");
    expect(sent[0]).toEqual({ token: 't0k"en', kind: "ready" });
    expect(bridge.metadata.label).toBe("org-editor-popup");
    expect(Object.isFrozen(bridge)).toBe(true);
  });

  it("sends JSON payloads, or bytes as a raw payload, and answers with the value or throws the error", async () => {
    const { bridge } = inject();
    answer = (m) => (m.cmd === "bad" ? { ok: false, error: "nope" } : { ok: true, value: m });
    const plain = (await bridge.invoke("get_platform_info")) as Sent;
    expect(plain).toMatchObject({ token: "secret", kind: "invoke", cmd: "get_platform_info", payload: {} });
    const raw = (await bridge.invoke("x", new Uint8Array([0, 255, 65]).subarray(1))) as Sent;
    expect(raw.raw).toEqual([255, 65]);
    expect(raw).not.toHaveProperty("payload");
    await expect(bridge.invoke("bad", {})).rejects.toBe("nope");
  });

  it("settles each call by its own number, in whatever order the answers come, once", async () => {
    const { bridge, ipc } = inject();
    answer = () => undefined;
    const first = bridge.invoke("slow");
    const second = bridge.invoke("fast");
    const [a, b] = sent.slice(-2).map((m) => m.id as number);
    expect(a).not.toBe(b);
    ipc.answer(b, { ok: true, value: "fast" });
    ipc.answer(a, { ok: false, error: "slow failed" });
    ipc.answer(b, { ok: true, value: "again" });
    ipc.answer(999, { ok: true, value: "nobody's" });
    await expect(second).resolves.toBe("fast");
    await expect(first).rejects.toBe("slow failed");
  });

  it("passes channels by reference and delivers their messages in order until closed, which the program learns", async () => {
    const { bridge, ipc } = inject();
    const got: unknown[] = [];
    const channel = new bridge.Channel((m) => got.push(m));
    await bridge.invoke("stream", { onEvent: channel });
    expect(sent.at(-1)?.payload).toEqual({ onEvent: `__CHANNEL__:${channel.id}` });
    ipc.channel(channel.id, "a");
    ipc.channel(channel.id, "b");
    ipc.channel(channel.id + 1, "elsewhere");
    // Closing tells the program, once.
    channel.close();
    channel.close();
    expect(sent.filter((m) => m.kind === "close")).toEqual([{ token: "secret", kind: "close", id: channel.id }]);
    ipc.channel(channel.id, "late");
    expect(got).toEqual(["a", "b"]);
  });

  it("holds events until the first listener, which gets them in order; one failing listener spares the rest", async () => {
    const { bridge, ipc } = inject();
    const reported = vi.spyOn(console, "error").mockImplementation(() => {});
    ipc.event("app-launch-mode", "first-run");
    ipc.event("app-launch-mode", "again");
    const seen: unknown[] = [];
    await bridge.listen("app-launch-mode", () => {
      throw new Error("broken listener");
    });
    const unlisten = await bridge.listen("app-launch-mode", (p) => seen.push(p));
    expect(sent.some((m) => m.cmd === "plugin:event|listen")).toBe(true);
    ipc.event("app-launch-mode", "live");
    unlisten();
    ipc.event("app-launch-mode", "after");
    expect(seen).toEqual(["live"]);
    expect(reported).toHaveBeenCalled();
    reported.mockRestore();
  });

  it("keeps only the newest 256 events of a name nobody listens to", async () => {
    const { bridge, ipc } = inject();
    for (let i = 0; i < 300; i++) ipc.event("pip_install_event", i);
    const seen: number[] = [];
    await bridge.listen<number>("pip_install_event", (p) => seen.push(p));
    expect(seen.length).toBe(256);
    expect(seen[0]).toBe(44);
    expect(seen.at(-1)).toBe(299);
  });

  it("turns local paths into asset addresses and is injected only once", () => {
    const { bridge, page } = inject();
    expect(bridge.convertFileSrc("/home/u/图 #1.png")).toBe(
      "asset://localhost/" + encodeURIComponent("/home/u/图 #1.png"),
    );
    run(page, "other", "x");
    expect(page.__TALLOWICK__).toBe(bridge);
  });

  it("gives the page's clock the program's local time, which holds only within its span", () => {
    const from = Date.UTC(2026, 0, 2, 3, 4, 5, 67);
    const platform = (page: Record<string, unknown>) =>
      browserPlatform(page as unknown as Window & typeof globalThis).timers;
    const { page } = inject("t", "main", { offset: 5.5 * 3_600_000, from, until: from + 1000 });
    const timers = platform(page);
    // 03:04:05.067 UTC is 08:34:05.067 there.
    expect(timers.timeOfDay(from)).toBe(((8 * 60 + 34) * 60 + 5) * 1000 + 67);
    expect(timers.timeOfDay(from + 999)).toBe(((8 * 60 + 34) * 60 + 6) * 1000 + 66);
    for (const outside of [from - 1, from + 1000]) expect(timers.timeOfDay(outside)).toBe(dateTimeOfDay(outside));
    // Without the program's word: the page's own local time.
    expect(platform(inject().page).timeOfDay(from)).toBe(dateTimeOfDay(from));
  });
});
