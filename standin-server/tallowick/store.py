"""The server's state, kept in its workspace folder so that it outlives a
restart: the environment keys in .env, the LLM endpoints in
data/llm_endpoints.json, the server settings in data/server_settings.json and
the bots in data/bots.json."""

import json
import os
import threading

from .workspace import write_json_atomic

ENDPOINTS_FILE = os.path.join("data", "llm_endpoints.json")
SETTINGS_FILE = os.path.join("data", "server_settings.json")
BOTS_FILE = os.path.join("data", "bots.json")
ENDPOINT_LISTS = ("endpoints", "compiler_endpoints", "stt_endpoints")

# Requests run on threads of their own; one writer at a time per workspace.
lock = threading.RLock()


class InvalidEntry(ValueError):
    pass


def _env_line_key(line):
    stripped = line.strip()
    if not stripped or stripped.startswith("#") or "=" not in stripped:
        return None
    return stripped.split("=", 1)[0].strip()


def read_env(workspace):
    """The key-value pairs of the workspace's .env (the first line of a key
    wins, as the desktop program reads it)."""
    try:
        with open(os.path.join(workspace, ".env"), encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError):
        return {}
    env = {}
    for line in lines:
        key = _env_line_key(line)
        if key and key not in env:
            env[key] = line.split("=", 1)[1].strip()
    return env


def _breaks_line(text):
    """NUL, or any character at which str.splitlines (the reader of the file)
    starts a new line: not only "\n" and "\r", but also U+000B, U+000C,
    U+001C to U+001E, U+0085, U+2028 and U+2029. Written inside a value,
    such a character would add a line of its own on the next read."""
    return "\0" in text or text.splitlines() != [text]


def _check_entry(key, value):
    if not key or any(c in key for c in "=#") or any(c.isspace() for c in key) or _breaks_line(key):
        raise InvalidEntry("invalid .env key %r" % key)
    if value and _breaks_line(value):
        raise InvalidEntry("invalid value for .env key %r: a line break or NUL" % key)


def update_env(workspace, entries):
    """Sets each key to its value in place, appends new keys, and removes a
    key whose value is empty or null; other lines stay as they are. The file
    stays readable by its owner only."""
    for key, value in entries.items():
        if value is not None and not isinstance(value, str):
            raise InvalidEntry("the value of %r must be text" % key)
        _check_entry(key, value)
    path = os.path.join(workspace, ".env")
    with lock:
        try:
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            lines = []
        out, seen = [], set()
        for line in lines:
            key = _env_line_key(line)
            if key in entries:
                seen.add(key)
                value = entries[key]
                if value:
                    out.append("%s=%s" % (key, value))
            else:
                out.append(line)
        out += ["%s=%s" % (k, v) for k, v in entries.items() if k not in seen and v]
        tmp = "%s.%d.tmp" % (path, os.getpid())
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write("\n".join(out) + "\n")
        os.replace(tmp, path)


def read_json(workspace, relative, default):
    try:
        with open(os.path.join(workspace, relative), encoding="utf-8") as f:
            value = json.load(f)
    except (OSError, ValueError):
        return default
    return value if isinstance(value, type(default)) else default


def write_json(workspace, relative, value, mode=0o644):
    with lock:
        write_json_atomic(os.path.join(workspace, relative), value, mode)


def read_endpoints(workspace):
    """The endpoint file with its three lists and settings always present."""
    config = read_json(workspace, ENDPOINTS_FILE, {})
    for name in ENDPOINT_LISTS:
        if not isinstance(config.get(name), list):
            config[name] = []
    if not isinstance(config.get("settings"), dict):
        config["settings"] = {}
    return config


def read_settings(workspace):
    settings = read_json(workspace, SETTINGS_FILE, {})
    settings.setdefault("multi_agent_enabled", False)
    settings.setdefault("disabled_views", [])
    return settings
