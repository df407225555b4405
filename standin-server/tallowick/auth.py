"""Signing in, for a server started with a password (the knob
TALLOWICK_STANDIN_PASSWORD).

While a password is set, every request under /api/ but the sign-in itself,
and the event stream, must present a token: "Authorization: Bearer <token>"
over HTTP, "?token=<token>" on /ws/events (a browser cannot give a WebSocket
headers). Without one the answer is 401 with
{"detail": "sign-in required", "login_required": true}, /api/health
included, which is how a client learns that it must ask for the password.

POST /api/auth/login with {"password": "..."} answers {"token": "..."}, or
401 with {"detail": "incorrect password"}. A token is good for as long as the
process runs; nothing of it is written anywhere.
"""

import hmac
import secrets
import threading

LOGIN_PATH = "/api/auth/login"
EVENTS_PATH = "/ws/events"
SIGN_IN_REQUIRED = {"detail": "sign-in required", "login_required": True}


class Tokens:
    """The tokens handed out by this process."""

    def __init__(self):
        self._lock = threading.Lock()
        self._tokens = []

    def issue(self):
        token = secrets.token_urlsafe(32)
        with self._lock:
            self._tokens.append(token)
        return token

    def valid(self, token):
        if not token:
            return False
        with self._lock:
            known = list(self._tokens)
        # Every comparison is made, so the time taken says nothing of how
        # much of a guess was right.
        matches = [hmac.compare_digest(token.encode("utf-8"), t.encode("utf-8")) for t in known]
        return any(matches)


def _bearer(headers):
    scheme, _, value = (headers.get("Authorization") or "").partition(" ")
    return value.strip() if scheme.lower() == "bearer" else ""


def refused(server, path, headers, query):
    """True when the request must be signed in and presents no valid token."""
    if not server.knobs.password or path == LOGIN_PATH:
        return False
    if path == EVENTS_PATH:
        return not server.tokens.valid(query.get("token", ""))
    return path.startswith("/api/") and not server.tokens.valid(_bearer(headers))


def password_matches(server, given):
    password = server.knobs.password
    return bool(password) and isinstance(given, str) and hmac.compare_digest(given.encode("utf-8"), password.encode("utf-8"))
