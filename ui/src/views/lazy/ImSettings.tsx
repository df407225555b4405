// The settings step "messaging channels": each channel's workspace keys,
// saved server first and applied by a restart of the server.
import { lazy, Suspense, useState } from "react";
import { readEnv } from "../../flows/config";
import { CHANNELS, channelConfigured, enabledKey, type ChannelDef } from "../../flows/channels";
import { saveEnvSettings } from "../../flows/settings";
import { Badge, Button, Card, Switch } from "../../ui/controls";
import { useDesktop, useDesktopState, useT } from "../context";
import { channelIcons } from "./channelIcons";
import { SettingsPage, useLoaded } from "./SettingsPage";

const BotManager = lazy(() => import("./BotManager"));

export function ChannelCard(props: {
  def: ChannelDef;
  env: Record<string, string>;
  draft: Record<string, string>;
  onDraft: (key: string, value: string) => void;
}) {
  const t = useT();
  const language = useDesktopState((s) => s.language);
  const { def, env, draft } = props;
  const value = (k: string) => (k in draft ? draft[k] : (env[k] ?? ""));
  const configured = channelConfigured(def, { ...env, ...draft });
  const enabled = value(enabledKey(def.id)).toLowerCase() !== "false";
  return (
    <Card
      className="channel-card"
      title={
        <>
          <span className="channel-icon">
            {def.icon ? <img src={channelIcons[def.icon]} alt="" /> : <span className="channel-letter">{def.name.en[0]}</span>}
          </span>
          {def.name[language]}
        </>
      }
      actions={configured && <Badge tone={enabled ? "ok" : "muted"}>{enabled ? t("im.configured") : t("channels.disabled")}</Badge>}
    >
      <div className="form-grid">
        {def.fields.map((f) => (
          <label className="field" key={f.key}>
            <span>
              {f.label} <code className="muted">{f.key}</code>
            </span>
            <input
              type={f.secret ? "password" : "text"}
              autoComplete="off"
              value={value(f.key)}
              onChange={(e) => props.onDraft(f.key, e.target.value)}
              data-key={f.key}
            />
          </label>
        ))}
      </div>
      {configured && (
        <Switch label={t("im.enabled")} checked={enabled} onChange={(on) => props.onDraft(enabledKey(def.id), on ? "" : "false")} />
      )}
    </Card>
  );
}

// The step of the chosen workspace: what another one's step loaded or held
// of edits goes with a switch, as a save would write it into this one.
export default function ImSettings() {
  const workspace = useDesktopState((s) => s.currentWorkspaceId);
  return <WorkspaceImSettings key={workspace ?? ""} />;
}

function WorkspaceImSettings() {
  const desktop = useDesktop();
  const t = useT();
  const [env, error, setEnv] = useLoaded(() => readEnv(desktop.ctx), () => ({}), [desktop]);
  const [draft, setDraft] = useState<Record<string, string>>({});
  const [saving, setSaving] = useState(false);

  return (
    <SettingsPage id="settings-im" title={t("im.title")} intro={t("im.intro")} error={error} loading={env === null}>
      <Suspense fallback={null}>
        <BotManager />
      </Suspense>
      <div className="grid-2">
        {CHANNELS.map((def) => (
          <ChannelCard key={def.id} def={def} env={env ?? {}} draft={draft} onDraft={(k, v) => setDraft({ ...draft, [k]: v })} />
        ))}
      </div>
      <div className="sticky-foot">
        <Button
          kind="primary"
          icon="check"
          id="settings-save"
          disabled={saving || Object.keys(draft).length === 0}
          onClick={async () => {
            setSaving(true);
            try {
              if (await saveEnvSettings(desktop.ctx, draft)) {
                setEnv({ ...env, ...draft });
                setDraft({});
              }
            } finally {
              setSaving(false);
            }
          }}
        >
          {saving ? t("settings.saving") : t("settings.save")}
        </Button>
      </div>
    </SettingsPage>
  );
}
