"""The event stream: a WebSocket at /ws/events (RFC 6455; the server sends
text frames, each one JSON event {"event": <name>, "data": <object>}).

The stand-in has nothing of its own to report. The knob
TALLOWICK_STANDIN_EVENT, a JSON text such as
    {"event": "pet-status-update", "data": {"status": "tool", "tool": "web_search"}}
is sent to every client as it connects and again to every connected client
whenever its value changes (through the control file), so that a test can
make the server speak.

Only the interface's own pages and pages of the server's own origin may open
the stream: a browser lets any site open a WebSocket to 127.0.0.1.
"""

import base64
import hashlib
import struct
import threading

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
OP_TEXT, OP_CLOSE, OP_PING, OP_PONG = 0x1, 0x8, 0x9, 0xA
# The client only closes and pings; anything larger is not ours to read.
MAX_CLIENT_FRAME = 64 * 1024
KNOB_POLL_SECONDS = 0.1

def accept_key(key):
    return base64.b64encode(hashlib.sha1((key + GUID).encode("ascii")).digest()).decode("ascii")


def frame(opcode, payload):
    """One unmasked, final frame, as a server sends it."""
    n = len(payload)
    if n < 126:
        head = struct.pack("!BB", 0x80 | opcode, n)
    elif n < 1 << 16:
        head = struct.pack("!BBH", 0x80 | opcode, 126, n)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 127, n)
    return head + payload


def _read_exactly(rfile, n):
    data = rfile.read(n)
    return data if data is not None and len(data) == n else None


def read_frame(rfile):
    """(opcode, payload) of the client's next frame; None when the connection
    ends or the frame is larger than a client of this stream sends."""
    head = _read_exactly(rfile, 2)
    if head is None:
        return None
    opcode, length = head[0] & 0x0F, head[1] & 0x7F
    if length == 126:
        more = _read_exactly(rfile, 2)
        length = struct.unpack("!H", more)[0] if more else None
    elif length == 127:
        more = _read_exactly(rfile, 8)
        length = struct.unpack("!Q", more)[0] if more else None
    if length is None or length > MAX_CLIENT_FRAME:
        return None
    mask = _read_exactly(rfile, 4) if head[1] & 0x80 else b"\0\0\0\0"
    payload = _read_exactly(rfile, length) if length else b""
    if mask is None or payload is None:
        return None
    return opcode, bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def refusal(headers, own_origins):
    """Why a request for the stream cannot have it, as (status, detail);
    None when it can."""
    if (headers.get("Upgrade") or "").lower() != "websocket" or not headers.get("Sec-WebSocket-Key"):
        return 400, "a WebSocket upgrade is expected"
    origin = headers.get("Origin")
    # No Origin: not a browser, which any local program could be anyway.
    if origin is not None and origin not in own_origins and origin != "http://" + (headers.get("Host") or ""):
        return 403, "this origin may not open the event stream"
    return None


def stream(handler):
    """Serves one client of the stream on `handler`'s connection (a request
    `refusal` let through) until the client goes or the server stops or
    restarts."""
    server = handler.server.standin
    handler.send_response(101)
    handler.send_header("Upgrade", "websocket")
    handler.send_header("Connection", "Upgrade")
    handler.send_header("Sec-WebSocket-Accept", accept_key(handler.headers["Sec-WebSocket-Key"]))
    handler.end_headers()
    handler.wfile.flush()

    write_lock = threading.Lock()
    gone = threading.Event()

    def send(opcode, payload):
        with write_lock:
            handler.wfile.write(frame(opcode, payload))
            handler.wfile.flush()

    def read_client():
        try:
            while True:
                got = read_frame(handler.rfile)
                if got is None or got[0] == OP_CLOSE:
                    break
                if got[0] == OP_PING:
                    send(OP_PONG, got[1])
        except OSError:
            pass
        gone.set()

    threading.Thread(target=read_client, name="events-reader", daemon=True).start()
    server.log("event stream opened")
    sent = None
    try:
        while not (gone.is_set() or server.stop.is_set() or server.restarting.is_set()):
            event = server.knobs.event
            if event and event != sent:
                send(OP_TEXT, event.encode("utf-8"))
                sent = event
            gone.wait(KNOB_POLL_SECONDS)
        send(OP_CLOSE, struct.pack("!H", 1000 if gone.is_set() else 1001))
    except OSError:
        pass  # the client went away
    server.log("event stream closed")
