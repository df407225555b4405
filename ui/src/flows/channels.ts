// The messaging channels and the workspace keys that configure them.
import type { ChannelState } from "./state";

export interface ChannelField {
  key: string;
  label: string;
  secret: boolean;
  optional?: boolean;
}

export interface ChannelDef {
  id: string;
  name: { zh: string; en: string };
  icon?: "qq" | "wechat" | "wecom" | "onebot";
  fields: ChannelField[];
}

export const CHANNELS: ChannelDef[] = [
  {
    id: "feishu",
    name: { zh: "飞书", en: "Feishu" },
    fields: [
      { key: "FEISHU_APP_ID", label: "App ID", secret: false },
      { key: "FEISHU_APP_SECRET", label: "App Secret", secret: true },
    ],
  },
  {
    id: "wework",
    name: { zh: "企业微信", en: "WeCom" },
    icon: "wecom",
    fields: [
      { key: "WEWORK_BOT_ID", label: "Bot ID", secret: false },
      { key: "WEWORK_SECRET", label: "Secret", secret: true },
    ],
  },
  {
    id: "dingtalk",
    name: { zh: "钉钉", en: "DingTalk" },
    fields: [
      { key: "DINGTALK_CLIENT_ID", label: "Client ID", secret: false },
      { key: "DINGTALK_CLIENT_SECRET", label: "Client Secret", secret: true },
    ],
  },
  {
    id: "qqbot",
    name: { zh: "QQ 机器人", en: "QQ bot" },
    icon: "qq",
    fields: [
      { key: "QQBOT_APP_ID", label: "App ID", secret: false },
      { key: "QQBOT_APP_SECRET", label: "App Secret", secret: true },
    ],
  },
  {
    id: "wechat",
    name: { zh: "微信", en: "WeChat" },
    icon: "wechat",
    fields: [{ key: "WECHAT_TOKEN", label: "Token", secret: true }],
  },
  {
    id: "telegram",
    name: { zh: "Telegram", en: "Telegram" },
    fields: [
      { key: "TELEGRAM_BOT_TOKEN", label: "Bot Token", secret: true },
      { key: "TELEGRAM_PROXY", label: "Proxy", secret: false, optional: true },
    ],
  },
  {
    id: "onebot",
    name: { zh: "OneBot", en: "OneBot" },
    icon: "onebot",
    fields: [
      { key: "ONEBOT_WS_URL", label: "WebSocket URL", secret: false },
      { key: "ONEBOT_ACCESS_TOKEN", label: "Access Token", secret: true, optional: true },
    ],
  },
];

export const enabledKey = (id: string) => `${id.toUpperCase()}_ENABLED`;

export function channelConfigured(def: ChannelDef, env: Record<string, string>): boolean {
  return def.fields.filter((f) => !f.optional).every((f) => Boolean(env[f.key]));
}

// The configured channels as the workspace's keys tell, while no server
// answers to say how they are.
export function offlineChannels(env: Record<string, string>): ChannelState[] {
  return CHANNELS.filter((def) => channelConfigured(def, env)).map((def) => ({
    id: def.id,
    name: def.name.zh,
    configured: true,
    enabled: (env[enabledKey(def.id)] ?? "").toLowerCase() !== "false",
    status: "offline",
  }));
}
