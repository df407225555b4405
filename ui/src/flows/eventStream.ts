// The server's event stream (a WebSocket at /ws/events of the API's host
// and port), connected again 3 s after it drops.
const RETRY_MS = 3000;

export interface ServerEvent {
  event: string;
  data?: unknown;
}

export function connectEvents(url: string, onEvent: (e: ServerEvent) => void): { close(): void } {
  let socket: WebSocket | null = null;
  let closed = false;
  let retry: ReturnType<typeof setTimeout> | null = null;
  const open = () => {
    if (closed) return;
    try {
      socket = new WebSocket(url);
    } catch {
      retry = setTimeout(open, RETRY_MS);
      return;
    }
    socket.onmessage = (m) => {
      try {
        const e = JSON.parse(String(m.data)) as ServerEvent;
        if (e && typeof e.event === "string") onEvent(e);
      } catch {
        /* not an event */
      }
    };
    socket.onclose = () => {
      socket = null;
      if (!closed) retry = setTimeout(open, RETRY_MS);
    };
  };
  open();
  return {
    close() {
      closed = true;
      if (retry !== null) clearTimeout(retry);
      socket?.close();
    },
  };
}

// The stream of the server at `apiBase`, with the sign-in token when there is one.
export function eventsUrl(apiBase: string, token: string | null = null): string {
  const url = `${apiBase.replace(/^http/, "ws")}/ws/events`;
  return token === null ? url : `${url}?token=${encodeURIComponent(token)}`;
}
