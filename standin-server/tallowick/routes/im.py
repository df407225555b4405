"""The messaging channels and the bots that serve them."""

import re

from ..channels import channel_states
from ..router import HttpError, route
from ..store import BOTS_FILE, lock, read_env, read_json, write_json

BOT_FIELDS = ("type", "name", "agent_profile_id", "enabled", "credentials")
# Not "." or "..": a page's URL of /api/agents/bots/.. names /api/agents/, so
# such a bot could never be edited.
BOT_ID = re.compile(r"^(?!\.{1,2}$)[A-Za-z0-9_.-]{1,64}$")


def _bots(req):
    return read_json(req.workspace, BOTS_FILE, [])


HIDDEN = "******"


def _public(bot):
    """A bot as listed: its credentials' keys with their values hidden."""
    creds = bot.get("credentials") if isinstance(bot.get("credentials"), dict) else {}
    return dict(bot, credentials={k: (HIDDEN if v else "") for k, v in creds.items()})


@route("GET", "/api/im/channels")
def channels(req):
    return {"channels": channel_states(read_env(req.workspace), _bots(req))}


@route("GET", "/api/agents/bots")
def list_bots(req):
    return {"bots": [_public(b) for b in _bots(req)]}


def _checked(body, partial):
    bot = {}
    for name in BOT_FIELDS:
        if name not in body:
            if not partial and name in ("type", "name"):
                raise HttpError(400, "%s is required" % name)
            continue
        value = body[name]
        if name == "enabled" and not isinstance(value, bool):
            raise HttpError(400, "enabled must be true or false")
        if name == "credentials" and not (isinstance(value, dict) and all(isinstance(v, str) for v in value.values())):
            raise HttpError(400, "credentials must map names to text")
        if name in ("type", "name", "agent_profile_id") and not (value is None or isinstance(value, str)):
            raise HttpError(400, "%s must be text" % name)
        bot[name] = value
    return bot


@route("POST", "/api/agents/bots")
def create_bot(req):
    body = req.json_object()
    bot_id = body.get("id")
    if not isinstance(bot_id, str) or not BOT_ID.match(bot_id):
        raise HttpError(400, "id must be 1 to 64 letters, digits, '_', '.' or '-', and not '.' or '..'")
    bot = dict({"id": bot_id, "enabled": True, "agent_profile_id": None, "credentials": {}}, **_checked(body, False))
    with lock:
        bots = _bots(req)
        if any(b.get("id") == bot_id for b in bots):
            raise HttpError(409, "a bot with the id %r exists" % bot_id)
        write_json(req.workspace, BOTS_FILE, bots + [bot], mode=0o600)
    return {"status": "ok", "bot": _public(bot)}


@route("PUT", "/api/agents/bots/{id}")
def update_bot(req):
    changes = _checked(req.json_object(), True)
    with lock:
        bots = _bots(req)
        for i, b in enumerate(bots):
            if b.get("id") == req.params["id"]:
                # Credentials not sent, or sent back hidden as listed, keep
                # their stored values.
                if "credentials" in changes:
                    stored = b.get("credentials") if isinstance(b.get("credentials"), dict) else {}
                    sent = {k: stored[k] if v == HIDDEN and k in stored else v
                            for k, v in changes["credentials"].items()}
                    changes["credentials"] = dict(stored, **sent)
                bots[i] = dict(b, **changes)
                write_json(req.workspace, BOTS_FILE, bots, mode=0o600)
                return {"status": "ok", "bot": _public(bots[i])}
    raise HttpError(404, "no bot with the id %r" % req.params["id"])


@route("DELETE", "/api/agents/bots/{id}")
def delete_bot(req):
    with lock:
        bots = _bots(req)
        kept = [b for b in bots if b.get("id") != req.params["id"]]
        if len(kept) == len(bots):
            raise HttpError(404, "no bot with the id %r" % req.params["id"])
        write_json(req.workspace, BOTS_FILE, kept, mode=0o600)
    return {"status": "ok"}
