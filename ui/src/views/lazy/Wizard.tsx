// The first-run view: prepares the workspace and hands over to the status
// panel.
import { useState } from "react";
import { errorText } from "../../flows/errors";
import { refreshStatus } from "../../flows/status";
import { loadMachine } from "../../flows/startup";
import { ensureWorkspace } from "../../flows/workspaces";
import { Button } from "../../ui/controls";
import { useDesktop, useT } from "../context";
import { navigate } from "../hashRoute";

export default function Wizard({ logo }: { logo: string }) {
  const desktop = useDesktop();
  const t = useT();
  const [working, setWorking] = useState(false);
  return (
    <div className="wizard" id="wizard">
      <div className="wizard-card">
        <img src={logo} alt="" width={72} height={72} />
        <h1>{t("wizard.title")}</h1>
        <p className="muted">{t("wizard.intro")}</p>
        <Button
          kind="primary"
          disabled={working}
          onClick={async () => {
            setWorking(true);
            try {
              await ensureWorkspace(desktop.ctx);
              await loadMachine(desktop.ctx);
              desktop.store.set({ screen: "main" });
              navigate("status");
              await refreshStatus(desktop.ctx, true);
            } catch (e) {
              desktop.ctx.log.warn("wizard", "workspace set-up failed", errorText(e));
              desktop.notify("error", errorText(e));
            } finally {
              setWorking(false);
            }
          }}
        >
          {t("wizard.start")}
        </Button>
      </div>
    </div>
  );
}
