"""The workspace folder the server runs in: its .env and its data files."""

import json
import os
import threading

DEFAULT_API_PORT = 18900


def read_api_port(workspace_dir="."):
    """The port of the first .env line that, trimmed, starts with API_PORT=.

    A missing file, a missing line or a value that is no port gives the
    default, as the desktop program reads it.
    """
    try:
        with open(os.path.join(workspace_dir, ".env"), encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError):
        return DEFAULT_API_PORT
    for line in lines:
        line = line.strip()
        if line.startswith("API_PORT="):
            value = line[len("API_PORT="):].strip()
            if value.isascii() and value.isdigit() and 0 < int(value) < 65536:
                return int(value)
            return DEFAULT_API_PORT
    return DEFAULT_API_PORT


def write_json_atomic(path, value, mode=0o644):
    """Replaces the file whole, so that a reader never sees half of it."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = "%s.%d.%d.tmp" % (path, os.getpid(), threading.get_ident())
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=2)
    os.replace(tmp, path)
