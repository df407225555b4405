// The settings step "tools and skills": on the desktop it ends with the
// command-line card.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { createCliCard, messageTone } from "../../flows/maintenance";
import { Button, Card, Path, Switch } from "../../ui/controls";
import { useDesktop, useT } from "../context";
import { useSetupT } from "./setupText";
import "./setup.css";

export function CliCard() {
  const desktop = useDesktop();
  const t = useSetupT();
  const card = useMemo(() => createCliCard(desktop.ctx, t), [desktop, t]);
  const s = useSyncExternalStore(card.store.subscribe, card.store.get);
  useEffect(() => {
    void card.read();
  }, [card]);
  const registered = s.status?.registeredCommands ?? [];
  return (
    <Card title={t("cli.title")} icon="log" id="cli-card">
      <p className="muted card-intro">{t("cli.intro")}</p>
      {registered.length > 0 && s.status && (
        <div className="cli-box" id="cli-registered">
          <div>
            <span className="muted">{t("cli.registered")}</span> <code>{registered.join(", ")}</code>
          </div>
          <div>{s.status.inPath ? t("cli.inPath") : t("cli.notInPath")}</div>
          <div>
            <span className="muted">{t("cli.dir")}</span> <Path path={s.status.binDir} />
          </div>
        </div>
      )}
      <Switch id="cli-full" label="tallowick" hint={t("cli.full")} checked={s.full} onChange={(full) => card.set({ full })} />
      <Switch id="cli-short" label="tk" hint={t("cli.short")} checked={s.short} onChange={(short) => card.set({ short })} />
      <Switch id="cli-path" label={t("cli.path")} checked={s.path} onChange={(path) => card.set({ path })} />
      <div className="form-foot">
        {s.message && (
          <span className={`cli-message is-${messageTone(s.message)}`} id="cli-message">
            {s.message}
          </span>
        )}
        <div className="topbar-spacer" />
        {registered.length > 0 && (
          <Button kind="ghost" icon="trash" id="cli-unregister" disabled={s.working} onClick={() => void card.unregister()}>
            {t("cli.unregister")}
          </Button>
        )}
        <Button kind="primary" icon="check" id="cli-register" disabled={s.working} onClick={() => void card.register()}>
          {registered.length > 0 ? t("cli.update") : t("cli.register")}
        </Button>
      </div>
    </Card>
  );
}

export default function ToolsSettings() {
  const desktop = useDesktop();
  const t = useT();
  return (
    <div className="page" id="settings-tools">
      <h1 className="page-title">{t("nav.config/tools")}</h1>
      {desktop.ctx.platform.desktop && <CliCard />}
    </div>
  );
}
