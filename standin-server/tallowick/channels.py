"""The messaging channels the server knows and the .env keys of each."""

# id, display name, the keys that must all be set for the channel to count
# as configured, and the optional keys.
CHANNELS = [
    ("feishu", "飞书", ["FEISHU_APP_ID", "FEISHU_APP_SECRET"], []),
    ("wework", "企业微信", ["WEWORK_BOT_ID", "WEWORK_SECRET"], []),
    ("dingtalk", "钉钉", ["DINGTALK_CLIENT_ID", "DINGTALK_CLIENT_SECRET"], []),
    ("qqbot", "QQ 机器人", ["QQBOT_APP_ID", "QQBOT_APP_SECRET"], []),
    ("wechat", "微信", ["WECHAT_TOKEN"], []),
    ("telegram", "Telegram", ["TELEGRAM_BOT_TOKEN"], ["TELEGRAM_PROXY"]),
    ("onebot", "OneBot", ["ONEBOT_WS_URL"], ["ONEBOT_ACCESS_TOKEN"]),
]


def enabled_key(channel_id):
    return "%s_ENABLED" % channel_id.upper()


def channel_states(env, bots):
    """One record per channel: configured when its keys are set (or a bot of
    its type exists), enabled unless its *_ENABLED key says "false"."""
    out = []
    for cid, name, required, _optional in CHANNELS:
        bot_count = sum(1 for b in bots if isinstance(b, dict) and _bot_channel(b.get("type")) == cid)
        configured = all(env.get(k) for k in required) or bot_count > 0
        enabled = configured and env.get(enabled_key(cid), "true").lower() != "false"
        out.append({"id": cid, "name": name, "configured": configured, "enabled": enabled,
                    "status": "online" if enabled else ("disabled" if configured else "not_configured"),
                    "bots": bot_count})
    return out


def _bot_channel(bot_type):
    return {"wework_ws": "wework"}.get(bot_type, bot_type)
