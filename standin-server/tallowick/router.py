"""The route table of the HTTP API.

A route module in tallowick/routes/ registers its handlers with `route`; the
package imports every module in it, so a new file is all a new route needs:

    from ..router import route

    @route("GET", "/api/things/{name}")
    def thing(req):
        return {"name": req.params["name"]}

A handler takes a `Request` and answers a JSON value (sent with status 200)
or a `Response`; raising `HttpError` answers {"detail": ...} with its status.
"""

import json
from dataclasses import dataclass, field
from typing import Any, Callable, Iterable, Optional
from urllib.parse import parse_qs, unquote, urlsplit


class HttpError(Exception):
    def __init__(self, status, detail):
        super().__init__(detail)
        self.status = status
        self.detail = detail


@dataclass
class Request:
    method: str
    target: str  # path and query as sent
    headers: Any  # email.message.Message: case-insensitive get()
    body: bytes
    server: Any  # main.Server: knobs, workspace, pid, stop
    params: dict = field(default_factory=dict)

    @property
    def path(self):
        return urlsplit(self.target).path

    @property
    def query(self):
        """The first value of each query parameter."""
        return {k: v[0] for k, v in parse_qs(urlsplit(self.target).query, keep_blank_values=True).items()}

    def json(self):
        """The body as JSON; an empty body is null. 400 when it is not JSON."""
        if not self.body:
            return None
        try:
            return json.loads(self.body)
        except ValueError as e:
            raise HttpError(400, "the body is not JSON: %s" % e) from e

    def json_object(self):
        """The body as a JSON object; an empty body is {}."""
        value = self.json()
        if value is None:
            return {}
        if not isinstance(value, dict):
            raise HttpError(400, "the body must be a JSON object")
        return value

    @property
    def workspace(self):
        return self.server.workspace


@dataclass
class Response:
    """An answer. `body` is a JSON value unless it is bytes or text; `stream`
    (an iterable of bytes or text) is sent in chunks as it is produced; `then`
    runs once the answer is out."""
    status: int = 200
    body: Any = None
    content_type: Optional[str] = None
    headers: list = field(default_factory=list)
    stream: Optional[Iterable] = None
    then: Optional[Callable[[], None]] = None

    def encoded(self):
        """(content type, bytes) of a body that is not streamed."""
        if isinstance(self.body, bytes):
            return self.content_type or "application/octet-stream", self.body
        if isinstance(self.body, str) and self.content_type:
            return self.content_type, self.body.encode("utf-8")
        return self.content_type or "application/json", json.dumps(self.body, ensure_ascii=False).encode("utf-8")


@dataclass
class _Route:
    method: str
    parts: list
    handler: Callable


ROUTES = []


def _split(path):
    return [p for p in path.split("/") if p]


def route(method, path):
    """Registers the decorated handler for `method` and `path`; a segment
    "{name}" matches any one segment, and "{name*}" at the end the rest."""
    def register(handler):
        ROUTES.append(_Route(method, _split(path), handler))
        return handler
    return register


def _match(pattern, parts):
    params = {}
    for i, p in enumerate(pattern):
        if p.startswith("{") and p.endswith("*}"):
            params[p[1:-2]] = "/".join(parts[i:])
            return params
        if i >= len(parts):
            return None
        if p.startswith("{") and p.endswith("}"):
            params[p[1:-1]] = parts[i]
        elif p != parts[i]:
            return None
    return params if len(pattern) == len(parts) else None


def dispatch(req):
    """The `Response` of the route that takes `req`: 404 when no path
    matches, 405 when the path matches for other methods only."""
    parts = [unquote(p) for p in _split(req.path)]
    path_known = False
    for r in ROUTES:
        params = _match(r.parts, parts)
        if params is None:
            continue
        path_known = True
        if r.method != req.method:
            continue
        req.params = params
        try:
            answer = r.handler(req)
        except HttpError as e:
            return Response(e.status, {"detail": e.detail})
        return answer if isinstance(answer, Response) else Response(200, answer)
    if path_known:
        return Response(405, {"detail": "Method Not Allowed"})
    return Response(404, {"detail": "Not Found"})
