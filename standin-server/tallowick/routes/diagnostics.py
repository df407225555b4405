"""GET /api/diagnostics: the server's own diagnosis; GET /api/system-info.

Knobs (environment variables):
TALLOWICK_STANDIN_DIAGNOSTICS_STATUS  the HTTP statuses of /api/diagnostics,
                                      comma-separated, one per request; the
                                      last one stays (default 200)
TALLOWICK_STANDIN_DIAGNOSTICS_BODY    the raw body of those answers in place
                                      of the server's own report

Every request of /api/diagnostics is logged as "diagnostics request <n> at
<unix time>", so that a test sees how many came and when.
"""

import itertools
import os
import platform
import sys
import time
from http import HTTPStatus

from ..router import Response, route

_requests = itertools.count(1)


def _report(server):
    return {
        "summary": "healthy",
        "checks": [{
            "id": "S1_SERVER",
            "title": "服务",
            "status": "pass",
            "code": "SERVER_OK",
            "evidence": ["pid %d" % server.pid, "port %d" % server.port],
            "autoFix": False,
            "fixHint": None,
        }],
        "environment": {
            "platform": "%s-%s" % (sys.platform, platform.machine()),
            "bundledPythonPath": sys.executable,
            "tallowickVersion": server.knobs.version,
        },
    }


@route("GET", "/api/diagnostics")
def diagnostics(req):
    n = next(_requests)
    req.server.log("diagnostics request %d at %.3f" % (n, time.time()))
    statuses = [int(s) for s in os.environ.get("TALLOWICK_STANDIN_DIAGNOSTICS_STATUS", "").split(",") if s.strip()]
    status = statuses[min(n, len(statuses)) - 1] if statuses else 200
    body = os.environ.get("TALLOWICK_STANDIN_DIAGNOSTICS_BODY")
    if body is not None:
        return Response(status, body.encode("utf-8", "surrogateescape"), content_type="application/json")
    if status != 200:
        try:
            return Response(status, {"detail": HTTPStatus(status).phrase})
        except ValueError:
            return Response(status, {"detail": "status %d" % status})
    return _report(req.server)


@route("GET", "/api/system-info")
def system_info(req):
    return {
        "os": platform.system(),
        "os_release": platform.release(),
        "machine": platform.machine(),
        "python_version": platform.python_version(),
        "version": req.server.knobs.version,
        "pid": req.server.pid,
        "cwd": os.getcwd(),
    }
