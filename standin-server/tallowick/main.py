"""python -m tallowick.main serve

Run from a workspace folder: serves HTTP on 127.0.0.1 at the workspace's
API_PORT, keeps the heartbeat file data/backend.heartbeat, and writes its log
lines to standard output. POST /api/shutdown (or SIGTERM) ends it cleanly.
"""

import argparse
import os
import re
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import __version__, auth, events, routes, test_routes  # routes: registers the routes
from .knobs import LiveKnobs
from .router import HttpError, Request, Response, dispatch
from .workspace import read_api_port, write_json_atomic

HEARTBEAT_FILE = os.path.join("data", "backend.heartbeat")
HEARTBEAT_INTERVAL = 2.0
# Only the desktop interface's own pages may read answers across origins.
UI_ORIGINS = ("tallowick://localhost",)
# The names a browser reaches the server by: a site whose own name leads
# here (DNS rebinding) would otherwise be the server's origin, reading and
# changing everything.
OWN_HOST_NAMES = ("127.0.0.1", "localhost")
# Requests that change nothing, which a page of another site may send.
SAFE_METHODS = ("GET", "HEAD")


_log_lock = threading.Lock()


# A sign-in token in a logged request line is shown as "token=***".
_TOKEN_IN_QUERY = re.compile(r"(?<=[?&]token=)[^&\s]*")


def log(text):
    # Requests log from threads of their own: each line goes out whole, or
    # print's separate write of the line end lets another line in between.
    with _log_lock:
        sys.stdout.write("[tallowick] " + text + "\n")
        sys.stdout.flush()


class Server:
    """One serve run: the HTTP server, the heartbeat and the way out."""

    def __init__(self, live_knobs, port, workspace):
        self.live_knobs = live_knobs
        self.port = port
        self.workspace = workspace
        self.pid = os.getpid()
        self.phase = "starting"
        self.http_ready = False
        self.stop = threading.Event()
        self.restarting = threading.Event()
        self.httpd = None
        self._beat_lock = threading.Lock()
        self._beating = True
        self.tokens = auth.Tokens()

    log = staticmethod(log)

    @property
    def knobs(self):
        return self.live_knobs.current()

    # ---- heartbeat -----------------------------------------------------

    def beat(self):
        with self._beat_lock:
            if not self._beating:
                return
            try:
                write_json_atomic(HEARTBEAT_FILE, {
                    "pid": self.pid,
                    "timestamp": time.time(),
                    "phase": self.phase,
                    "http_ready": self.http_ready,
                })
            except OSError as e:
                log("heartbeat failed: %s" % e)

    def heartbeat_loop(self):
        while not self.stop.is_set():
            self.beat()
            self.stop.wait(HEARTBEAT_INTERVAL)

    def end_heartbeat(self):
        with self._beat_lock:
            self._beating = False
            try:
                os.remove(HEARTBEAT_FILE)
            except FileNotFoundError:
                pass

    # ---- lifecycle asked for over HTTP ------------------------------------

    def request_stop(self):
        self.stop.set()

    def request_restart(self):
        """Closes the listening socket and opens it again, as a server that
        reloads its configuration does; the process and its pid stay."""
        self.restarting.set()

    # ---- run ---------------------------------------------------------------

    def run(self):
        log("serve pid=%d port=%d version=%s" % (self.pid, self.port, __version__))
        beater = threading.Thread(target=self.heartbeat_loop, name="heartbeat", daemon=True)
        beater.start()
        if self.knobs.start_delay > 0 and self.stop.wait(self.knobs.start_delay):
            return self.finish(beater, 0)
        while True:
            try:
                self.httpd = StandinHTTPServer(("127.0.0.1", self.port), self)
            except OSError as e:
                log("cannot listen on 127.0.0.1:%d: %s" % (self.port, e))
                return self.finish(beater, 1)
            # The port takes connections from here on; the heartbeat says so
            # before the first answer can go out.
            self.phase = "running"
            self.http_ready = True
            self.beat()
            # Said before the first answer can go out, so that the log never
            # shows requests of a server that has not said it listens.
            log("listening on http://127.0.0.1:%d" % self.port)
            threading.Thread(target=self.httpd.serve_forever, name="http", daemon=True).start()
            while not self.stop.wait(0.1):
                if self.restarting.is_set():
                    break
            self.httpd.shutdown()
            self.httpd.server_close()
            if self.stop.is_set():
                return self.finish(beater, 0)
            self.restarting.clear()
            self.phase = "initializing"
            self.http_ready = False
            self.beat()
            log("restarting")
            if self.stop.wait(0.5):
                return self.finish(beater, 0)

    def finish(self, beater, code):
        self.stop.set()
        beater.join()
        self.end_heartbeat()
        log("stopped")
        return code


def host_name(host):
    """The name of a Host header, without its port, in lower case."""
    return host.strip().lower().rsplit(":", 1)[0]


def foreign_request(method, headers):
    """Why a request that a page of another site sent through the user's
    browser is refused, as (status, detail); None for any other request.
    A client that is no browser sends no Origin, as the desktop program."""
    host = headers.get("Host")
    if host is not None and host_name(host) not in OWN_HOST_NAMES:
        return 403, "this server answers only as 127.0.0.1 or localhost"
    origin = headers.get("Origin")
    if method in SAFE_METHODS or origin is None or origin in UI_ORIGINS or origin == "http://" + (host or ""):
        return None
    return 403, "this origin may not send requests that change anything"


class StandinHTTPServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, server):
        self.standin = server
        super().__init__(address, Handler)


class Handler(BaseHTTPRequestHandler):
    server_version = "tallowick-standin/" + __version__
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        log("%s %s" % (self.address_string(), _TOKEN_IN_QUERY.sub("***", format % args)))

    def stall_if_asked(self):
        """Holds the request while the stall knob is on: connected, never
        answered. True when the server ends meanwhile."""
        standin = self.server.standin
        while standin.knobs.stall_http:
            if standin.stop.wait(0.2):
                self.close_connection = True
                return True
        delay = standin.knobs.answer_delay
        return delay > 0 and standin.stop.wait(delay)

    def cors_headers(self):
        origin = self.headers.get("Origin")
        if origin in UI_ORIGINS:
            return [("Access-Control-Allow-Origin", origin), ("Vary", "Origin")]
        return []

    def send_answer(self, answer):
        self.send_response(answer.status)
        for name, value in answer.headers + self.cors_headers():
            self.send_header(name, value)
        if answer.stream is None:
            content_type, data = answer.encoded()
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)
            return
        self.send_header("Content-Type", answer.content_type or "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            for chunk in answer.stream:
                data = chunk.encode("utf-8") if isinstance(chunk, str) else chunk
                if data:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                    self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        except OSError:
            self.close_connection = True  # the client went away

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def handle_method(self, method):
        if self.stall_if_asked():
            return
        body = self.read_body()
        refused = foreign_request(method, self.headers)
        if refused is not None:
            self.send_answer(Response(refused[0], {"detail": refused[1]}))
            return
        if test_routes.handle(self, method, body):
            return
        req = Request(method, self.path, self.headers, body, self.server.standin)
        if auth.refused(req.server, req.path, self.headers, req.query):
            self.send_answer(Response(401, auth.SIGN_IN_REQUIRED))
            return
        if method == "GET" and req.path == auth.EVENTS_PATH:
            self.close_connection = True
            refused = events.refusal(self.headers, UI_ORIGINS)
            if refused is not None:
                self.send_answer(Response(refused[0], {"detail": refused[1]}))
            else:
                events.stream(self)
            return
        try:
            answer = dispatch(req)
        except HttpError as e:
            answer = Response(e.status, {"detail": e.detail})
        except Exception as e:  # a fault of a route must not end the server
            log("error in %s %s: %r" % (method, self.path, e))
            answer = Response(500, {"detail": "Internal Server Error"})
        self.send_answer(answer)
        if answer.then is not None:
            self.wfile.flush()
            self.close_connection = True
            answer.then()

    def do_GET(self):
        self.handle_method("GET")

    def do_POST(self):
        self.handle_method("POST")

    def do_PUT(self):
        self.handle_method("PUT")

    def do_PATCH(self):
        self.handle_method("PATCH")

    def do_DELETE(self):
        self.handle_method("DELETE")

    def do_OPTIONS(self):
        if self.stall_if_asked():
            return
        headers = self.cors_headers()
        self.send_response(204)
        if headers:
            requested = self.headers.get("Access-Control-Request-Headers")
            headers += [("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"),
                        ("Access-Control-Max-Age", "600")]
            if requested:
                headers.append(("Access-Control-Allow-Headers", requested))
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()


def serve(_args):
    live_knobs = LiveKnobs(os.getcwd())
    knobs = live_knobs.current()
    if knobs.exit_at_start is not None:
        print("[tallowick] exiting at start with code %d" % knobs.exit_at_start, file=sys.stderr, flush=True)
        return knobs.exit_at_start
    server = Server(live_knobs, read_api_port("."), os.getcwd())
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: server.stop.set())
    return server.run()


def main(argv=None):
    parser = argparse.ArgumentParser(prog="tallowick")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("serve", help="serve the workspace in the working directory").set_defaults(run=serve)
    args = parser.parse_args(argv)
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main())
