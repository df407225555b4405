"""The workspace API: the server's own backup of its workspace folder, the
restore of such a backup, and the list of the backups in BACKUP_PATH."""

import json
import os
from http import HTTPStatus

from ..backup import BadRequest, export_workspace, import_workspace
from ..router import HttpError, Response, route
from ..store import read_env


def _workspace_api(req, work):
    """The answer's body is raw bytes when a knob says what to send."""
    knobs = req.server.knobs
    status = knobs.workspace_status
    if status != 200:
        answer = Response(status, {"detail": _phrase(status)})
    else:
        try:
            answer = Response(200, work(req.workspace, json.loads(req.body or b"null")))
        except (ValueError, BadRequest) as e:
            answer = Response(400, {"detail": str(e)})
    if knobs.workspace_body is not None:
        answer.body = knobs.workspace_body.encode("utf-8", "surrogateescape")
        answer.content_type = "application/json"
    return answer


def _phrase(status):
    try:
        return HTTPStatus(status).phrase
    except ValueError:
        return "status %d" % status


@route("POST", "/api/workspace/export")
def export(req):
    return _workspace_api(req, export_workspace)


@route("POST", "/api/workspace/import")
def import_(req):
    return _workspace_api(req, import_workspace)


@route("GET", "/api/workspace/backups")
def backups(req):
    folder = read_env(req.workspace).get("BACKUP_PATH", "")
    if not folder:
        return {"backups": []}
    try:
        entries = [e for e in os.scandir(folder) if e.is_file() and e.name.endswith(".zip")]
    except OSError as e:
        raise HttpError(404, "cannot list %s: %s" % (folder, e.strerror)) from e
    entries.sort(key=lambda e: e.stat().st_mtime, reverse=True)
    return {"backups": [{"filename": e.name, "size_bytes": e.stat().st_size, "path": e.path} for e in entries]}
