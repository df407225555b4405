"""The channels' onboarding over HTTP: the same scripted flows as the
bridge's onboarding sub-commands (see dunmarrow/state.py for the script),
and the WhatsApp plug-in's own flow."""

from ..dunmarrow import onboarding
from ..router import HttpError, route


def _text(body, name):
    value = body.get(name)
    if not isinstance(value, str):
        raise HttpError(400, "%s must be text" % name)
    return value


@route("POST", "/api/feishu/onboard/start")
def feishu_start(req):
    domain = req.json_object().get("domain") or "feishu"
    if not isinstance(domain, str):
        raise HttpError(400, "domain must be text")
    return onboarding.feishu_start(domain)


@route("POST", "/api/feishu/onboard/poll")
def feishu_poll(req):
    body = req.json_object()
    return onboarding.feishu_poll(body.get("domain") or "feishu", _text(body, "device_code"))


@route("POST", "/api/wecom/onboard/start")
def wecom_start(_req):
    return onboarding.wecom_start()


@route("POST", "/api/wecom/onboard/poll")
def wecom_poll(req):
    return onboarding.wecom_poll(_text(req.json_object(), "scode"))


@route("POST", "/api/qqbot/onboard/start")
def qqbot_start(_req):
    return onboarding.qqbot_start()


@route("POST", "/api/qqbot/onboard/poll")
def qqbot_poll(req):
    return onboarding.qqbot_poll(_text(req.json_object(), "session_id"))


@route("POST", "/api/qqbot/onboard/poll-and-create")
def qqbot_poll_and_create(req):
    return onboarding.qqbot_poll_and_create(_text(req.json_object(), "session_id"))


@route("POST", "/api/wechat/onboard/start")
def wechat_start(_req):
    return onboarding.wechat_start()


@route("POST", "/api/wechat/onboard/poll")
def wechat_poll(req):
    return onboarding.wechat_poll(_text(req.json_object(), "qrcode"))


@route("POST", "/api/plugins/whatsapp-channel/onboard/start")
def whatsapp_start(_req):
    return onboarding.whatsapp_start()


@route("POST", "/api/plugins/whatsapp-channel/onboard/poll")
def whatsapp_poll(_req):
    return onboarding.whatsapp_poll()
