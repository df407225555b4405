// The channel onboarding dialogs: a QR code to scan, the wait for the
// phone, and the credentials handed back to the bot form.
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { createOnboarding, createPluginOnboarding, type Channel, type Credentials } from "../../flows/onboarding";
import type { Store } from "../../flows/store";
import type { SetupKey } from "../../i18n/setup";
import { Button, useModalFocus } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { useDesktop, useT } from "../context";
import { QrCode } from "./QrCode";
import { useSetupT } from "./setupText";
import "./setup.css";

// Like the other dialogs it takes the focus as it opens (its close button),
// keeps it while it is open, closes on Escape and gives the focus back.
function Card(props: { title: string; subtitle: string; onClose: () => void; children: React.ReactNode; id: string }) {
  const t = useT();
  const ref = useRef<HTMLDivElement>(null);
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;
  useModalFocus(ref);
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>(".onboard-close")?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    // Closes on a click that both starts and ends on the backdrop.
    <div
      className="backdrop onboard-backdrop"
      onMouseDown={(e) => ((e.currentTarget as HTMLElement).dataset.down = String(e.target === e.currentTarget))}
      onMouseUp={(e) => {
        if ((e.currentTarget as HTMLElement).dataset.down === "true" && e.target === e.currentTarget) props.onClose();
      }}
    >
      <div className="onboard-card" role="dialog" aria-modal="true" aria-label={props.title} id={props.id} ref={ref}>
        <button className="icon-btn onboard-close" type="button" aria-label={t("dialog.close")} onClick={props.onClose}>
          <Icon name="x" />
        </button>
        <h2>{props.title}</h2>
        <p className="muted onboard-subtitle">{props.subtitle}</p>
        <div className="onboard-body">{props.children}</div>
      </div>
    </div>
  );
}

function Loading({ text }: { text: string }) {
  return (
    <div className="onboard-state">
      <span className="spinner spinner-large" />
      <span className="muted">{text}</span>
    </div>
  );
}

// Starts the flow while the dialog is shown and ends it when the dialog goes;
// answers the flow's state and the dialog's close.
function useRunningFlow<S extends object>(flow: { store: Store<S>; start: () => Promise<void>; close: () => void }, onClose: () => void): [S, () => void] {
  useEffect(() => {
    void flow.start();
    return flow.close;
  }, [flow]);
  const s = useSyncExternalStore(flow.store.subscribe, flow.store.get);
  const close = () => {
    flow.close();
    onClose();
  };
  return [s, close];
}

export function ChannelOnboardDialog(props: {
  channel: Channel;
  venvDir: string;
  apiBaseUrl: string;
  onClose: () => void;
  onSuccess: (credentials: Credentials) => void;
}) {
  const desktop = useDesktop();
  const t = useSetupT();
  const { channel } = props;
  const k = (suffix: string) => `${channel}.${suffix}` as SetupKey;
  const flow = useMemo(
    () => createOnboarding(desktop.ctx.platform, channel, { venvDir: props.venvDir, apiBaseUrl: props.apiBaseUrl, onSuccess: props.onSuccess }, t),
    [channel],
  );
  const [s, close] = useRunningFlow(flow, props.onClose);

  let body: React.ReactNode;
  if (s.phase === "idle" || s.phase === "loading") body = <Loading text={t(k("qrLoading"))} />;
  else if (s.phase === "creating") body = <Loading text={t("qqbot.qrLoginOk")} />;
  else if (s.phase === "scanning" || s.phase === "scaned") {
    body = (
      <div className="onboard-scan">
        <QrCode text={s.qrText} size={200} />
        <p className={s.phase === "scaned" ? "onboard-hint is-ok" : "onboard-hint"}>
          {s.phase === "scaned" ? t("wechat.qrScaned") : t(k("qrScanHint"))}
        </p>
        {channel !== "wechat" && <code className="onboard-url">{s.qrText}</code>}
        {(channel === "qqbot" || channel === "wechat") && <div className="onboard-note">{t(k("qrScanNote"))}</div>}
      </div>
    );
  } else if (s.phase === "expired") {
    body = (
      <div className="onboard-state">
        <Icon name="clock" size={32} />
        <span>{t("wechat.qrExpired")}</span>
        <Button kind="primary" icon="refresh" onClick={() => void flow.start()}>
          {t("wechat.qrRefresh")}
        </Button>
      </div>
    );
  } else if (s.phase === "partial") {
    body = (
      <div className="onboard-state">
        <span>{t("qqbot.qrPartialSuccess")}</span>
        <Button kind="primary" onClick={close}>
          {t("qr.ok")}
        </Button>
      </div>
    );
  } else if (s.phase === "success") {
    body = (
      <div className="onboard-state">
        <span className="overlay-mark is-ok">
          <Icon name="check" size={28} />
        </span>
      </div>
    );
  } else {
    body = (
      <div className="onboard-state">
        <span className="overlay-mark is-bad">
          <Icon name="x" size={28} />
        </span>
        <span className="onboard-error" role="alert">
          {s.error}
        </span>
        <Button kind="primary" icon="refresh" onClick={() => void flow.start()}>
          {t(k("qrRetry"))}
        </Button>
      </div>
    );
  }
  return (
    <Card title={t(k("qrTitle"))} subtitle={t(k("qrSubtitle"))} onClose={close} id={`onboard-${channel}`}>
      <div data-phase={s.phase}>{body}</div>
    </Card>
  );
}

export function PluginOnboardDialog(props: { plugin: string; botBase: string; onClose: () => void; onSuccess: () => void }) {
  const desktop = useDesktop();
  const t = useSetupT();
  const flow = useMemo(
    () => createPluginOnboarding(desktop.ctx.platform, props.plugin, props.botBase, { onSuccess: props.onSuccess, openExternal: (url) => void desktop.openExternal(url) }),
    [props.plugin],
  );
  const [s, close] = useRunningFlow(flow, props.onClose);
  let body: React.ReactNode;
  if (s.phase === "loading") body = <Loading text={t("whatsapp.waiting")} />;
  else if (s.phase === "error")
    body = (
      <div className="onboard-state onboard-error" role="alert">
        {s.error || t("whatsapp.failed")}
      </div>
    );
  else if (s.phase === "expired")
    body = (
      <div className="onboard-state">
        <span>{t("whatsapp.expired")}</span>
        <Button kind="primary" icon="refresh" onClick={() => void flow.start()}>
          {t("whatsapp.refresh")}
        </Button>
      </div>
    );
  else if (s.qrData)
    body = (
      <div className="onboard-scan">
        <QrCode text={s.qrData} size={220} />
        <p className="onboard-hint">{s.phase === "scanned" ? t("whatsapp.scanned") : t("whatsapp.qrSubtitle")}</p>
      </div>
    );
  else body = <Loading text={t("whatsapp.authOpened")} />;
  return (
    <Card title={t("whatsapp.qrTitle")} subtitle={t("whatsapp.qrSubtitle")} onClose={close} id={`onboard-${props.plugin}`}>
      <div data-phase={s.phase}>{body}</div>
    </Card>
  );
}
