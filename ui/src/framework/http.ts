// HTTP requests made by the page through the program's HTTP plugin. The
// program reaches only the addresses its capability grants this window (the
// servers of this machine); it refuses any other before a connection.
import { invoke } from "./core";

export interface ClientOptions {
  connectTimeout?: number; // milliseconds
  maxRedirections?: number;
}

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

function abortError(): DOMException {
  return new DOMException("The operation was aborted.", "AbortError");
}

function toBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

export async function fetch(input: URL | Request | string, init?: RequestInit & ClientOptions): Promise<Response> {
  const signal = init?.signal ?? (input instanceof Request ? input.signal : undefined);
  if (signal?.aborted) throw abortError();
  const request = new Request(input, init);
  const body = new Uint8Array(await request.arrayBuffer());
  const headers: [string, string][] = [];
  new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined)).forEach((value, name) =>
    headers.push([name, value]),
  );

  const rid = await invoke<number>("plugin:http|fetch", {
    method: request.method,
    url: request.url,
    headers,
    body: body.length > 0 ? toBase64(body) : null,
    connectTimeout: init?.connectTimeout ?? null,
    maxRedirections: init?.maxRedirections ?? null,
  });
  const cancelled = new Promise<never>((_, reject) => {
    signal?.addEventListener(
      "abort",
      () => {
        void invoke("plugin:http|fetch_cancel", { rid });
        reject(abortError());
      },
      { once: true },
    );
  });
  // An abort after the end has nobody waiting.
  cancelled.catch(() => {});
  if (signal?.aborted) {
    await invoke("plugin:http|fetch_cancel", { rid });
    throw abortError();
  }
  const head = await Promise.race([invoke<ResponseHead>("plugin:http|fetch_send", { rid }), cancelled]);
  const data = await Promise.race([invoke<string>("plugin:http|fetch_read_body", { rid: head.rid }), cancelled]);
  const response = new Response(NULL_BODY_STATUS.has(head.status) ? null : fromBase64(data), {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers,
  });
  // The address after redirects, as a browser's fetch gives it.
  Object.defineProperty(response, "url", { value: head.url });
  return response;
}
