import { afterEach, describe, expect, it } from "vitest";
import type { Bridge } from "./bridge";
import { fetch } from "./http";

type Call = { command: string; args: Record<string, unknown> };

// The program's side of the HTTP plugin, scripted per command.
function install(answers: Record<string, (args: Record<string, unknown>) => Promise<unknown>>): Call[] {
  const calls: Call[] = [];
  window.__TALLOWICK__ = {
    invoke: async (command: string, args: Record<string, unknown>) => {
      calls.push({ command, args });
      const answer = answers[command];
      if (!answer) throw `no answer for ${command}`;
      return answer(args);
    },
  } as unknown as Bridge;
  return calls;
}

const head = (status: number) => async () => ({
  status,
  statusText: "OK",
  url: "http://127.0.0.1:18900/final",
  headers: [["content-type", "text/plain"], ["x-two", "a"], ["x-two", "b"]],
  rid: 4,
});

describe("the HTTP plugin's fetch", () => {
  afterEach(() => {
    delete window.__TALLOWICK__;
  });

  it("creates, sends and reads one request and builds the response", async () => {
    const calls = install({
      "plugin:http|fetch": async () => 4,
      "plugin:http|fetch_send": head(201),
      "plugin:http|fetch_read_body": async () => btoa("héllo"),
    });
    const response = await fetch("http://127.0.0.1:18900/api/x", {
      method: "POST",
      headers: { "X-Key": "k" },
      body: new Uint8Array([0, 255, 1]),
      connectTimeout: 500,
    });
    expect(calls.map((c) => c.command)).toEqual(["plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_read_body"]);
    expect(calls[0].args).toEqual({
      method: "POST",
      url: "http://127.0.0.1:18900/api/x",
      headers: [["x-key", "k"]],
      body: "AP8B",
      connectTimeout: 500,
      maxRedirections: null,
    });
    expect(calls[1].args).toEqual({ rid: 4 });
    expect(response.status).toBe(201);
    expect(response.url).toBe("http://127.0.0.1:18900/final");
    expect(response.headers.get("x-two")).toBe("a, b");
    expect(new Uint8Array(await response.arrayBuffer())).toEqual(new Uint8Array([104, 233, 108, 108, 111]));
  });

  it("passes the program's refusal on and cancels an aborted request", async () => {
    install({ "plugin:http|fetch": async () => Promise.reject("url not allowed on the configured scope: http://example.test/") });
    await expect(fetch("http://example.test/")).rejects.toBe("url not allowed on the configured scope: http://example.test/");

    let release!: () => void;
    const calls = install({
      "plugin:http|fetch": async () => 9,
      "plugin:http|fetch_send": () => new Promise((resolve) => (release = () => resolve(head(200)()))),
      "plugin:http|fetch_cancel": async () => null,
    });
    const controller = new AbortController();
    const pending = fetch("http://localhost/slow", { signal: controller.signal });
    await new Promise((r) => setTimeout(r, 0));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    expect(calls.at(-1)).toEqual({ command: "plugin:http|fetch_cancel", args: { rid: 9 } });
    release();
  });

  it("gives no body for statuses that have none", async () => {
    install({
      "plugin:http|fetch": async () => 1,
      "plugin:http|fetch_send": head(204),
      "plugin:http|fetch_read_body": async () => "",
    });
    const response = await fetch("http://localhost/none", { method: "DELETE" });
    expect(response.status).toBe(204);
    expect(response.body).toBeNull();
  });
});
