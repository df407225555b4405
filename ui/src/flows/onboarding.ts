// The channel onboarding dialogs' flows: a start that hands out a QR code,
// polls until the phone confirms, and the credentials handed to the bot
// form. One flow per open dialog; closing it drops every later answer.
import type { CommandName } from "../generated/protocol";
import type { SetupKey, SetupT } from "../i18n/setup";
import type { Platform, TimerId } from "../platform";
import { isRecord } from "./answers";
import { errorText } from "./errors";
import { requestJson } from "./http";
import { createStore, type Store } from "./store";

export type Channel = "feishu" | "wecom" | "qqbot" | "wechat";
export type Phase = "idle" | "loading" | "scanning" | "creating" | "scaned" | "expired" | "success" | "partial" | "error";
export type Credentials = Record<string, string>;
type Answer = Record<string, unknown>;

export interface OnboardingInputs {
  venvDir: string;
  apiBaseUrl: string;
  domain?: string;
  onSuccess: (credentials: Credentials) => void;
}

export interface OnboardingState {
  phase: Phase;
  identifier: string | null;
  qrText: string;
  error: string;
}

interface Member {
  start: { path: string; command: CommandName; body: (i: OnboardingInputs) => Answer; args: (i: OnboardingInputs) => Answer };
  poll: { path: string; command: CommandName; body: (i: OnboardingInputs, id: string) => Answer; args: (i: OnboardingInputs, id: string) => Answer };
  idField: string;
  qrField: string;
  intervalMs: number;
  limit: number;
  // Whether the command route may be taken (WeChat also needs a venvDir).
  commandRoute: (i: OnboardingInputs) => boolean;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const domainOf = (i: OnboardingInputs) => i.domain ?? "feishu";

export const MEMBERS: Record<Channel, Member> = {
  feishu: {
    start: {
      path: "/api/feishu/onboard/start",
      command: "tallowick_feishu_onboard_start",
      body: (i) => ({ domain: domainOf(i) }),
      args: (i) => ({ venvDir: i.venvDir, domain: domainOf(i) }),
    },
    poll: {
      path: "/api/feishu/onboard/poll",
      command: "tallowick_feishu_onboard_poll",
      body: (i, id) => ({ domain: domainOf(i), device_code: id }),
      args: (i, id) => ({ venvDir: i.venvDir, domain: domainOf(i), deviceCode: id }),
    },
    idField: "device_code",
    qrField: "verification_uri",
    intervalMs: 3000,
    limit: 60,
    commandRoute: () => true,
  },
  wecom: {
    start: { path: "/api/wecom/onboard/start", command: "tallowick_wecom_onboard_start", body: () => ({}), args: (i) => ({ venvDir: i.venvDir }) },
    poll: {
      path: "/api/wecom/onboard/poll",
      command: "tallowick_wecom_onboard_poll",
      body: (_, id) => ({ scode: id }),
      args: (i, id) => ({ venvDir: i.venvDir, scode: id }),
    },
    idField: "scode",
    qrField: "auth_url",
    intervalMs: 3000,
    limit: 100,
    commandRoute: () => true,
  },
  qqbot: {
    start: { path: "/api/qqbot/onboard/start", command: "tallowick_qqbot_onboard_start", body: () => ({}), args: (i) => ({ venvDir: i.venvDir }) },
    poll: {
      path: "/api/qqbot/onboard/poll",
      command: "tallowick_qqbot_onboard_poll",
      body: (_, id) => ({ session_id: id }),
      args: (i, id) => ({ venvDir: i.venvDir, sessionId: id }),
    },
    idField: "session_id",
    qrField: "qr_url",
    intervalMs: 2000,
    limit: 150,
    commandRoute: () => true,
  },
  wechat: {
    start: { path: "/api/wechat/onboard/start", command: "tallowick_wechat_onboard_start", body: () => ({}), args: (i) => ({ venvDir: i.venvDir }) },
    poll: {
      path: "/api/wechat/onboard/poll",
      command: "tallowick_wechat_onboard_poll",
      body: (_, id) => ({ qrcode: id }),
      args: (i, id) => ({ venvDir: i.venvDir, qrcode: id }),
    },
    idField: "qrcode",
    qrField: "qrcode_url",
    intervalMs: 2000,
    limit: 150,
    commandRoute: (i) => i.venvDir !== "",
  },
};

const QQ_CREATE = {
  path: "/api/qqbot/onboard/poll-and-create",
  command: "tallowick_qqbot_onboard_poll_and_create" as const,
};

const REQUEST_TIMEOUT_MS = 10000;

// One request by the route rule: the server when an address is given, else
// the program's command in the desktop window, else the page's own server.
async function routed(
  platform: Platform,
  inputs: OnboardingInputs,
  path: string,
  body: Answer,
  command: CommandName,
  args: Answer,
  commandAllowed: boolean,
): Promise<Answer> {
  if (inputs.apiBaseUrl) {
    return asObject(await requestJson(platform, inputs.apiBaseUrl.replace(/\/+$/, "") + path, { method: "POST", body, timeoutMs: REQUEST_TIMEOUT_MS }));
  }
  if (platform.desktop && commandAllowed) {
    const answer = await (platform.invoke as (c: string, a: Answer) => Promise<unknown>)(command, args);
    return asObject(JSON.parse(String(answer)));
  }
  return asObject(await requestJson(platform, path, { method: "POST", body, timeoutMs: REQUEST_TIMEOUT_MS }));
}

function asObject(v: unknown): Answer {
  return isRecord(v) ? (v as Answer) : {};
}

// What a poll answer decides: nothing yet (null), success with credentials,
// a failure text, or (WeChat) a phase of its own.
type Verdict = { kind: "success"; credentials: Credentials } | { kind: "failure"; text: string } | { kind: "phase"; phase: Phase } | { kind: "login" } | null;

export function verdict(channel: Channel, a: Answer, t: SetupT): Verdict {
  switch (channel) {
    case "feishu": {
      if (text(a.app_id) && text(a.app_secret)) return { kind: "success", credentials: { app_id: text(a.app_id), app_secret: text(a.app_secret) } };
      // The status decides before the error: any other status goes on polling.
      const decisive = text(a.status) || text(a.error);
      if (decisive === "expired_token") return { kind: "failure", text: t("feishu.qrExpired") };
      if (decisive === "access_denied") return { kind: "failure", text: t("feishu.qrDenied") };
      return null;
    }
    case "wecom": {
      if (text(a.bot_id) && text(a.secret)) return { kind: "success", credentials: { bot_id: text(a.bot_id), secret: text(a.secret) } };
      if (a.status === "expired") return { kind: "failure", text: t("wecom.qrExpired") };
      if (a.status === "error") return { kind: "failure", text: text(a.error) || t("wecom.qrFailed") };
      return null;
    }
    case "qqbot": {
      if (a.status === "ok" && text(a.developer_id)) return { kind: "login" };
      if (a.status === "error") return { kind: "failure", text: text(a.message) || t("qqbot.qrInitFailed") };
      return null;
    }
    case "wechat": {
      if (a.status === "confirmed" && text(a.token)) return { kind: "success", credentials: { token: text(a.token) } };
      if (a.status === "scaned") return { kind: "phase", phase: "scaned" };
      if (a.status === "expired") return { kind: "phase", phase: "expired" };
      if (a.status === "error") return { kind: "failure", text: text(a.message) || t("wechat.qrInitFailed") };
      return null;
    }
  }
}

const key = (channel: Channel, suffix: string) => `${channel}.${suffix}` as SetupKey;

export type OnboardingFlow = ReturnType<typeof createOnboarding>;

export function createOnboarding(platform: Platform, channel: Channel, inputs: OnboardingInputs, t: SetupT) {
  const member = MEMBERS[channel];
  const store: Store<OnboardingState> = createStore<OnboardingState>({ phase: "idle", identifier: null, qrText: "", error: "" });
  let open = true;
  // Each start begins a new flow; answers of an older one are dropped.
  let flow = 0;
  let timer: TimerId | null = null;
  let ticks = 0;
  let created = false;

  const stopTimer = () => {
    if (timer !== null) platform.timers.clearTimeout(timer);
    timer = null;
  };
  const live = (f: number) => open && f === flow;
  const fail = (message: string) => {
    stopTimer();
    store.set({ phase: "error", error: message });
  };
  const succeed = (credentials: Credentials, phase: Phase = "success") => {
    stopTimer();
    store.set({ phase });
    inputs.onSuccess(credentials);
  };

  const create = async (f: number, id: string) => {
    try {
      const a = await routed(platform, inputs, QQ_CREATE.path, { session_id: id }, QQ_CREATE.command, { venvDir: inputs.venvDir, sessionId: id }, true);
      if (!live(f)) return;
      if (text(a.app_id) && text(a.app_secret)) succeed({ app_id: text(a.app_id), app_secret: text(a.app_secret) });
      else if (text(a.app_id) && a.needs_secret === true) succeed({ app_id: text(a.app_id), app_secret: "" }, "partial");
      else fail(text(a.error) || t("qqbot.qrCreateFailed"));
    } catch (e) {
      if (!live(f)) return;
      const message = errorText(e);
      fail(message.includes("cookie") || message.includes("凭证") ? t("qqbot.qrNeedBrowser") : message);
    }
  };

  const onPoll = (f: number, id: string, a: Answer) => {
    if (!live(f) || store.get().phase === "success" || store.get().phase === "partial") return;
    const v = verdict(channel, a, t);
    if (v === null) return;
    if (v.kind === "success") succeed(v.credentials);
    else if (v.kind === "failure") fail(v.text);
    else if (v.kind === "login") {
      // The login answer creates the bot once per flow; a second one, from
      // a poll still under way, changes nothing.
      if (created) return;
      created = true;
      stopTimer();
      store.set({ phase: "creating" });
      void create(f, id);
    } else if (v.phase === "expired") {
      stopTimer();
      store.set({ phase: "expired" });
    } else if (timer !== null) {
      // A scan only while the flow still polls: a slow poll that answers
      // after the expiry, a failure or the time-out would put the QR code
      // back with nothing left to poll for the confirmation.
      store.set({ phase: v.phase });
    }
  };

  const tick = (f: number, id: string) => {
    timer = null;
    if (!live(f)) return;
    ticks += 1;
    if (ticks > member.limit) {
      fail(t(key(channel, "qrTimeout")));
      return;
    }
    timer = platform.timers.setTimeout(() => tick(f, id), member.intervalMs);
    // Polls do not wait for one another; a failed one is only skipped.
    routed(platform, inputs, member.poll.path, member.poll.body(inputs, id), member.poll.command, member.poll.args(inputs, id), member.commandRoute(inputs)).then(
      (a) => onPoll(f, id, a),
      () => {},
    );
  };

  const start = async () => {
    stopTimer();
    const f = ++flow;
    ticks = 0;
    created = false;
    store.set({ phase: "loading", error: "", identifier: null, qrText: "" });
    let a: Answer;
    try {
      a = await routed(platform, inputs, member.start.path, member.start.body(inputs), member.start.command, member.start.args(inputs), member.commandRoute(inputs));
    } catch (e) {
      if (live(f)) fail(errorText(e));
      return;
    }
    if (!live(f)) return;
    const id = text(a[member.idField]);
    const qr = text(a[member.qrField]);
    if (!id || !qr) {
      fail(text(a.error) || t(key(channel, "qrInitFailed")));
      return;
    }
    store.set({ phase: "scanning", identifier: id, qrText: qr });
    timer = platform.timers.setTimeout(() => tick(f, id), member.intervalMs);
  };

  const close = () => {
    open = false;
    stopTimer();
  };

  return { store, start, close, channel };
}

// ---- The plug-in dialog (WhatsApp) ------------------------------------------------

export type PluginPhase = "loading" | "scanning" | "waiting" | "scanned" | "expired" | "success" | "error" | string;

export interface PluginState {
  phase: PluginPhase;
  qrData: string;
  error: string;
}

const PLUGIN_POLL_MS = 3000;

// What an answer says went wrong; the view has its own text for silence.
const failureOf = (a: Answer) => text(a.error) || text(a.message);
const POLLING: readonly string[] = ["scanning", "waiting", "scanned"];

// An address the server hands out opens outside only when it is a web one.
export function isWebAddress(url: string): boolean {
  try {
    const scheme = new URL(url).protocol;
    return scheme === "http:" || scheme === "https:";
  } catch {
    return false;
  }
}

export function createPluginOnboarding(
  platform: Platform,
  plugin: string,
  botBase: string,
  hooks: { onSuccess: () => void; openExternal: (url: string) => void },
) {
  const base = `${botBase.replace(/\/+$/, "")}/api/plugins/${plugin}/onboard`;
  const store = createStore<PluginState>({ phase: "loading", qrData: "", error: "" });
  let open = true;
  let flow = 0;
  let timer: TimerId | null = null;

  const post = async (what: "start" | "poll") =>
    asObject(await requestJson(platform, `${base}/${what}`, { method: "POST", timeoutMs: REQUEST_TIMEOUT_MS }));

  const schedule = (f: number) => {
    if (timer !== null) platform.timers.clearTimeout(timer);
    timer = POLLING.includes(store.get().phase) ? platform.timers.setTimeout(() => void poll(f), PLUGIN_POLL_MS) : null;
  };

  const poll = async (f: number) => {
    timer = null;
    let a: Answer;
    try {
      a = await post("poll");
    } catch {
      if (open && f === flow) schedule(f);
      return;
    }
    if (!open || f !== flow) return;
    const status = text(a.status);
    const qr = text(a.qr_data);
    if (status === "success") {
      store.set({ phase: "success" });
      hooks.onSuccess();
      return;
    }
    if (status === "expired") store.set(qr ? { phase: "scanning", qrData: qr } : { phase: "expired" });
    else store.set((s) => ({ phase: status || s.phase, qrData: qr || s.qrData, error: failureOf(a) }));
    schedule(f);
  };

  const start = async () => {
    const f = ++flow;
    store.set({ phase: "loading", qrData: "", error: "" });
    let a: Answer;
    try {
      a = await post("start");
    } catch (e) {
      if (open && f === flow) store.set({ phase: "error", error: errorText(e) });
      return;
    }
    if (!open || f !== flow) return;
    if (text(a.qr_data)) store.set({ phase: "scanning", qrData: text(a.qr_data) });
    else if (text(a.auth_url)) {
      if (isWebAddress(text(a.auth_url))) hooks.openExternal(text(a.auth_url));
      store.set({ phase: "waiting" });
    } else store.set({ phase: text(a.status) || "waiting", error: failureOf(a) });
    schedule(f);
  };

  const close = () => {
    open = false;
    if (timer !== null) platform.timers.clearTimeout(timer);
    timer = null;
  };

  return { store, start, close };
}
