"""Fault knobs: environment variables that make the stand-in misbehave in the
ways the desktop program must cope with.

TALLOWICK_STANDIN_EXIT_AT_START   exit at once with this code, before anything
TALLOWICK_STANDIN_START_DELAY     seconds to wait (heartbeating "starting")
                                  before the HTTP port is opened
TALLOWICK_STANDIN_IGNORE_SHUTDOWN "1": answer /api/shutdown but keep running
TALLOWICK_STANDIN_STALL_HTTP      "1": accept connections but never answer,
                                  while the heartbeat goes on
TALLOWICK_STANDIN_HEALTH_STATUS   the HTTP status of /api/health (default 200)
TALLOWICK_STANDIN_VERSION         the version that /api/health reports
TALLOWICK_STANDIN_PID             the pid that /api/health reports; "omit"
                                  leaves the key out
TALLOWICK_STANDIN_WORKSPACE_STATUS  the HTTP status of /api/workspace/export
                                  and /import; any other than 200 answers
                                  {"detail": <reason>} and does nothing
TALLOWICK_STANDIN_WORKSPACE_BODY  the raw body of those answers in place of
                                  the JSON (the work is still done)
TALLOWICK_STANDIN_TEST_ROUTES     "1": serve the routes of test_routes.py
TALLOWICK_STANDIN_ANSWER_DELAY    seconds to wait before every HTTP answer
TALLOWICK_STANDIN_PASSWORD        the server demands a sign-in with this
                                  password (auth.py); none when empty
TALLOWICK_STANDIN_EVENT           an event for the clients of the event
                                  stream, as JSON text (events.py)

The control file data/standin-knobs.json in the workspace, a JSON object of
the same names and text values, overrides the environment while the server
runs: it is read again whenever it changes, so a test can make a running
server stall (or answer again) without restarting it.

The knobs of /api/diagnostics are listed in routes/diagnostics.py.
"""

import json
import os
from dataclasses import dataclass
from typing import Optional, Union

from . import __version__

OMIT = object()


@dataclass
class Knobs:
    exit_at_start: Optional[int] = None
    start_delay: float = 0.0
    ignore_shutdown: bool = False
    stall_http: bool = False
    health_status: int = 200
    version: str = __version__
    pid: Union[int, object, None] = None  # None: the real pid; OMIT: no key
    workspace_status: int = 200
    workspace_body: Optional[str] = None
    test_routes: bool = False
    answer_delay: float = 0.0
    password: str = ""
    event: str = ""


def _flag(environ, name):
    return environ.get(name, "") == "1"


def read_knobs(environ=os.environ):
    knobs = Knobs()
    if environ.get("TALLOWICK_STANDIN_EXIT_AT_START"):
        knobs.exit_at_start = int(environ["TALLOWICK_STANDIN_EXIT_AT_START"])
    if environ.get("TALLOWICK_STANDIN_START_DELAY"):
        knobs.start_delay = float(environ["TALLOWICK_STANDIN_START_DELAY"])
    knobs.ignore_shutdown = _flag(environ, "TALLOWICK_STANDIN_IGNORE_SHUTDOWN")
    knobs.stall_http = _flag(environ, "TALLOWICK_STANDIN_STALL_HTTP")
    knobs.test_routes = _flag(environ, "TALLOWICK_STANDIN_TEST_ROUTES")
    if environ.get("TALLOWICK_STANDIN_HEALTH_STATUS"):
        knobs.health_status = int(environ["TALLOWICK_STANDIN_HEALTH_STATUS"])
    if "TALLOWICK_STANDIN_VERSION" in environ:
        knobs.version = environ["TALLOWICK_STANDIN_VERSION"]
    pid = environ.get("TALLOWICK_STANDIN_PID")
    if pid == "omit":
        knobs.pid = OMIT
    elif pid:
        knobs.pid = int(pid)
    if environ.get("TALLOWICK_STANDIN_WORKSPACE_STATUS"):
        knobs.workspace_status = int(environ["TALLOWICK_STANDIN_WORKSPACE_STATUS"])
    if "TALLOWICK_STANDIN_WORKSPACE_BODY" in environ:
        knobs.workspace_body = environ["TALLOWICK_STANDIN_WORKSPACE_BODY"]
    if environ.get("TALLOWICK_STANDIN_ANSWER_DELAY"):
        knobs.answer_delay = float(environ["TALLOWICK_STANDIN_ANSWER_DELAY"])
    knobs.password = environ.get("TALLOWICK_STANDIN_PASSWORD", "")
    knobs.event = environ.get("TALLOWICK_STANDIN_EVENT", "")
    return knobs


CONTROL_FILE = os.path.join("data", "standin-knobs.json")


class LiveKnobs:
    """The knobs of the environment, overridden by the control file."""

    def __init__(self, workspace, environ=os.environ):
        self.path = os.path.join(workspace, CONTROL_FILE)
        self.environ = dict(environ)
        self.seen = None
        self.knobs = read_knobs(self.environ)

    def current(self):
        try:
            st = os.stat(self.path)
            stamp = (st.st_mtime_ns, st.st_size)
        except OSError:
            stamp = None
        if stamp != self.seen:
            self.seen = stamp
            overrides = {}
            if stamp is not None:
                try:
                    with open(self.path, encoding="utf-8") as f:
                        overrides = json.load(f)
                except (OSError, ValueError):
                    overrides = {}
            merged = dict(self.environ)
            if isinstance(overrides, dict):
                merged.update({k: str(v) for k, v in overrides.items()})
            try:
                self.knobs = read_knobs(merged)
            except ValueError:
                pass  # a half-written file: keep what was read before
        return self.knobs
