"""The server itself: health, shutdown, and the restart and reload that
apply a changed configuration."""

from ..knobs import OMIT
from ..router import Response, route


@route("GET", "/api/health")
def health(req):
    knobs = req.server.knobs
    body = {"status": "ok", "version": knobs.version}
    if knobs.pid is None:
        body["pid"] = req.server.pid
    elif knobs.pid is not OMIT:
        body["pid"] = knobs.pid
    return Response(knobs.health_status, body)


@route("POST", "/api/shutdown")
def shutdown(req):
    if req.server.knobs.ignore_shutdown:
        req.server.log("shutdown requested (ignored)")
        return {"status": "shutting_down"}
    req.server.log("shutdown requested")
    # Only once the answer is out: the process ends soon after.
    return Response(200, {"status": "shutting_down"}, then=req.server.request_stop)


@route("POST", "/api/config/restart")
def restart(req):
    req.server.log("restart requested")
    return Response(200, {"status": "restarting"}, then=req.server.request_restart)


@route("POST", "/api/config/reload")
def reload(req):
    req.server.log("configuration reloaded")
    return {"status": "ok"}
