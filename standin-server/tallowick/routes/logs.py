"""The server's log as the desktop program keeps it, and the lines that a
browser's interface sends."""

import os

from ..router import HttpError, route

SERVICE_LOG = os.path.join("logs", "tallowick-serve.log")
FRONTEND_LOG = os.path.join("logs", "frontend.log")
DEFAULT_TAIL = 40000
MAX_TAIL = 400000


def tail(path, limit):
    """(text, truncated) of the last `limit` bytes, starting at a whole
    UTF-8 character."""
    with open(path, "rb") as f:
        size = f.seek(0, os.SEEK_END)
        start = max(0, size - limit)
        f.seek(start)
        data = f.read(limit)
    if start > 0:
        skip = 0
        while skip < len(data) and skip < 3 and (data[skip] & 0xC0) == 0x80:
            skip += 1
        data = data[skip:]
    return data.decode("utf-8", "replace"), start > 0


@route("GET", "/api/logs/service")
def service_log(req):
    raw = req.query.get("tail_bytes", "")
    if raw and not raw.isdigit():
        raise HttpError(400, "tail_bytes must be a whole number")
    limit = min(int(raw), MAX_TAIL) if raw else DEFAULT_TAIL
    path = os.path.join(req.workspace, SERVICE_LOG)
    try:
        content, truncated = tail(path, limit)
    except FileNotFoundError:
        content, truncated = "", False
    return {"path": path, "content": content, "truncated": truncated}


@route("POST", "/api/logs/frontend")
def frontend_log(req):
    lines = req.json_object().get("lines")
    if not isinstance(lines, list) or not all(isinstance(line, str) for line in lines):
        raise HttpError(400, "lines must be a list of text")
    path = os.path.join(req.workspace, FRONTEND_LOG)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as f:
        for line in lines:
            f.write(line.replace("\r", " ").replace("\n", " ") + "\n")
    return {"status": "ok", "written": len(lines)}
