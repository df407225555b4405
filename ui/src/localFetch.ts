// The fetch override of the desktop window: plain-HTTP requests to the local
// server whose body is absent or text travel through the program
// (backend_fetch), which streams the answer body back over a channel. Every
// other request goes to the webview's own fetch unchanged.
import type { Bridge } from "./framework/bridge";
import type { BackendFetchEvent } from "./generated/protocol";

const LOCAL_URL = /^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?(?:\/|$)/;

interface Relayed {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | null;
  signal?: AbortSignal | null;
}

function abortError(): DOMException {
  return new DOMException("The operation was aborted.", "AbortError");
}

function lowerCaseHeaders(...sources: (HeadersInit | undefined)[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const source of sources) {
    if (!source) continue;
    new Headers(source).forEach((value, name) => {
      out[name.toLowerCase()] = value;
    });
  }
  return out;
}

// A body the program can carry: absent, or text. Bytes from a Request object
// count as text when they are valid UTF-8, so they arrive unchanged.
async function textBody(input: Request | null, init: RequestInit | undefined): Promise<string | null | undefined> {
  if (init && init.body !== undefined) {
    if (init.body === null) return null;
    return typeof init.body === "string" ? init.body : undefined;
  }
  if (!input || input.body === null) return null;
  const bytes = await input.clone().arrayBuffer();
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return undefined;
  }
}

async function relayable(input: unknown, init: RequestInit | undefined): Promise<Relayed | null> {
  let url: string;
  let request: Request | null = null;
  if (typeof input === "string") url = input;
  else if (input instanceof URL) url = input.href;
  else if (typeof Request !== "undefined" && input instanceof Request) {
    request = input;
    url = input.url;
  } else return null;
  if (!LOCAL_URL.test(url)) return null;
  const body = await textBody(request, init);
  if (body === undefined) return null;
  return {
    url,
    method: init?.method ?? request?.method ?? "GET",
    headers: lowerCaseHeaders(request?.headers, init?.headers),
    body,
    signal: init?.signal ?? request?.signal,
  };
}

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

// The channel is closed when the body has ended, when the request fails,
// when its signal aborts and when the caller cancels the body: the program
// stops a transfer whose channel is closed, also one still waiting for the
// server's answer.
async function relay(bridge: Bridge, r: Relayed): Promise<Response> {
  if (r.signal?.aborted) throw abortError();
  const encoder = new TextEncoder();
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  let finished = false;
  let stopWaiting!: (error: unknown) => void;
  const aborted = new Promise<never>((_, reject) => (stopWaiting = reject));
  const finish = (end: () => void) => {
    if (finished) return;
    finished = true;
    channel.close();
    r.signal?.removeEventListener("abort", onAbort);
    end();
  };
  const onAbort = () => {
    const error = abortError();
    finish(() => controller.error(error));
    stopWaiting(error);
  };
  // The stream exists before the command is invoked, so no event is lost.
  const stream = new ReadableStream<Uint8Array>({
    start(c) {
      controller = c;
    },
    cancel() {
      finish(() => {});
    },
  });
  const channel = new bridge.Channel<BackendFetchEvent>((message) => {
    if (finished) return;
    if (message.event === "chunk") controller.enqueue(encoder.encode(message.data.text));
    else if (message.event === "done") finish(() => controller.close());
    else if (message.event === "error") finish(() => controller.error(new TypeError(message.data.message)));
  });
  r.signal?.addEventListener("abort", onAbort, { once: true });
  const answer = bridge.invoke("backend_fetch", {
    url: r.url,
    method: r.method,
    headers: r.headers,
    body: r.body,
    onEvent: channel,
  });
  try {
    const { status, headers } = await Promise.race([answer, aborted]);
    return new Response(NULL_BODY_STATUS.has(status) ? null : stream, { status, headers });
  } catch (e) {
    // No body follows a failed request.
    finish(() => controller.error(e));
    throw e;
  }
}

export function installLocalFetch(w: Window & typeof globalThis = window): void {
  const bridge = w.__TALLOWICK__;
  if (!bridge) return;
  const original = w.fetch.bind(w);
  w.fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const r = await relayable(input, init);
    if (!r) return original(input, init);
    return relay(bridge, r);
  };
}
