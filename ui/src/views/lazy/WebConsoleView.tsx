// A view of the server's web console: it lives in the server, so the
// desktop offers to open it in the browser.
import type { Route } from "../../flows/routes";
import type { MessageKey } from "../../i18n";
import { Button, Path } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { runsHere } from "../../flows/state";
import { useDesktop, useDesktopState, useT } from "../context";

export default function WebConsoleView({ route }: { route: Route }) {
  const desktop = useDesktop();
  const t = useT();
  const apiBase = useDesktopState((s) => s.apiBase);
  const running = useDesktopState(runsHere);
  const local = useDesktopState((s) => s.mode === "local" && desktop.ctx.platform.desktop);
  const starting = useDesktopState((s) => s.starting);
  const busy = useDesktopState((s) => s.busy !== null);
  const url = `${apiBase}/web/#/${route}`;
  return (
    <div className="page page-center" id="web-console-view">
      <div className="hero">
        <span className="hero-icon">
          <Icon name="globe" size={32} />
        </span>
        <h1>{t("console.title", { view: t(`nav.${route}` as MessageKey) })}</h1>
        <p className="muted">{t("console.body")}</p>
        {running ? (
          <>
            <Button kind="primary" icon="external" onClick={() => void desktop.openExternal(url)} id="open-web-console">
              {t("console.open")}
            </Button>
            <Path path={url} muted />
          </>
        ) : local ? (
          <>
            <p className="muted">{t("console.startHint")}</p>
            <Button kind="primary" icon="play" onClick={() => void desktop.startService()} disabled={busy || starting} id="console-start">
              {starting ? t("service.starting") : t("status.start")}
            </Button>
          </>
        ) : (
          <p className="alert alert-muted">{t("console.needServer")}</p>
        )}
      </div>
    </div>
  );
}
