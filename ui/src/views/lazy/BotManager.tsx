// The server's bots on the channel settings: the list and the bot form,
// whose credentials the QR dialogs can fill.
import { useEffect, useState } from "react";
import { BOT_TYPES, listBots, newBot, saveBot, type Bot } from "../../flows/bots";
import { errorText } from "../../flows/errors";
import type { Channel } from "../../flows/onboarding";
import { venvDir } from "../../flows/state";
import { Badge, Button, Card, Dialog, Empty, Switch } from "../../ui/controls";
import { useDesktop, useDesktopState } from "../context";
import { ChannelOnboardDialog, PluginOnboardDialog } from "./OnboardDialog";
import { useSetupT } from "./setupText";
import "./setup.css";

const QR_CHANNEL: Record<string, Channel> = { feishu: "feishu", qqbot: "qqbot", wework_ws: "wecom", wechat: "wechat" };

function BotForm(props: { bot: Bot; isNew: boolean; onClose: () => void; onSaved: () => void }) {
  const desktop = useDesktop();
  const t = useSetupT();
  const language = useDesktopState((s) => s.language);
  const apiBase = useDesktopState((s) => s.apiBase);
  const venv = useDesktopState((s) => venvDir(s));
  const [bot, setBot] = useState<Bot>(props.isNew ? props.bot : { ...props.bot, credentials: {} });
  const [dialog, setDialog] = useState<"qr" | "plugin" | null>(null);
  const [saving, setSaving] = useState(false);
  const def = BOT_TYPES[bot.type] ?? { label: { zh: bot.type, en: bot.type }, keys: Object.keys(bot.credentials), secret: [] };
  const channel = QR_CHANNEL[bot.type];
  const qrShown = channel === "wechat" ? venv !== "" || apiBase !== "" : channel !== undefined && venv !== "";
  const qrLabel = channel === "wechat" ? t("wechat.qrScanLogin") : t(channel === "wecom" ? "wecom.qrScanCreate" : "feishu.qrScanCreate");

  const save = async (restart: boolean) => {
    setSaving(true);
    try {
      await saveBot(desktop.ctx, apiBase, bot, props.isNew);
      desktop.notify("success", t("im.botSaved"));
      props.onSaved();
      if (restart) await desktop.restartToApply();
    } catch (e) {
      desktop.notify("error", errorText(e));
    } finally {
      setSaving(false);
    }
  };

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
            <input id="bot-id" value={bot.id} onChange={(e) => setBot({ ...bot, id: e.target.value.trim() })} />
          </label>
        )}
      </div>
      <h3 className="bot-section">{t("bots.credentials")}</h3>
      {(qrShown || bot.type === "whatsapp") && (
        <div className="bot-qr">
          {qrShown && (
            <Button icon="monitor" id="bot-qr" onClick={() => setDialog("qr")}>
              {qrLabel}
            </Button>
          )}
          {bot.type === "wechat" && <span className="muted">{t("wechat.hint")}</span>}
          {bot.type === "whatsapp" && (
            <Button icon="monitor" id="bot-wa-qr" onClick={() => setDialog("plugin")}>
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
                <code>{k}</code>
              </span>
              <input
                type={def.secret.includes(k) ? "password" : "text"}
                autoComplete="off"
                data-credential={k}
                placeholder={props.isNew ? "" : props.bot.credentials[k] ? "******" : ""}
                value={bot.credentials[k] ?? ""}
                onChange={(e) => setBot({ ...bot, credentials: { ...bot.credentials, [k]: e.target.value } })}
              />
            </label>
          ))}
      </div>
      <Switch label={t("bots.enabled")} checked={bot.enabled} onChange={(enabled) => setBot({ ...bot, enabled })} />
      {dialog === "qr" && channel && (
        <ChannelOnboardDialog
          channel={channel}
          venvDir={venv}
          apiBaseUrl={apiBase}
          onClose={() => setDialog(null)}
          onSuccess={(credentials) => {
            setBot((b) => ({ ...b, credentials: { ...b.credentials, ...credentials } }));
            setDialog(null);
          }}
        />
      )}
      {dialog === "plugin" && (
        <PluginOnboardDialog
          plugin="whatsapp-channel"
          botBase={apiBase}
          onClose={() => setDialog(null)}
          onSuccess={() => {
            setDialog(null);
            desktop.notify("success", t("im.pluginOnboardSuccess"));
          }}
        />
      )}
    </Dialog>
  );
}

export default function BotManager() {
  const desktop = useDesktop();
  const t = useSetupT();
  const language = useDesktopState((s) => s.language);
  const apiBase = useDesktopState((s) => s.apiBase);
  const [bots, setBots] = useState<Bot[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ bot: Bot; isNew: boolean } | null>(null);
  const [generation, setGeneration] = useState(0);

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
        <Button small icon="plus" id="bot-add" disabled={error !== null} onClick={() => setEditing({ bot: newBot("feishu", Date.now()), isNew: true })}>
          {t("bots.add")}
        </Button>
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
            setGeneration((g) => g + 1);
          }}
        />
      )}
    </Card>
  );
}
