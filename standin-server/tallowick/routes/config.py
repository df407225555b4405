"""The workspace's configuration: its environment keys, its LLM endpoints
and the server settings of the console (agent mode, hidden views)."""

from ..dunmarrow.bridge import PROVIDERS
from ..router import HttpError, route
from ..store import (ENDPOINT_LISTS, ENDPOINTS_FILE, SETTINGS_FILE, InvalidEntry, lock, read_endpoints, read_env,
                     read_settings, update_env, write_json)


@route("GET", "/api/config/env")
def get_env(req):
    return {"env": read_env(req.workspace)}


def _apply_env(req, entries):
    if not isinstance(entries, dict):
        raise HttpError(400, "entries must be an object of keys and values")
    try:
        update_env(req.workspace, entries)
    except InvalidEntry as e:
        raise HttpError(400, str(e)) from e


@route("POST", "/api/config/env")
def post_env(req):
    entries = req.json_object().get("entries")
    _apply_env(req, entries)
    return {"status": "ok", "updated": sorted(entries)}


@route("GET", "/api/config/endpoints")
def get_endpoints(req):
    config = read_endpoints(req.workspace)
    return {name: config[name] for name in ENDPOINT_LISTS + ("settings",)}


def _check_endpoint(endpoint):
    if not isinstance(endpoint, dict) or not isinstance(endpoint.get("name"), str) or not endpoint["name"].strip():
        raise HttpError(400, "an endpoint is an object with a name")


@route("POST", "/api/config/endpoints")
def put_endpoints(req):
    """Replaces the three lists (and the settings when given); the other
    members of the file stay."""
    body = req.json_object()
    with lock:
        config = read_endpoints(req.workspace)
        for name in ENDPOINT_LISTS:
            if name in body:
                if not isinstance(body[name], list):
                    raise HttpError(400, "%s must be a list" % name)
                for endpoint in body[name]:
                    _check_endpoint(endpoint)
                config[name] = body[name]
        if isinstance(body.get("settings"), dict):
            config["settings"] = body["settings"]
        write_json(req.workspace, ENDPOINTS_FILE, config)
    return {"status": "ok"}


@route("POST", "/api/config/save-endpoint")
def save_endpoint(req):
    """Adds the endpoint to its list or replaces the one of the same name,
    and keeps its API key in .env under the endpoint's api_key_env."""
    body = req.json_object()
    endpoint = body.get("endpoint")
    _check_endpoint(endpoint)
    kind = body.get("endpoint_type") or "endpoints"
    if kind not in ENDPOINT_LISTS:
        raise HttpError(400, "unknown endpoint_type %r" % kind)
    api_key = body.get("api_key")
    if api_key is not None and not isinstance(api_key, str):
        raise HttpError(400, "api_key must be text or null")
    key_env = endpoint.get("api_key_env")
    if api_key and not (isinstance(key_env, str) and key_env.strip()):
        raise HttpError(400, "an endpoint with an api_key needs api_key_env")
    with lock:
        if api_key:
            _apply_env(req, {key_env.strip(): api_key})
        config = read_endpoints(req.workspace)
        replaced = False
        updated = []
        for e in config[kind]:
            if isinstance(e, dict) and e.get("name") == endpoint["name"]:
                e, replaced = endpoint, True
            updated.append(e)
        config[kind] = updated if replaced else updated + [endpoint]
        write_json(req.workspace, ENDPOINTS_FILE, config)
    return {"status": "ok", "name": endpoint["name"], "endpoint_type": kind, "replaced": replaced}


def all_endpoints(workspace):
    """(list name, endpoint) of every endpoint of the three lists."""
    config = read_endpoints(workspace)
    return [(kind, e) for kind in ENDPOINT_LISTS for e in config[kind] if isinstance(e, dict)]


@route("GET", "/api/config/providers")
def providers(_req):
    return {"providers": PROVIDERS}


@route("GET", "/api/config/endpoint-status")
def endpoint_status(req):
    env = read_env(req.workspace)
    out = []
    for kind, e in all_endpoints(req.workspace):
        key_env = e.get("api_key_env") or ""
        out.append({"name": e.get("name", ""), "endpoint_type": kind, "api_key_env": key_env,
                    "key_present": bool(key_env and env.get(key_env))})
    return {"endpoints": out}


@route("GET", "/api/models")
def models(req):
    return {"models": [{"name": e.get("name", ""), "provider": e.get("provider", ""), "model": e.get("model", ""),
                        "endpoint_type": kind, "priority": e.get("priority")}
                       for kind, e in all_endpoints(req.workspace)]}


@route("GET", "/api/config/agent-mode")
def get_agent_mode(req):
    return {"multi_agent_enabled": bool(read_settings(req.workspace)["multi_agent_enabled"])}


@route("POST", "/api/config/agent-mode")
def post_agent_mode(req):
    enabled = req.json_object().get("enabled")
    if not isinstance(enabled, bool):
        raise HttpError(400, "enabled must be true or false")
    with lock:
        settings = read_settings(req.workspace)
        settings["multi_agent_enabled"] = enabled
        write_json(req.workspace, SETTINGS_FILE, settings)
    return {"multi_agent_enabled": enabled}


@route("GET", "/api/config/disabled-views")
def get_disabled_views(req):
    return {"disabled_views": read_settings(req.workspace)["disabled_views"]}


@route("POST", "/api/config/disabled-views")
def post_disabled_views(req):
    views = req.json_object().get("views")
    if not isinstance(views, list) or not all(isinstance(v, str) for v in views):
        raise HttpError(400, "views must be a list of view names")
    with lock:
        settings = read_settings(req.workspace)
        settings["disabled_views"] = sorted(set(views))
        write_json(req.workspace, SETTINGS_FILE, settings)
    return {"disabled_views": settings["disabled_views"]}
