// What shows over and beside the views: notices, the conflict dialog, the
// remote connection dialog and the restart-to-apply overlay.
import { useEffect, useRef, useState } from "react";
import { addressField } from "../flows/remote";
import { LOCAL_PORT } from "../host";
import type { Overlay } from "../flows/state";
import { Button, Dialog, useModalFocus, wrapAtSeparators } from "../ui/controls";
import { Icon } from "../ui/icons";
import { useDesktop, useDesktopState, useT } from "./context";

const NOTICE_ICON = { info: "info", success: "check", warn: "alert", error: "alert" } as const;

export function Notices() {
  const desktop = useDesktop();
  const t = useT();
  const notices = useDesktopState((s) => s.notices);
  return (
    <div className="notices" aria-live="polite">
      {notices.map((n) => (
        <div key={n.id} className={`notice notice-${n.kind}`} data-kind={n.kind}>
          {n.kind === "busy" ? <span className="spinner" /> : <Icon name={NOTICE_ICON[n.kind]} />}
          <span className="notice-text">{wrapAtSeparators(n.text)}</span>
          {n.kind !== "busy" && (
            <button type="button" className="icon-btn" aria-label={t("notice.close")} onClick={() => desktop.dismissNotice(n.id)}>
              <Icon name="x" size={14} />
            </button>
          )}
        </div>
      ))}
    </div>
  );
}

export function ConflictDialog() {
  const desktop = useDesktop();
  const t = useT();
  const conflict = useDesktopState((s) => s.conflict);
  if (!conflict) return null;
  return (
    <Dialog
      title={t("conflict.title")}
      onClose={desktop.cancelConflict}
      id="conflict-dialog"
      footer={
        <>
          <Button kind="ghost" onClick={desktop.cancelConflict}>
            {t("conflict.cancel")}
          </Button>
          <Button icon="restart" onClick={() => void desktop.stopAndRestart()}>
            {t("conflict.restart")}
          </Button>
          <Button kind="primary" icon="link" onClick={() => void desktop.connectExisting()}>
            {t("conflict.connect")}
          </Button>
        </>
      }
    >
      <div className="conflict-facts">
        <Icon name="server" size={28} />
        <code>{t("conflict.detail", { pid: conflict.pid ?? "?", version: conflict.version || "?" })}</code>
      </div>
      <p className="muted">{t("conflict.explain", { port: LOCAL_PORT })}</p>
    </Dialog>
  );
}

export function RemoteDialog({ onClose }: { onClose: () => void }) {
  const desktop = useDesktop();
  const t = useT();
  const apiBase = useDesktopState((s) => s.apiBase);
  const mode = useDesktopState((s) => s.mode);
  const [address, setAddress] = useState(() => addressField(apiBase));
  const [working, setWorking] = useState(false);
  const connect = async () => {
    setWorking(true);
    try {
      if (await desktop.connectRemote(address)) onClose();
    } finally {
      setWorking(false);
    }
  };
  return (
    <Dialog
      title={t("remote.title")}
      onClose={onClose}
      id="remote-dialog"
      footer={
        <>
          {mode === "remote" && (
            <Button
              kind="ghost"
              icon="x"
              id="remote-disconnect"
              onClick={() => {
                onClose();
                void desktop.disconnectRemote();
              }}
            >
              {t("remote.disconnect")}
            </Button>
          )}
          <Button kind="primary" icon="link" onClick={() => void connect()} disabled={working || !address.trim()} id="remote-connect">
            {working ? t("remote.connecting") : t("remote.connect")}
          </Button>
        </>
      }
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void connect();
        }}
      >
        <label className="field">
          <span>{t("remote.address")}</span>
          <input value={address} onChange={(e) => setAddress(e.target.value)} placeholder={`192.168.1.20:${LOCAL_PORT}`} id="remote-address" />
        </label>
      </form>
    </Dialog>
  );
}

export function RestartOverlay() {
  const overlay = useDesktopState((s) => s.overlay);
  if (!overlay) return null;
  return <RestartOverlayCard overlay={overlay} />;
}

// While the server restarts the overlay holds the keyboard's focus: a key
// behind it would start other work on the server meanwhile.
function RestartOverlayCard({ overlay }: { overlay: Overlay }) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  useEffect(() => ref.current?.focus(), []);
  return (
    <div className="overlay" id="restart-overlay" data-phase={overlay.phase} role="dialog" aria-modal="true" aria-label={overlay.text} tabIndex={-1} ref={ref}>
      <div className="overlay-card">
        {overlay.phase === "busy" ? (
          <span className="spinner spinner-large" />
        ) : (
          <span className={`overlay-mark ${overlay.phase === "done" ? "is-ok" : "is-bad"}`}>
            <Icon name={overlay.phase === "done" ? "check" : "x"} size={28} />
          </span>
        )}
        <p>{overlay.text}</p>
      </div>
    </div>
  );
}
