"""Starting the stand-in as a real process in a temporary workspace."""

import base64
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from tallowick import events

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


_reserved_ports = []


def unused_port():
    """A port on 127.0.0.1 that nothing listens on, kept for this run's
    servers until it ends: the socket stays bound (SO_REUSEADDR, never
    listening), so that no bind to port 0 and no outgoing connection of a
    test running beside this one is given the port, while a server that sets
    SO_REUSEADDR too, as http.server does, can listen there."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    _reserved_ports.append(s)
    return s.getsockname()[1]


def child_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "PIP_", "TALLOWICK_STANDIN_"))}
    env["PYTHONPATH"] = SOURCE
    env["PYTHONUNBUFFERED"] = "1"
    env["PIP_CONFIG_FILE"] = "/dev/null"
    env.update(extra)
    return env


def request(url, method="GET", headers=None, timeout=3, data=None):
    """(status, headers, body) of one request; HTTP errors are answers too."""
    if data is None and method == "POST":
        data = b""
    req = urllib.request.Request(url, method=method, headers=headers or {}, data=data)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


class Standin:
    """`python -m tallowick.main serve` in a fresh workspace folder."""

    def __init__(self, knobs=None, port=None, env_text=None):
        self.dir = tempfile.TemporaryDirectory(prefix="tallowick-standin-")
        self.workspace = self.dir.name
        self.port = port or unused_port()
        with open(os.path.join(self.workspace, ".env"), "w", encoding="utf-8") as f:
            f.write(env_text if env_text is not None else "# managed\nAPI_PORT=%d\n" % self.port)
        self.log = open(os.path.join(self.workspace, "serve.log"), "w+", encoding="utf-8")
        self.proc = subprocess.Popen([sys.executable, "-m", "tallowick.main", "serve"], cwd=self.workspace,
                                     env=child_env(**(knobs or {})), stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)

    @property
    def heartbeat_path(self):
        return os.path.join(self.workspace, "data", "backend.heartbeat")

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def heartbeat(self):
        try:
            with open(self.heartbeat_path, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def wait_for(self, condition, what, limit=30.0):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            value = condition()
            if value:
                return value
            if self.proc.poll() is not None:
                raise AssertionError("server ended (%s) while waiting for %s:\n%s" % (self.proc.returncode, what, self.output()))
            time.sleep(0.05)
        raise AssertionError("no %s:\n%s" % (what, self.output()))

    def wait_until_serving(self):
        def answered():
            try:
                return request(self.url("/api/health"), timeout=1)
            except OSError:
                return None
        return self.wait_for(answered, "answer on " + self.url("/api/health"))

    def output(self):
        self.log.flush()
        with open(self.log.name, encoding="utf-8") as f:
            return f.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.log.close()
        self.dir.cleanup()


class ServingTest(unittest.TestCase):
    """Tests of a stand-in that answers before the test goes on."""

    def start(self, knobs=None):
        server = Standin(knobs)
        self.addCleanup(server.close)
        server.wait_until_serving()
        return server


class WebSocketClient:
    """A client of the event stream over a plain socket: the upgrade request,
    then frames."""

    def __init__(self, port, target, headers=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.key = base64.b64encode(os.urandom(16)).decode("ascii")
        lines = ["GET %s HTTP/1.1" % target, "Host: 127.0.0.1:%d" % port, "Upgrade: websocket", "Connection: Upgrade",
                 "Sec-WebSocket-Key: " + self.key, "Sec-WebSocket-Version: 13"]
        lines += ["%s: %s" % item for item in (headers or {}).items()]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("ascii"))
        self.rfile = self.sock.makefile("rb")
        self.status = int(self.rfile.readline().split()[1])
        self.headers = {}
        while True:
            line = self.rfile.readline().decode("latin-1")
            if line in ("\r\n", ""):
                break
            name, _, value = line.partition(":")
            self.headers[name.strip().lower()] = value.strip()

    def receive(self):
        """(opcode, payload) of the server's next frame; None at the end."""
        return events.read_frame(self.rfile)

    def send(self, opcode, payload):
        """A masked frame, as a browser sends it."""
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(struct.pack("!BB", 0x80 | opcode, 0x80 | len(payload)) + mask + masked)

    def close(self):
        self.rfile.close()
        self.sock.close()
