"""The four channels' onboarding flows, with outcomes scripted in the state
folder (see state.py): a start hands out an identifier, each poll of it
answers "pending" for the first polls and then the flow's outcome.
"""

import os
import re
import secrets

from ..store import read_json
from ..workspace import write_json_atomic
from .state import state_dir

IDENTIFIER = re.compile(r"^[0-9a-f]{32}$")
DOMAINS = {"feishu": "https://open.feishu.cn", "lark": "https://open.larksuite.com"}


def _flow_file(identifier):
    return os.path.join("flows", identifier + ".json")


def _save(identifier, flow):
    # Two polls of one flow may run at once: each replaces the file whole.
    write_json_atomic(os.path.join(state_dir(), _flow_file(identifier)), flow)


def _digits(identifier, count):
    return "".join(str(int(c, 16) % 10) for c in identifier[:count])


def _start(channel, **extra):
    script = read_json(state_dir(), "onboarding.json", {})
    identifier = secrets.token_hex(16)
    _save(identifier, dict(extra, channel=channel, outcome=script.get(channel, "success"),
                           pending_polls=int(script.get("pending_polls", 1)), polls=0))
    return identifier


def _load(channel, identifier):
    if not isinstance(identifier, str) or not IDENTIFIER.match(identifier):
        return None
    flow = read_json(state_dir(), _flow_file(identifier), {})
    if flow.get("channel") != channel:
        return None
    return flow


def _poll(channel, identifier):
    """(state, flow) after one more poll: state is "pending" or the flow's
    outcome; (None, None) for an identifier that no start handed out."""
    flow = _load(channel, identifier)
    if flow is None:
        return None, None
    flow["polls"] += 1
    _save(identifier, flow)
    if flow["polls"] <= flow["pending_polls"]:
        return "pending", flow
    return flow["outcome"], flow


# ---- Feishu, by device code ------------------------------------------------

def feishu_start(domain):
    if domain not in DOMAINS:
        return {"error": "unsupported domain: %s" % domain}
    code = _start("feishu", domain=domain)
    user_code = code[:4].upper() + "-" + code[4:8].upper()
    return {"device_code": code, "user_code": user_code,
            "verification_uri": "%s/page/bot-onboarding?user_code=%s" % (DOMAINS[domain], user_code),
            "interval": 3, "expire_in": 180}


def feishu_poll(domain, device_code):
    state, flow = _poll("feishu", device_code)
    if state is None or flow["domain"] != domain:
        return {"error": "invalid_device_code"}
    if state == "pending":
        return {"status": "authorization_pending"}
    if state == "expired":
        return {"error": "expired_token"}
    if state == "denied":
        return {"error": "access_denied"}
    if state == "error":
        return {"status": "error", "error": "server_error"}
    return {"status": "success", "app_id": "cli_" + device_code[:16], "app_secret": secrets.token_hex(16),
            "domain": domain}


def feishu_validate(app_id, app_secret, domain):
    if domain not in DOMAINS:
        return {"valid": False, "error": "unsupported domain: %s" % domain}
    if not app_id.startswith("cli_") or len(app_secret) < 8:
        return {"valid": False, "error": "app_id 或 app_secret 无效"}
    return {"valid": True, "app_id": app_id, "domain": domain, "app_name": "Tallowick"}


# ---- WeCom, by scode ---------------------------------------------------------

def wecom_start():
    scode = _start("wecom")
    return {"scode": scode, "auth_url": "https://work.weixin.qq.com/wework_admin/botauth?scode=" + scode}


def wecom_poll(scode):
    state, _ = _poll("wecom", scode)
    if state is None:
        return {"status": "error", "error": "invalid scode"}
    if state == "pending":
        return {"status": "waiting"}
    if state == "expired":
        return {"status": "expired"}
    if state == "denied":
        return {"status": "error", "error": "用户已拒绝授权"}
    if state == "error":
        return {"status": "error", "error": "企业微信接口错误"}
    return {"status": "success", "bot_id": "wb" + scode[:14], "secret": secrets.token_hex(16)}


# ---- QQ bot, by session ------------------------------------------------------

def qqbot_start():
    session = _start("qqbot")
    return {"session_id": session, "qr_url": "https://q.qq.com/qrcode/login?session=" + session}


def qqbot_poll(session_id):
    state, flow = _poll("qqbot", session_id)
    if state is None:
        return {"status": "error", "message": "unknown session"}
    if state == "pending":
        return {"status": "waiting"}
    if state == "expired":
        return {"status": "error", "message": "二维码已过期"}
    if state == "denied":
        return {"status": "error", "message": "用户取消了登录"}
    if state == "error":
        return {"status": "error", "message": "QQ 开放平台接口错误"}
    flow["logged_in"] = True
    _save(session_id, flow)
    write_json_atomic(os.path.join(state_dir(), "qqbot-last-login.json"), {"session_id": session_id})
    return {"status": "ok", "developer_id": _digits(session_id, 10)}


def qqbot_poll_and_create(session_id):
    flow = _load("qqbot", session_id)
    if flow is None or not flow.get("logged_in"):
        return {"error": "session is not logged in"}
    app_id = "10" + _digits(session_id[8:], 8)
    if flow["outcome"] == "needs-secret":
        return {"app_id": app_id, "needs_secret": True}
    return {"app_id": app_id, "app_secret": secrets.token_hex(16)}


def qqbot_create():
    """Creates a bot with the session that logged in last."""
    session = read_json(state_dir(), "qqbot-last-login.json", {}).get("session_id")
    if session is None:
        return {"error": "no logged-in session"}
    return qqbot_poll_and_create(session)


def qqbot_validate(app_id, app_secret):
    if not (app_id.isascii() and app_id.isdigit()) or not app_secret:
        return {"valid": False, "error": "AppID 或 AppSecret 无效"}
    return {"valid": True, "app_id": app_id, "bot_name": "Tallowick"}


# ---- WeChat, by QR code ------------------------------------------------------

def wechat_start():
    qrcode = _start("wechat")
    return {"qrcode": qrcode, "qrcode_url": "https://liteapp.weixin.qq.com/q/" + qrcode}


def wechat_poll(qrcode):
    state, _ = _poll("wechat", qrcode)
    if state is None:
        return {"status": "error", "message": "unknown qrcode"}
    if state == "pending":
        return {"status": "scaned"}
    if state == "expired":
        return {"status": "expired"}
    if state == "denied":
        return {"status": "error", "message": "用户拒绝了登录"}
    if state == "error":
        return {"status": "error", "message": "微信接口错误"}
    return {"status": "confirmed", "token": secrets.token_hex(16), "bot_id": qrcode[:12] + "@im.bot"}


# ---- WhatsApp, the plug-in: one flow at a time, without an identifier --------

_WHATSAPP_FLOW = "whatsapp-flow"


def whatsapp_start():
    script = read_json(state_dir(), "onboarding.json", {})
    flow = {"channel": "whatsapp", "outcome": script.get("whatsapp", "success"),
            "pending_polls": int(script.get("pending_polls", 1)), "polls": 0, "code": 1}
    _save(_WHATSAPP_FLOW, flow)
    return {"status": "scanning", "qr_data": "wa:%s:1" % secrets.token_hex(8)}


def whatsapp_poll():
    """Pending polls answer "scanning"; then "success", or for "expired" a
    new code once and then the plain expiry."""
    flow = read_json(state_dir(), _flow_file(_WHATSAPP_FLOW), {})
    if flow.get("channel") != "whatsapp":
        return {"status": "error", "error": "no onboarding under way"}
    flow["polls"] += 1
    _save(_WHATSAPP_FLOW, flow)
    if flow["polls"] <= flow["pending_polls"]:
        return {"status": "scanning"}
    if flow["outcome"] == "expired":
        if flow["code"] == 1:
            flow["code"] = 2
            _save(_WHATSAPP_FLOW, flow)
            return {"status": "expired", "qr_data": "wa:%s:2" % secrets.token_hex(8)}
        return {"status": "expired"}
    if flow["outcome"] in ("denied", "error"):
        return {"status": "error", "error": "WhatsApp 连接失败"}
    return {"status": "success", "phone": "+10000000000"}
