"""Signing in (see auth.py)."""

from ..auth import LOGIN_PATH, password_matches
from ..router import HttpError, route


@route("POST", LOGIN_PATH)
def login(req):
    if not req.server.knobs.password:
        raise HttpError(400, "this server does not ask for a sign-in")
    if not password_matches(req.server, req.json_object().get("password")):
        req.server.log("sign-in refused")
        raise HttpError(401, "incorrect password")
    req.server.log("signed in")
    return {"token": req.server.tokens.issue()}
