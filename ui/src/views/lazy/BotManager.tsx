// The server's bots on the channel settings: the list, the bot form and the
// guided set-up, whose credentials the QR dialogs can fill.
import { useEffect, useRef, useState } from "react";
import { BOT_TYPES, botTypeOf, createBot, CREDENTIAL_LABELS, credentialsFilled, listBots, newBot, saveBot, type Bot } from "../../flows/bots";
import { errorText } from "../../flows/errors";
import { setupText } from "../../flows/setupNotices";
import type { Channel, Credentials } from "../../flows/onboarding";
import { venvDir } from "../../flows/state";
import { Badge, Button, Card, Dialog, Empty, radioKeys, radioTab, Switch, TrimmedInput } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { useDesktop, useDesktopState } from "../context";
import { channelIcons } from "./channelIcons";
import { ChannelOnboardDialog, PluginOnboardDialog } from "./OnboardDialog";
import { useSetupT } from "./setupText";
import "./setup.css";

const QR_CHANNEL: Record<string, Channel> = { feishu: "feishu", qqbot: "qqbot", wework_ws: "wecom", wechat: "wechat" };
const TYPE_ICON: Record<string, string> = { qqbot: channelIcons.qq, wework_ws: channelIcons.wecom, wechat: channelIcons.wechat };

// Where the bots and their scans go: the server the desktop talks to; a page
// that a server serves to a browser names none, and asks its own origin.
function useBotAddress(): string {
  const desktop = useDesktop();
  const apiBase = useDesktopState((s) => s.apiBase);
  return desktop.ctx.platform.desktop ? apiBase : "";
}

// Which onboarding dialog shows over a form, if any.
type OpenDialog = "qr" | "plugin" | null;

// The credentials of a bot being edited: the QR dialogs of its channel and
// a field per credential key. A dialog's result replaces the keys it fills
// and keeps the others.
function CredentialFields(props: { bot: Bot; onChange: (bot: Bot) => void; dialog: OpenDialog; onDialog: (d: OpenDialog) => void; onFilled?: () => void }) {
  const desktop = useDesktop();
  const t = useSetupT();
  const apiBase = useBotAddress();
  // A page that a server serves to a browser names no data root: its bridge
  // environment is the bare "venv", so that its scans are offered too.
  const venv = useDesktopState((s) => venvDir(s)) || (desktop.ctx.platform.desktop ? "" : "venv");
  const { bot } = props;
  const def = botTypeOf(bot);
  const channel = QR_CHANNEL[bot.type];
  const qrShown = channel === "wechat" ? venv !== "" || apiBase !== "" : channel !== undefined && venv !== "";
  const qrLabel = channel === "wechat" ? t("wechat.qrScanLogin") : t(channel === "wecom" ? "wecom.qrScanCreate" : "feishu.qrScanCreate");
  const filled = (credentials: Credentials) => {
    props.onChange({ ...bot, credentials: { ...bot.credentials, ...credentials } });
    props.onDialog(null);
    props.onFilled?.();
  };
  return (
    <>
      {(qrShown || bot.type === "whatsapp") && (
        <div className="bot-qr">
          {qrShown && (
            <Button icon="monitor" id="bot-qr" onClick={() => props.onDialog("qr")}>
              {qrLabel}
            </Button>
          )}
          {bot.type === "wechat" && <span className="muted">{t("wechat.hint")}</span>}
          {bot.type === "whatsapp" && (
            <Button icon="monitor" id="bot-wa-qr" onClick={() => props.onDialog("plugin")}>
              {t("im.waQrScan")}
            </Button>
          )}
        </div>
      )}
      <div className="form-grid">
        {def.keys
          .filter((k) => bot.type !== "whatsapp" || k !== "mode")
          .map((k) => (
            <label className="field" key={k}>
              <span>
                {CREDENTIAL_LABELS[k] ? (
                  <>
                    {CREDENTIAL_LABELS[k]} <code className="muted">{k}</code>
                  </>
                ) : (
                  <code>{k}</code>
                )}
              </span>
              <input
                type={def.secret.includes(k) ? "password" : "text"}
                autoComplete="off"
                data-credential={k}
                value={bot.credentials[k] ?? ""}
                onChange={(e) => {
                  props.onChange({ ...bot, credentials: { ...bot.credentials, [k]: e.target.value } });
                  props.onFilled?.();
                }}
              />
            </label>
          ))}
      </div>
      {props.dialog === "qr" && channel && (
        <ChannelOnboardDialog channel={channel} venvDir={venv} apiBaseUrl={apiBase} onClose={() => props.onDialog(null)} onSuccess={filled} />
      )}
      {props.dialog === "plugin" && (
        <PluginOnboardDialog
          plugin="whatsapp-channel"
          botBase={apiBase}
          onClose={() => props.onDialog(null)}
          onSuccess={() => {
            props.onDialog(null);
            desktop.notify("success", setupText((t) => t("im.pluginOnboardSuccess")));
          }}
        />
      )}
    </>
  );
}

function TypeLabel({ type }: { type: string }) {
  const language = useDesktopState((s) => s.language);
  const label = BOT_TYPES[type]?.label[language] ?? type;
  return (
    <>
      <span className="channel-icon">
        {TYPE_ICON[type] ? <img src={TYPE_ICON[type]} alt="" /> : <span className="channel-letter">{(BOT_TYPES[type]?.label.en ?? type)[0]}</span>}
      </span>
      {label}
    </>
  );
}

// A save the dialog's buttons wait for; its failure becomes a notice.
function useSaving() {
  const desktop = useDesktop();
  const [saving, setSaving] = useState(false);
  const whileSaving = async (action: () => Promise<void>) => {
    setSaving(true);
    try {
      await action();
    } catch (e) {
      desktop.notify("error", errorText(e));
    } finally {
      setSaving(false);
    }
  };
  return [saving, whileSaving] as const;
}

// The bot form: a new bot, or a stored one as the server listed it. Saving
// sends the whole record, every credential key it holds.
function BotForm(props: { bot: Bot; isNew: boolean; onClose: () => void; onSaved: () => void }) {
  const desktop = useDesktop();
  const t = useSetupT();
  const language = useDesktopState((s) => s.language);
  const apiBase = useBotAddress();
  const [bot, setBot] = useState<Bot>(props.bot);
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const [saving, whileSaving] = useSaving();

  const save = (restart: boolean) =>
    whileSaving(async () => {
      await saveBot(desktop.ctx, apiBase, bot, props.isNew);
      desktop.notify("success", setupText((t) => t("im.botSaved")));
      props.onSaved();
      if (restart) await desktop.restartToApply();
    });

  return (
    <Dialog
      title={props.isNew ? t("im.newBot") : t("im.editBot")}
      onClose={() => dialog === null && props.onClose()}
      id="bot-form"
      wide
      footer={
        <>
          <Button kind="ghost" onClick={props.onClose}>
            {t("reset.cancel")}
          </Button>
          <Button id="bot-save-only" disabled={saving || !bot.name.trim()} onClick={() => void save(false)}>
            {t("im.botSaveOnly")}
          </Button>
          <Button id="bot-apply-restart" kind="primary" icon="restart" disabled={saving || !bot.name.trim()} onClick={() => void save(true)}>
            {t("im.botApplyRestart")}
          </Button>
        </>
      }
    >
      <div className="form-grid">
        <label className="field">
          <span>{t("bots.type")}</span>
          <select
            id="bot-type"
            value={bot.type}
            disabled={!props.isNew}
            onChange={(e) => setBot({ ...newBot(e.target.value, Date.now()), name: bot.name })}
          >
            {Object.entries(BOT_TYPES).map(([type, d]) => (
              <option key={type} value={type}>
                {d.label[language]}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>{t("bots.name")}</span>
          <input id="bot-name" value={bot.name} onChange={(e) => setBot({ ...bot, name: e.target.value })} />
        </label>
        {props.isNew && (
          <label className="field">
            <span>{t("bots.id")}</span>
            <TrimmedInput id="bot-id" value={bot.id} onChange={(id) => setBot({ ...bot, id })} />
          </label>
        )}
      </div>
      <h3 className="bot-section">{t("bots.credentials")}</h3>
      <CredentialFields bot={bot} onChange={setBot} dialog={dialog} onDialog={setDialog} />
      <Switch label={t("bots.enabled")} checked={bot.enabled} onChange={(enabled) => setBot({ ...bot, enabled })} />
    </Dialog>
  );
}

const WIZARD_STEPS = ["type", "credentials", "name"] as const;
type WizardStep = (typeof WIZARD_STEPS)[number];

// The guided set-up: the channel, its credentials (scanned or typed), then
// the name; the bot is created enabled.
function BotWizard(props: { onClose: () => void; onCreated: () => void }) {
  const desktop = useDesktop();
  const t = useSetupT();
  const apiBase = useBotAddress();
  const [step, setStep] = useState<WizardStep>("type");
  const [bot, setBot] = useState<Bot>(() => newBot("feishu", Date.now()));
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const [credWarning, setCredWarning] = useState(false);
  const [saving, whileSaving] = useSaving();
  const at = WIZARD_STEPS.indexOf(step);
  // A step turned to takes the focus where the dialog put it as it opened: on
  // the list of steps, which says which step this is, or on the name's field.
  // The button pressed may be gone with the step before (back to the first
  // step), which left the focus nowhere.
  const shownStep = useRef(step);
  useEffect(() => {
    if (shownStep.current === step) return;
    shownStep.current = step;
    document.querySelector<HTMLElement>(step === "name" ? "#bot-wizard-name" : "#bot-wizard .bot-steps")?.focus();
  }, [step]);

  const next = () => {
    if (step === "credentials" && !credentialsFilled(bot)) {
      setCredWarning(true);
      return;
    }
    setStep(WIZARD_STEPS[at + 1]);
  };
  const create = () =>
    whileSaving(async () => {
      await createBot(desktop.ctx, apiBase, bot);
      desktop.notify("success", setupText((t) => t("im.wizardSaved")));
      props.onCreated();
    });

  return (
    <Dialog
      title={t("im.wizardTitle")}
      // While a QR dialog is open over the wizard, nothing outside closes it.
      onClose={() => dialog === null && props.onClose()}
      id="bot-wizard"
      wide
      focus={step === "name" ? "#bot-wizard-name" : ".bot-steps"}
      footer={
        <>
          {at > 0 && (
            <Button kind="ghost" onClick={() => setStep(WIZARD_STEPS[at - 1])} id="bot-wizard-back">
              {t("im.wizardBack")}
            </Button>
          )}
          {step !== "name" ? (
            <Button kind="primary" onClick={next} id="bot-wizard-next">
              {t("im.wizardNext")}
            </Button>
          ) : (
            <Button kind="primary" icon="check" disabled={saving || !bot.name.trim()} onClick={() => void create()} id="bot-wizard-create">
              {t("im.wizardCreate")}
            </Button>
          )}
        </>
      }
    >
      <ol className="bot-steps" tabIndex={-1} data-step={step}>
        {WIZARD_STEPS.map((s, i) => (
          <li key={s} className={i === at ? "is-current" : i < at ? "is-done" : ""} aria-current={i === at ? "step" : undefined}>
            <span className="bot-step-mark">{i + 1}</span>
            {t(`im.wizardStep.${s}`)}
          </li>
        ))}
      </ol>
      {step === "type" && (
        <>
          <p className="muted card-intro" id="bot-wizard-type-hint">
            {t("im.wizardTypeHint")}
          </p>
          <div className="bot-types" role="radiogroup" aria-labelledby="bot-wizard-type-hint" onKeyDown={radioKeys}>
            {Object.keys(BOT_TYPES).map((type) => (
              <button
                key={type}
                type="button"
                role="radio"
                aria-checked={bot.type === type}
                tabIndex={radioTab(bot.type === type)}
                className={`bot-type${bot.type === type ? " is-chosen" : ""}`}
                data-type={type}
                onClick={() => {
                  if (type !== bot.type) setBot({ ...newBot(type, Date.now()), name: bot.name });
                  setCredWarning(false);
                }}
              >
                <TypeLabel type={type} />
              </button>
            ))}
          </div>
        </>
      )}
      {step === "credentials" && (
        <>
          <p className="muted card-intro">{t("im.wizardCredHint")}</p>
          <CredentialFields bot={bot} onChange={setBot} dialog={dialog} onDialog={setDialog} onFilled={() => setCredWarning(false)} />
          {credWarning && (
            <div className="alert alert-warn" id="bot-wizard-warning" role="alert">
              <Icon name="alert" />
              <span>{t("im.wizardCredRequired")}</span>
            </div>
          )}
        </>
      )}
      {step === "name" && (
        <>
          <p className="muted card-intro">{t("im.wizardNameHint")}</p>
          <div className="form-grid">
            <label className="field">
              <span>{t("bots.name")}</span>
              <input id="bot-wizard-name" value={bot.name} onChange={(e) => setBot({ ...bot, name: e.target.value })} />
            </label>
            <label className="field">
              <span>{t("bots.id")}</span>
              <TrimmedInput id="bot-wizard-id" value={bot.id} onChange={(id) => setBot({ ...bot, id })} />
            </label>
          </div>
          <p className="bot-summary">
            <span className="muted">{t("bots.type")}</span>
            <TypeLabel type={bot.type} />
          </p>
        </>
      )}
    </Dialog>
  );
}

export default function BotManager() {
  const desktop = useDesktop();
  const t = useSetupT();
  const language = useDesktopState((s) => s.language);
  const apiBase = useBotAddress();
  const [bots, setBots] = useState<Bot[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ bot: Bot; isNew: boolean } | null>(null);
  const [guided, setGuided] = useState(false);
  const [generation, setGeneration] = useState(0);
  const reload = () => setGeneration((g) => g + 1);

  useEffect(() => {
    let gone = false;
    listBots(desktop.ctx, apiBase).then(
      (b) => !gone && (setBots(b), setError(null)),
      (e) => !gone && (setBots([]), setError(errorText(e))),
    );
    return () => {
      gone = true;
    };
  }, [apiBase, generation]);

  return (
    <Card
      title={t("bots.title")}
      icon="user"
      id="bot-manager"
      actions={
        <>
          <Button small kind="primary" icon="play" id="bot-wizard-open" disabled={error !== null} onClick={() => setGuided(true)}>
            {t("im.wizardOpen")}
          </Button>
          <Button small icon="plus" id="bot-add" disabled={error !== null} onClick={() => setEditing({ bot: newBot("feishu", Date.now()), isNew: true })}>
            {t("bots.add")}
          </Button>
        </>
      }
    >
      <p className="muted card-intro">{t("bots.intro")}</p>
      {error !== null && <div className="alert alert-warn">{t("bots.needServer")}</div>}
      {bots !== null && bots.length === 0 && error === null && <Empty>{t("bots.empty")}</Empty>}
      {bots && bots.length > 0 && (
        <ul className="bot-list">
          {bots.map((b) => (
            <li key={b.id} data-bot={b.id}>
              <span className="bot-name">{b.name}</span>
              <span className="muted">{BOT_TYPES[b.type]?.label[language] ?? b.type}</span>
              <Badge tone={b.enabled ? "ok" : "muted"}>{b.enabled ? t("bots.enabled") : "—"}</Badge>
              <Button small kind="ghost" onClick={() => setEditing({ bot: b, isNew: false })}>
                {t("bots.edit")}
              </Button>
            </li>
          ))}
        </ul>
      )}
      {editing && (
        <BotForm
          bot={editing.bot}
          isNew={editing.isNew}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            reload();
          }}
        />
      )}
      {guided && (
        <BotWizard
          onClose={() => setGuided(false)}
          onCreated={() => {
            setGuided(false);
            reload();
          }}
        />
      )}
    </Card>
  );
}
