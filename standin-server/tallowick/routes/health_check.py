"""The health check of the LLM endpoints. The stand-in reaches no provider:
an endpoint counts as healthy when its API key is set."""

from ..dunmarrow.bridge import endpoint_health
from ..router import HttpError, route


@route("POST", "/api/health/check")
def check(req):
    name = req.json_object().get("endpoint_name")
    if name is not None and not isinstance(name, str):
        raise HttpError(400, "endpoint_name must be text")
    results = endpoint_health(req.workspace, name)
    if name and not results:
        raise HttpError(404, "no endpoint named %r" % name)
    return {"results": results}
