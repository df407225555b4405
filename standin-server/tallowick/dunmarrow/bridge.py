"""python -m tallowick.dunmarrow.bridge <sub-command> [options]

Work that needs the server's code but not a running server. Every
sub-command prints one JSON value on standard output and exits with 0; a
failure exits with another code and says why on standard error. Nothing here
reaches the network: providers, models and the marketplace are canned, and
the channels' onboarding flows follow a script (see onboarding.py).

Test hooks, the call log and the flows live in the state folder (state.py).
"""

import argparse
import json
import os
import re
import shutil
import sys
import time
import urllib.parse

from ..channels import channel_states
from ..store import BOTS_FILE, read_endpoints, read_env, read_json
from . import onboarding
from .state import ECHO_VARIABLES, hook_for, log_call, now


class BridgeError(Exception):
    """A failure: its text goes to standard error, the exit code is 1."""


PROVIDERS = [
    {"slug": "openai", "name": "OpenAI", "api_type": "openai", "base_url": "https://api.openai.com/v1"},
    {"slug": "anthropic", "name": "Anthropic", "api_type": "anthropic", "base_url": "https://api.anthropic.com"},
    {"slug": "dashscope", "name": "通义千问", "api_type": "openai",
     "base_url": "https://dashscope.aliyuncs.com/compatible-mode/v1"},
    {"slug": "deepseek", "name": "DeepSeek", "api_type": "openai", "base_url": "https://api.deepseek.com/v1"},
    {"slug": "ollama", "name": "Ollama", "api_type": "openai", "base_url": "http://127.0.0.1:11434/v1"},
]

MODELS = {
    "openai": ["gpt-4o", "gpt-4o-mini", "o3-mini"],
    "anthropic": ["claude-sonnet-4", "claude-haiku-4"],
    "dashscope": ["qwen3-max", "qwen-plus"],
    "deepseek": ["deepseek-chat", "deepseek-reasoner"],
    "ollama": ["llama3.2", "qwen2.5"],
}

MARKETPLACE = [
    {"name": "web-search", "description": "Searches the web and summarises the results.",
     "url": "https://skills.tallowick.invalid/web-search", "author": "tallowick"},
    {"name": "pdf-reader", "description": "Reads PDF files and answers questions about them.",
     "url": "https://skills.tallowick.invalid/pdf-reader", "author": "tallowick"},
    {"name": "daily-report", "description": "写日报：汇总当天的对话与任务。",
     "url": "https://skills.tallowick.invalid/daily-report", "author": "community"},
]

# The Python packages each messaging channel needs.
CHANNEL_PACKAGES = {
    "feishu": ["lark-oapi"],
    "wework": ["websockets"],
    "dingtalk": ["dingtalk-stream"],
    "qqbot": ["qq-botpy"],
    "wechat": ["httpx"],
    "telegram": ["python-telegram-bot"],
    "onebot": ["websockets"],
}

SKILL_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9_.-]{0,63}$")


# ---- providers and models ----------------------------------------------------

def list_providers(_args):
    return PROVIDERS


def list_models(args):
    key = os.environ.get("DUNMARROW_API_KEY", "")
    slug = args.provider_slug or next((p["slug"] for p in PROVIDERS if p["base_url"] == args.base_url), "")
    if not key and slug != "ollama":
        raise BridgeError("missing API key: DUNMARROW_API_KEY is empty")
    names = MODELS.get(slug) or MODELS["openai" if args.api_type == "openai" else "anthropic"]
    return [{"id": name, "provider": slug, "api_type": args.api_type} for name in names]


# ---- skills -----------------------------------------------------------------

def _skills_dir(args):
    return os.path.join(args.workspace_dir, "skills")


def _skill_dir(args, name):
    if not SKILL_NAME.match(name) or ".." in name:
        raise BridgeError("invalid skill name: %r" % name)
    path = os.path.join(_skills_dir(args), name)
    if not os.path.isdir(path):
        raise BridgeError("skill not found: %s" % name)
    return path


def _skill_description(skill_dir):
    """The first line of SKILL.md that is neither empty nor a heading."""
    try:
        with open(os.path.join(skill_dir, "SKILL.md"), encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#"):
                    return line
    except (OSError, UnicodeDecodeError):
        pass
    return ""


def list_skills_in(skills_dir):
    try:
        names = sorted(e.name for e in os.scandir(skills_dir) if e.is_dir())
    except FileNotFoundError:
        names = []
    return [{"name": name, "description": _skill_description(os.path.join(skills_dir, name))} for name in names]


def list_skills(args):
    return list_skills_in(_skills_dir(args))


def install_skill(args):
    path = urllib.parse.urlsplit(args.url).path.rstrip("/")
    name = re.sub(r"\.(git|zip)$", "", path.rsplit("/", 1)[-1])
    if not SKILL_NAME.match(name) or ".." in name:
        raise BridgeError("cannot take a skill name from %r" % args.url)
    known = next((s for s in MARKETPLACE if s["name"] == name), None)
    description = known["description"] if known else "Installed from %s." % args.url
    target = os.path.join(_skills_dir(args), name)
    updated = os.path.isdir(target)
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(target, "SKILL.md"), "w", encoding="utf-8") as f:
        f.write("# %s\n\n%s\n" % (name, description))
    with open(os.path.join(target, "config.json"), "w", encoding="utf-8") as f:
        json.dump({"source": args.url, "enabled": True}, f, ensure_ascii=False)
    return {"ok": True, "name": name, "path": target, "updated": updated}


def uninstall_skill(args):
    shutil.rmtree(_skill_dir(args, args.skill_name))
    return {"ok": True, "name": args.skill_name}


def get_skill_config(args):
    path = _skill_dir(args, args.skill_name)
    try:
        with open(os.path.join(path, "config.json"), encoding="utf-8") as f:
            config = json.load(f)
    except FileNotFoundError:
        config = {}
    except (OSError, ValueError) as e:
        raise BridgeError("unreadable config of %s: %s" % (args.skill_name, e))
    return {"name": args.skill_name, "config": config}


def list_marketplace(_args):
    return MARKETPLACE


# ---- channels and health checks ----------------------------------------------

def _channel_states(workspace_dir):
    return channel_states(read_env(workspace_dir), read_json(workspace_dir, BOTS_FILE, []))


def ensure_channel_deps(args):
    channels = [c["id"] for c in _channel_states(args.workspace_dir) if c["configured"]]
    packages = sorted({p for c in channels for p in CHANNEL_PACKAGES.get(c, [])})
    return {"ok": True, "channels": channels, "installed": [], "already_satisfied": packages}


def endpoint_health(workspace_dir, name=None):
    """The health of the workspace's LLM endpoints (one, when named). No
    provider is reached: an endpoint counts as healthy when its key is set."""
    env = read_env(workspace_dir)
    results = []
    for e in read_endpoints(workspace_dir)["endpoints"]:
        if not isinstance(e, dict) or (name and e.get("name") != name):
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
    return results


def health_check_endpoint(args):
    results = endpoint_health(args.workspace_dir, args.endpoint_name)
    if args.endpoint_name and not results:
        raise BridgeError("no endpoint named %r" % args.endpoint_name)
    return results


def health_check_im(args):
    states = _channel_states(args.workspace_dir)
    if args.channel is not None:
        states = [c for c in states if c["id"] == args.channel]
        if not states:
            raise BridgeError("unknown channel: %r" % args.channel)
    return [{"channel": c["id"], "name": c["name"], "status": "healthy" if c["enabled"] else c["status"],
             "error": None if c["enabled"] else ("disabled" if c["configured"] else "credentials missing in .env")}
            for c in states]


# ---- command line --------------------------------------------------------------

def parser():
    p = argparse.ArgumentParser(prog="tallowick.dunmarrow.bridge")
    commands = p.add_subparsers(dest="command", required=True)

    def command(name, run, *options):
        sub = commands.add_parser(name)
        for option, required in options:
            sub.add_argument(option, required=required)
        sub.set_defaults(run=run)

    ws = ("--workspace-dir", True)
    command("list-providers", list_providers)
    command("list-models", list_models, ("--api-type", True), ("--base-url", True), ("--provider-slug", False))
    command("list-skills", list_skills, ws)
    command("install-skill", install_skill, ws, ("--url", True))
    command("uninstall-skill", uninstall_skill, ws, ("--skill-name", True))
    command("get-skill-config", get_skill_config, ws, ("--skill-name", True))
    command("list-marketplace", list_marketplace)
    command("ensure-channel-deps", ensure_channel_deps, ws)
    command("health-check-endpoint", health_check_endpoint, ws, ("--endpoint-name", False))
    command("health-check-im", health_check_im, ws, ("--channel", False))
    command("feishu-validate", lambda a: onboarding.feishu_validate(a.app_id, a.app_secret, a.domain),
            ("--app-id", True), ("--app-secret", True), ("--domain", True))
    command("feishu-onboard-start", lambda a: onboarding.feishu_start(a.domain), ("--domain", True))
    command("feishu-onboard-poll", lambda a: onboarding.feishu_poll(a.domain, a.device_code),
            ("--domain", True), ("--device-code", True))
    command("wecom-onboard-start", lambda a: onboarding.wecom_start())
    command("wecom-onboard-poll", lambda a: onboarding.wecom_poll(a.scode), ("--scode", True))
    command("qqbot-validate", lambda a: onboarding.qqbot_validate(a.app_id, a.app_secret),
            ("--app-id", True), ("--app-secret", True))
    command("qqbot-onboard-start", lambda a: onboarding.qqbot_start())
    command("qqbot-onboard-poll", lambda a: onboarding.qqbot_poll(a.session_id), ("--session-id", True))
    command("qqbot-onboard-create", lambda a: onboarding.qqbot_create())
    command("qqbot-onboard-poll-and-create", lambda a: onboarding.qqbot_poll_and_create(a.session_id),
            ("--session-id", True))
    command("wechat-onboard-start", lambda a: onboarding.wechat_start())
    command("wechat-onboard-poll", lambda a: onboarding.wechat_poll(a.qrcode), ("--qrcode", True))
    return p


def run(argv):
    args = parser().parse_args(argv)
    hook = hook_for(args.command)
    if "sleep" in hook:
        time.sleep(float(hook["sleep"]))
    if hook.get("echo"):
        print(json.dumps({"argv": argv, "cwd": os.getcwd(), "env": {n: os.environ.get(n) for n in ECHO_VARIABLES}},
                         ensure_ascii=False))
        return 0
    if any(k in hook for k in ("stdout", "stdout_hex", "stderr", "exit")):
        out = bytes.fromhex(hook["stdout_hex"]) if "stdout_hex" in hook else hook.get("stdout", "").encode("utf-8")
        sys.stdout.buffer.write(out)
        sys.stdout.flush()
        sys.stderr.buffer.write(hook.get("stderr", "").encode("utf-8"))
        sys.stderr.flush()
        return int(hook.get("exit", 0))
    try:
        result = args.run(args)
    except BridgeError as e:
        print("error: %s" % e, file=sys.stderr)
        return 1
    print(json.dumps(result, ensure_ascii=False))
    return 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    log_call({"pid": os.getpid(), "argv": argv, "start": now()})
    try:
        return run(argv)
    finally:
        log_call({"pid": os.getpid(), "end": now()})


if __name__ == "__main__":
    sys.exit(main())
