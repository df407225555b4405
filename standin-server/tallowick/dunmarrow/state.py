"""The bridge's state folder: test hooks, the call log and onboarding flows.

TALLOWICK_STANDIN_BRIDGE_STATE names the folder (default: a folder of this
user's in the temporary folder). What it may hold:

hooks.json       per sub-command (or "*" for every one) what a run does
                 besides its work, in this order:
                   "sleep": seconds to wait first;
                   "echo": true, print {"argv", "cwd", "env"} (the values
                     of ECHO_VARIABLES, null when unset) instead of working;
                   "stdout" / "stdout_hex" / "stderr" / "exit": print these
                     (stdout_hex as raw bytes) and exit with this code
                     (default 0) instead of working.
onboarding.json  the scripted outcome of each channel's next flow:
                 {"feishu": "success" | "expired" | "denied" | "error",
                  "wecom": the same, "qqbot": "success" | "needs-secret" |
                  "expired" | "denied" | "error", "wechat": the same as
                  feishu, "whatsapp": "success" | "expired" | "error" (the
                  plug-in's flow of the HTTP API), "pending_polls": polls
                  answered "pending" first (default 1)}; absent channels
                  succeed.
calls.log        written by every run when the folder is named: one JSON
                 line when it starts ({"pid", "argv", "start"}) and one
                 when it ends ({"pid", "end"}), times in Unix seconds.
flows/           one file per onboarding flow, named by its identifier.
"""

import json
import os
import tempfile
import time

from ..store import read_json

ECHO_VARIABLES = ("DUNMARROW_API_KEY", "PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV", "CONDA_PREFIX",
                  "PYTHONUTF8", "PYTHONIOENCODING")


def state_dir():
    folder = os.environ.get("TALLOWICK_STANDIN_BRIDGE_STATE")
    if not folder:
        folder = os.path.join(tempfile.gettempdir(), "tallowick-standin-bridge-%d" % os.getuid())
    os.makedirs(folder, exist_ok=True)
    return folder


def hook_for(command):
    hooks = read_json(state_dir(), "hooks.json", {})
    return hooks.get(command) or hooks.get("*") or {}


def log_call(record):
    """Appends one line in one write, so that concurrent runs never mix lines."""
    if not os.environ.get("TALLOWICK_STANDIN_BRIDGE_STATE"):
        return
    line = (json.dumps(record, ensure_ascii=False) + "\n").encode("utf-8")
    fd = os.open(os.path.join(state_dir(), "calls.log"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, line)
    finally:
        os.close(fd)


def now():
    return time.time()
