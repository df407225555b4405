// The server's bots: each connects one messaging channel, with its
// credentials, to the assistant. Saved through the server only.
import { botsOf } from "./answers";
import { requestJson } from "./http";
import type { Ctx } from "./state";

export interface Bot {
  id: string;
  type: string;
  name: string;
  agent_profile_id: string | null;
  enabled: boolean;
  credentials: Record<string, string>;
}

// The credential keys of each bot type, in the order the form shows them.
export const BOT_TYPES: Record<string, { label: { zh: string; en: string }; keys: string[]; secret: string[] }> = {
  feishu: { label: { zh: "飞书", en: "Feishu" }, keys: ["app_id", "app_secret"], secret: ["app_secret"] },
  wework_ws: { label: { zh: "企业微信", en: "WeCom" }, keys: ["bot_id", "secret"], secret: ["secret"] },
  qqbot: { label: { zh: "QQ 机器人", en: "QQ bot" }, keys: ["app_id", "app_secret"], secret: ["app_secret"] },
  wechat: { label: { zh: "微信", en: "WeChat" }, keys: ["token"], secret: ["token"] },
  whatsapp: { label: { zh: "WhatsApp", en: "WhatsApp" }, keys: ["mode"], secret: [] },
  dingtalk: { label: { zh: "钉钉", en: "DingTalk" }, keys: ["client_id", "client_secret"], secret: ["client_secret"] },
  telegram: { label: { zh: "Telegram", en: "Telegram" }, keys: ["bot_token"], secret: ["bot_token"] },
};

// What the form calls each credential key, as the channels' settings call
// the same value; the key itself shows beside it.
export const CREDENTIAL_LABELS: Record<string, string> = {
  app_id: "App ID",
  app_secret: "App Secret",
  bot_id: "Bot ID",
  secret: "Secret",
  token: "Token",
  client_id: "Client ID",
  client_secret: "Client Secret",
  bot_token: "Bot Token",
};

const TIMEOUT_MS = 10000;
const base = (botBase: string) => botBase.replace(/\/+$/, "");

export async function listBots(ctx: Ctx, botBase: string): Promise<Bot[]> {
  const a = await requestJson<{ bots?: unknown }>(ctx.platform, `${base(botBase)}/api/agents/bots`, { timeoutMs: TIMEOUT_MS });
  return botsOf(a?.bots);
}

export function newBot(type: string, now: number): Bot {
  return {
    id: `${type.replace(/_/g, "-")}-${now.toString(36)}`,
    type,
    name: "",
    agent_profile_id: null,
    enabled: true,
    credentials: type === "whatsapp" ? { mode: "web" } : {},
  };
}

// The type's label and credential keys; an unknown type's keys are those it holds.
export function botTypeOf(bot: Bot): (typeof BOT_TYPES)[string] {
  return BOT_TYPES[bot.type] ?? { label: { zh: bot.type, en: bot.type }, keys: Object.keys(bot.credentials), secret: [] };
}

// Whether some credential key of the bot's type holds a value.
export function credentialsFilled(bot: Bot): boolean {
  return botTypeOf(bot).keys.some((k) => (bot.credentials[k] ?? "").trim() !== "");
}

function body(bot: Bot) {
  return { type: bot.type, name: bot.name.trim(), agent_profile_id: bot.agent_profile_id, enabled: bot.enabled, credentials: bot.credentials };
}

// A new bot goes by POST with its id; an edited one by PUT under its id. Either
// way the record goes whole, with every credential key it holds: a server
// that replaces the record keeps no key that was left out.
export async function saveBot(ctx: Ctx, botBase: string, bot: Bot, isNew: boolean): Promise<void> {
  if (isNew) {
    await requestJson(ctx.platform, `${base(botBase)}/api/agents/bots`, { method: "POST", body: { id: bot.id, ...body(bot) }, timeoutMs: TIMEOUT_MS });
  } else {
    await requestJson(ctx.platform, `${base(botBase)}/api/agents/bots/${encodeURIComponent(bot.id)}`, { method: "PUT", body: body(bot), timeoutMs: TIMEOUT_MS });
  }
}

// The guided set-up's last step: the new bot, enabled.
export function createBot(ctx: Ctx, botBase: string, bot: Bot): Promise<void> {
  return saveBot(ctx, botBase, { ...bot, enabled: true }, true);
}
