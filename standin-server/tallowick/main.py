"""python -m tallowick.main serve

Run from a workspace folder: serves HTTP on 127.0.0.1 at the workspace's
API_PORT, keeps the heartbeat file data/backend.heartbeat, and writes its log
lines to standard output. POST /api/shutdown (or SIGTERM) ends it cleanly.
"""

import argparse
import json
import os
import signal
import sys
import threading
import time
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import __version__
from . import test_routes
from .backup import BadRequest, export_workspace, import_workspace
from .knobs import OMIT, read_knobs
from .workspace import read_api_port, write_json_atomic

HEARTBEAT_FILE = os.path.join("data", "backend.heartbeat")
HEARTBEAT_INTERVAL = 2.0
# Only the desktop interface's own pages may read answers across origins.
UI_ORIGINS = ("tallowick://localhost",)


def log(text):
    print("[tallowick] " + text, flush=True)


class Server:
    """One serve run: the HTTP server, the heartbeat and the way out."""

    def __init__(self, knobs, port):
        self.knobs = knobs
        self.port = port
        self.pid = os.getpid()
        self.phase = "starting"
        self.http_ready = False
        self.stop = threading.Event()
        self.httpd = None
        self._beat_lock = threading.Lock()
        self._beating = True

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

    # ---- answers ---------------------------------------------------------

    def health(self):
        body = {"status": "ok", "version": self.knobs.version}
        if self.knobs.pid is None:
            body["pid"] = self.pid
        elif self.knobs.pid is not OMIT:
            body["pid"] = self.knobs.pid
        return self.knobs.health_status, body

    def shutdown_requested(self):
        if self.knobs.ignore_shutdown:
            log("shutdown requested (ignored)")
            return 200, {"status": "shutting_down"}, None
        log("shutdown requested")
        # Only once the answer is out: the process ends soon after.
        return 200, {"status": "shutting_down"}, self.stop.set

    def workspace_api(self, work, body):
        """The export or import of the workspace in the working directory; the
        answer's body is raw bytes when a knob says what to send."""
        status = self.knobs.workspace_status
        if status != 200:
            try:
                answer = {"detail": HTTPStatus(status).phrase}
            except ValueError:
                answer = {"detail": "status %d" % status}
        else:
            try:
                answer = work(os.getcwd(), json.loads(body or b"null"))
            except (ValueError, BadRequest) as e:
                status, answer = 400, {"detail": str(e)}
        if self.knobs.workspace_body is not None:
            answer = self.knobs.workspace_body.encode("utf-8", "surrogateescape")
        return status, answer

    def route(self, method, path, body=b""):
        """The status, the JSON body and what to do once it has been sent."""
        path = path.split("?", 1)[0]
        if method == "GET" and path == "/api/health":
            return self.health() + (None,)
        if method == "POST" and path == "/api/shutdown":
            return self.shutdown_requested()
        if method == "POST" and path == "/api/workspace/export":
            return self.workspace_api(export_workspace, body) + (None,)
        if method == "POST" and path == "/api/workspace/import":
            return self.workspace_api(import_workspace, body) + (None,)
        return 404, {"detail": "Not Found"}, None

    # ---- run ---------------------------------------------------------------

    def run(self):
        log("serve pid=%d port=%d version=%s" % (self.pid, self.port, __version__))
        beater = threading.Thread(target=self.heartbeat_loop, name="heartbeat", daemon=True)
        beater.start()
        if self.knobs.start_delay > 0 and self.stop.wait(self.knobs.start_delay):
            return self.finish(beater, 0)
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
        threading.Thread(target=self.httpd.serve_forever, name="http", daemon=True).start()
        log("listening on http://127.0.0.1:%d" % self.port)
        self.stop.wait()
        self.httpd.shutdown()
        self.httpd.server_close()
        return self.finish(beater, 0)

    def finish(self, beater, code):
        self.stop.set()
        beater.join()
        self.end_heartbeat()
        log("stopped")
        return code


class StandinHTTPServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, server):
        self.standin = server
        super().__init__(address, Handler)


class Handler(BaseHTTPRequestHandler):
    server_version = "tallowick-standin/" + __version__
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        log("%s %s" % (self.address_string(), format % args))

    def stall_if_asked(self):
        standin = self.server.standin
        if standin.knobs.stall_http:
            standin.stop.wait()  # released only when the server ends
            self.close_connection = True
            return True
        return False

    def cors_headers(self):
        origin = self.headers.get("Origin")
        if origin in UI_ORIGINS:
            return [("Access-Control-Allow-Origin", origin), ("Vary", "Origin")]
        return []

    def send_json(self, status, body):
        data = body if isinstance(body, bytes) else json.dumps(body).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for name, value in self.cors_headers():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def handle_method(self, method):
        if self.stall_if_asked():
            return
        request_body = self.read_body()
        if test_routes.handle(self, method, request_body):
            return
        status, body, then = self.server.standin.route(method, self.path, request_body)
        self.send_json(status, body)
        if then is not None:
            self.wfile.flush()
            self.close_connection = True
            then()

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
    knobs = read_knobs()
    if knobs.exit_at_start is not None:
        print("[tallowick] exiting at start with code %d" % knobs.exit_at_start, file=sys.stderr, flush=True)
        return knobs.exit_at_start
    server = Server(knobs, read_api_port("."))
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
