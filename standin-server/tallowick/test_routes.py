"""Routes under /test/ that let the desktop program's tests reach every branch
of its HTTP code: bodies in pieces, odd headers, redirects, charsets, endless
and large bodies, uploads. Served only with TALLOWICK_STANDIN_TEST_ROUTES=1.

GET  /test/split-char          "a" + half of "€", a pause, the rest + "b" (chunked)
GET  /test/repeated-header     X-Twice: first, X-Twice: second
GET  /test/non-ascii-header    X-Name: caf\\xe9 (one byte that is not ASCII)
GET  /test/not-found-body      404 with the body "nothing here"
GET  /test/empty               200 with an empty body
GET  /test/endless?ms=N&status=S  the head (status S, default 200), then a
                               line every N ms (default 100)
                               until the client goes; then it logs "endless body
                               ended: client gone: <path>"
GET  /test/large?bytes=N       N bytes of text with Content-Length
GET  /test/slow-head?secs=N    the head only after N seconds (default 30)
GET  /test/latin1              "café" in ISO-8859-1, saying so
*    /test/redirect?to=URL&status=S   S (default 302) to URL
*    /test/echo                the request as JSON: method, path, headers, body
POST /test/upload              a multipart/form-data body as JSON: its fields
                               and its files (name, size, content as text)
"""

import email.parser
import email.policy
import json
import time
from urllib.parse import parse_qs, urlsplit

LINE = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/\n"


def _query(handler):
    return {k: v[-1] for k, v in parse_qs(urlsplit(handler.path).query).items()}


def _send(handler, status, body, headers=(), content_type="text/plain; charset=utf-8"):
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    for name, value in list(headers) + handler.cors_headers():
        handler.send_header(name, value)
    handler.end_headers()
    handler.wfile.write(body)


def _start_chunked(handler, status=200):
    handler.send_response(status)
    handler.send_header("Content-Type", "text/plain; charset=utf-8")
    handler.send_header("Transfer-Encoding", "chunked")
    for name, value in handler.cors_headers():
        handler.send_header(name, value)
    handler.end_headers()
    handler.wfile.flush()


def _chunk(handler, data):
    handler.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
    handler.wfile.flush()


def _end_chunked(handler):
    handler.wfile.write(b"0\r\n\r\n")
    handler.wfile.flush()


def split_char(handler, body):
    _start_chunked(handler)
    euro = "€".encode("utf-8")
    _chunk(handler, b"a" + euro[:2])
    # Apart in time, so that the client reads them as two pieces.
    time.sleep(0.3)
    _chunk(handler, euro[2:] + b"b")
    _end_chunked(handler)


def repeated_header(handler, body):
    _send(handler, 200, b"ok", [("X-Twice", "first"), ("X-Twice", "second")])


def non_ascii_header(handler, body):
    # send_header writes Latin-1: this is the one byte 0xE9.
    _send(handler, 200, b"ok", [("X-Name", "caf\xe9")])


def not_found_body(handler, body):
    _send(handler, 404, b"nothing here")


def empty(handler, body):
    _send(handler, 200, b"")


def endless(handler, body):
    interval = int(_query(handler).get("ms", "100")) / 1000.0
    standin = handler.server.standin
    _start_chunked(handler, int(_query(handler).get("status", "200")))
    n = 0
    try:
        while not standin.stop.wait(interval):
            _chunk(handler, b"tick %d\n" % n)
            n += 1
    except OSError:
        handler.log_message("endless body ended: client gone: %s", handler.path)
    handler.close_connection = True


def large(handler, body):
    size = int(_query(handler).get("bytes", "0"))
    handler.send_response(200)
    handler.send_header("Content-Type", "text/plain; charset=utf-8")
    handler.send_header("Content-Length", str(size))
    for name, value in handler.cors_headers():
        handler.send_header(name, value)
    handler.end_headers()
    block = LINE * (65536 // len(LINE))
    left = size
    while left > 0:
        piece = block[:left]
        handler.wfile.write(piece)
        left -= len(piece)


def slow_head(handler, body):
    secs = float(_query(handler).get("secs", "30"))
    handler.server.standin.stop.wait(secs)
    _send(handler, 200, b"late")


def latin1(handler, body):
    _send(handler, 200, "café".encode("iso-8859-1"), content_type="text/plain; charset=ISO-8859-1")


def redirect(handler, body):
    query = _query(handler)
    _send(handler, int(query.get("status", "302")), b"redirecting", [("Location", query.get("to", "/"))])


def echo(handler, body):
    answer = {
        "method": handler.command,
        "path": handler.path,
        "headers": [[k, v] for k, v in handler.headers.items()],
        "body": body.decode("utf-8", "replace"),
    }
    _send(handler, 200, json.dumps(answer).encode("utf-8"), content_type="application/json")


def upload(handler, body):
    content_type = handler.headers.get("Content-Type", "")
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    if not message.is_multipart():
        return _send(handler, 400, b"not multipart")
    fields, files = {}, []
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        data = part.get_payload(decode=True) or b""
        filename = part.get_filename()
        if filename is None:
            fields[name] = data.decode("utf-8", "replace")
        else:
            files.append({"field": name, "filename": filename, "size": len(data),
                          "text": data.decode("utf-8", "replace")})
    _send(handler, 200, json.dumps({"fields": fields, "files": files}).encode("utf-8"),
          content_type="application/json")


ROUTES = {
    ("GET", "/test/split-char"): split_char,
    ("GET", "/test/repeated-header"): repeated_header,
    ("GET", "/test/non-ascii-header"): non_ascii_header,
    ("GET", "/test/not-found-body"): not_found_body,
    ("GET", "/test/empty"): empty,
    ("GET", "/test/endless"): endless,
    ("GET", "/test/large"): large,
    ("GET", "/test/slow-head"): slow_head,
    ("GET", "/test/latin1"): latin1,
    ("POST", "/test/upload"): upload,
}
ANY_METHOD = {"/test/redirect": redirect, "/test/echo": echo}


def handle(handler, method, body):
    """Answers a test route and returns True; False for any other request."""
    if not handler.server.standin.knobs.test_routes:
        return False
    path = urlsplit(handler.path).path
    route = ROUTES.get((method, path)) or ANY_METHOD.get(path)
    if route is None:
        return False
    route(handler, body)
    return True
