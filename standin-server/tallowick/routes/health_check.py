"""The health check of the LLM endpoints. The stand-in reaches no provider:
an endpoint counts as healthy when its API key is set."""

import time

from ..router import HttpError, route
from ..store import read_env
from .config import all_endpoints


@route("POST", "/api/health/check")
def check(req):
    name = req.json_object().get("endpoint_name")
    if name is not None and not isinstance(name, str):
        raise HttpError(400, "endpoint_name must be text")
    env = read_env(req.workspace)
    results = []
    for kind, e in all_endpoints(req.workspace):
        if kind != "endpoints" or (name and e.get("name") != name):
            continue
        began = time.monotonic()
        key_env = e.get("api_key_env") or ""
        healthy = bool(key_env and env.get(key_env))
        results.append({
            "name": e.get("name", ""),
            "model": e.get("model", ""),
            "status": "healthy" if healthy else "unhealthy",
            "latency_ms": round((time.monotonic() - began) * 1000, 1) if healthy else None,
            "error": None if healthy else "API key not set (%s)" % (key_env or "api_key_env"),
        })
    if name and not results:
        raise HttpError(404, "no endpoint named %r" % name)
    return {"results": results}
