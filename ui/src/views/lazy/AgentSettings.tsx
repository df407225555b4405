// The settings step "agent": the server's agent mode and which console
// views it shows; both live in the server, so they need it running.
import { useEffect, useState } from "react";
import { loadAgentMode, setAgentMode, setDisabledViews } from "../../flows/consoleSettings";
import { CONSOLE_ROUTES } from "../../flows/routes";
import { runsHere } from "../../flows/state";
import type { MessageKey } from "../../i18n";
import { Card, showState, Switch } from "../../ui/controls";
import { useDesktop, useDesktopState, useT } from "../context";

export default function AgentSettings() {
  const desktop = useDesktop();
  const t = useT();
  const running = useDesktopState(runsHere);
  const hidden = useDesktopState((s) => s.disabledViews);
  const [multi, setMulti] = useState<boolean | null>(null);

  useEffect(() => {
    let gone = false;
    if (running) void loadAgentMode(desktop.ctx).then((v) => !gone && setMulti(v));
    return () => {
      gone = true;
    };
  }, [desktop, running]);

  return (
    <div className="page" id="settings-agent">
      <h1 className="page-title">{t("agent.title")}</h1>
      {!running && <div className="alert alert-muted">{t("settings.serverOnly")}</div>}
      <Card>
        <Switch
          label={t("agent.multi")}
          hint={t("agent.multiHint")}
          checked={running ? multi : null}
          onChange={async (on) => {
            if (await setAgentMode(desktop.ctx, on)) setMulti(on);
          }}
        />
      </Card>
      <Card title={t("agent.views")}>
        <div className="check-grid">
          {CONSOLE_ROUTES.map((r) => (
            <label key={r} className={`check${running ? "" : " is-disabled"}`}>
              <input
                type="checkbox"
                disabled={!running}
                checked={!hidden.includes(r)}
                onChange={(e) => {
                  const shown = e.currentTarget.checked;
                  void setDisabledViews(desktop.ctx, shown ? hidden.filter((v) => v !== r) : [...hidden, r]);
                  showState(e.currentTarget, !hidden.includes(r));
                }}
              />
              {t(`nav.${r}` as MessageKey)}
            </label>
          ))}
        </div>
      </Card>
    </div>
  );
}
