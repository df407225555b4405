// The settings step "advanced": backups, the move of the data root,
// diagnostics, the workspace folders and the factory reset (desktop only).
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { readEnv } from "../../flows/config";
import {
  backupHistory,
  backupNow,
  backupSettings,
  createRootMove,
  exportDiagnostics,
  factoryReset,
  freeSpaceText,
  megabytes,
  openFolder,
  resetConfirmed,
  restoreBackup,
  systemInfo,
  workspaceFolders,
  type BackupEntry,
  type BackupSettings,
  type Confirm,
} from "../../flows/maintenance";
import { saveEnvSettings } from "../../flows/settings";
import { Button, Card, Dialog, Empty, Switch } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { useDesktop, useDesktopState, useT } from "../context";
import { navigate } from "../hashRoute";
import { useSetupT } from "./setupText";
import "./setup.css";

// A confirmation in the page: the function that asks, and the dialog to render.
function useConfirm(): [Confirm, ReactNode] {
  const t = useSetupT();
  const [message, setMessage] = useState<string | null>(null);
  const answer = useRef<(yes: boolean) => void>(() => {});
  const confirm: Confirm = (text) =>
    new Promise<boolean>((resolve) => {
      answer.current = resolve;
      setMessage(text);
    });
  const close = (yes: boolean) => {
    setMessage(null);
    answer.current(yes);
  };
  const dialog =
    message === null ? null : (
      <Dialog
        title={t("confirm.title")}
        onClose={() => close(false)}
        id="confirm-dialog"
        footer={
          <>
            <Button kind="ghost" onClick={() => close(false)}>
              {t("reset.cancel")}
            </Button>
            <Button kind="primary" id="confirm-ok" onClick={() => close(true)}>
              {t("confirm.ok")}
            </Button>
          </>
        }
      >
        <p className="confirm-text">{message}</p>
      </Dialog>
    );
  return [confirm, dialog];
}

function BackupCard() {
  const desktop = useDesktop();
  const t = useSetupT();
  const workspace = useDesktopState((s) => s.currentWorkspaceId);
  const [stored, setStored] = useState<BackupSettings | null>(null);
  const [draft, setDraft] = useState<Partial<BackupSettings>>({});
  const [history, setHistory] = useState<BackupEntry[]>([]);
  const [working, setWorking] = useState(false);
  const [confirm, confirmDialog] = useConfirm();
  useEffect(() => {
    readEnv(desktop.ctx).then(
      (env) => setStored(backupSettings(env)),
      () => setStored(backupSettings({})),
    );
  }, [desktop, workspace]);
  const settings: BackupSettings = { ...(stored ?? backupSettings({})), ...draft };
  const reloadHistory = () => void backupHistory(desktop.ctx).then(setHistory);
  useEffect(() => {
    if (settings.BACKUP_PATH) reloadHistory();
  }, [settings.BACKUP_PATH]);
  const changed = Object.entries(draft).filter(([k, v]) => stored && stored[k as keyof BackupSettings] !== v);

  const run = async (work: () => Promise<unknown>) => {
    setWorking(true);
    try {
      await work();
    } finally {
      setWorking(false);
    }
  };

  return (
    <Card title={t("backup.title")} icon="download" id="backup-card">
      <div className="form-grid">
        <label className="field field-wide">
          <span>{t("backup.folder")}</span>
          <input
            id="backup-path"
            value={settings.BACKUP_PATH}
            placeholder={t("backup.notSet")}
            onChange={(e) => setDraft({ ...draft, BACKUP_PATH: e.target.value })}
          />
        </label>
      </div>
      <Switch
        label={t("backup.userdata")}
        checked={settings.BACKUP_INCLUDE_USERDATA === "true"}
        onChange={(on) => setDraft({ ...draft, BACKUP_INCLUDE_USERDATA: on ? "true" : "false" })}
      />
      <Switch
        label={t("backup.media")}
        checked={settings.BACKUP_INCLUDE_MEDIA === "true"}
        onChange={(on) => setDraft({ ...draft, BACKUP_INCLUDE_MEDIA: on ? "true" : "false" })}
      />
      <div className="form-foot">
        <Button
          kind="primary"
          icon="download"
          id="backup-now"
          disabled={working || workspace === null}
          onClick={() =>
            void run(async () => {
              if (await backupNow(desktop.ctx, t, settings, (path) => setDraft((d) => ({ ...d, BACKUP_PATH: path })))) reloadHistory();
            })
          }
        >
          {t("backup.now")}
        </Button>
        <Button icon="restart" id="backup-restore" disabled={working || workspace === null} onClick={() => void run(() => restoreBackup(desktop.ctx, t, confirm))}>
          {t("backup.restore")}
        </Button>
        <div className="topbar-spacer" />
        {changed.length > 0 && (
          <Button
            icon="check"
            id="backup-save"
            onClick={() =>
              void run(async () => {
                if (await saveEnvSettings(desktop.ctx, Object.fromEntries(changed))) {
                  setStored(settings);
                  setDraft({});
                }
              })
            }
          >
            {t("backup.saveFolder")}
          </Button>
        )}
      </div>
      {confirmDialog}
      {settings.BACKUP_PATH && (
        <details className="adv-history" id="backup-history">
          <summary>{t("backup.history")}</summary>
          {history.length === 0 ? (
            <Empty>{t("backup.none")}</Empty>
          ) : (
            <ul>
              {history.map((b) => (
                <li key={b.filename}>
                  <code>{b.filename}</code>
                  <span className="muted">{megabytes(b.size_bytes)} MB</span>
                </li>
              ))}
            </ul>
          )}
        </details>
      )}
    </Card>
  );
}

function RootCard() {
  const desktop = useDesktop();
  const t = useSetupT();
  const [confirm, confirmDialog] = useConfirm();
  const confirmRef = useRef(confirm);
  confirmRef.current = confirm;
  const move = useMemo(() => createRootMove(desktop.ctx, t, (m) => confirmRef.current(m)), [desktop, t]);
  const s = useSyncExternalStore(move.store.subscribe, move.store.get);
  useEffect(() => {
    void move.load();
  }, [move]);
  const pre = s.preflight;
  return (
    <Card title={t("migrate.title")} icon="folder" id="migrate-card">
      {confirmDialog}
      <p className="muted card-intro">{t("migrate.intro")}</p>
      <div className="adv-facts">
        <span className="muted">{t("migrate.current")}</span>
        <code id="migrate-current">{s.info?.currentRoot ?? "…"}</code>
        {s.info?.customRoot && (
          <>
            <span className="muted">{t("migrate.custom")}</span>
            <code>{s.info.customRoot}</code>
          </>
        )}
      </div>
      <div className="adv-row">
        <input id="migrate-target" value={s.target} placeholder={t("migrate.target")} onChange={(e) => move.setTarget(e.target.value)} />
        <Button icon="folder" onClick={() => void move.browse()}>
          {t("migrate.browse")}
        </Button>
        <Button id="migrate-check" disabled={s.working} onClick={() => void move.check()}>
          {t("migrate.check")}
        </Button>
      </div>
      {s.error && <p className="ob-bad" id="migrate-error">{s.error}</p>}
      {pre && (
        <div className="adv-preflight" id="migrate-preflight">
          <div>{t("migrate.sourceSize", { size: pre.sourceSizeMb.toFixed(1) })}</div>
          <div>{t("migrate.free", { free: freeSpaceText(pre.targetFreeMb) })}</div>
          <ul>
            {pre.entries.map((e) => (
              <li key={e.name}>
                <Icon name={e.isDir ? "folder" : "log"} size={14} />
                <span>
                  {e.name}
                  {e.existsAtTarget && ` (${t("migrate.exists")})`}
                </span>
                <span className="muted">{e.sizeMb.toFixed(1)} MB</span>
              </li>
            ))}
          </ul>
          {pre.reason && (
            <p className={pre.canMigrate ? "muted" : "ob-bad"} id="migrate-reason">
              {pre.reason}
            </p>
          )}
        </div>
      )}
      <div className="form-foot">
        <Button kind="primary" id="migrate-start" disabled={!pre?.canMigrate || s.working} onClick={() => void move.move()}>
          {t("migrate.start")}
        </Button>
        {s.info?.customRoot && (
          <Button kind="ghost" disabled={s.working} onClick={() => void move.resetDefault()}>
            {t("migrate.reset")}
          </Button>
        )}
      </div>
    </Card>
  );
}

function DiagnosticsCard() {
  const desktop = useDesktop();
  const t = useSetupT();
  const running = useDesktopState((s) => s.serverRunning);
  const desktopVersion = useDesktopState((s) => s.desktopVersion);
  const workspace = useDesktopState((s) => s.currentWorkspaceId);
  const [info, setInfo] = useState<Record<string, unknown> | null>(null);
  const [working, setWorking] = useState(false);
  const line = (v: unknown) => (v === undefined || v === null ? "—" : String(v));
  return (
    <Card title={t("diag.title")} icon="activity" id="diag-card">
      <div className="form-foot">
        <Button
          kind="primary"
          icon="download"
          id="diag-export"
          disabled={working || workspace === null}
          onClick={async () => {
            setWorking(true);
            try {
              await exportDiagnostics(desktop.ctx, t);
            } finally {
              setWorking(false);
            }
          }}
        >
          {t("diag.export")}
        </Button>
        <Button icon="info" id="diag-load" disabled={!running} onClick={async () => setInfo(await systemInfo(desktop.ctx, 8000))}>
          {t("diag.load")}
        </Button>
        {!running && <span className="muted">{t("diag.needServer")}</span>}
      </div>
      <div className="adv-facts" id="diag-info">
        {info && (
          <>
            <span className="muted">{t("diag.os")}</span>
            <code>{`${line(info.os)} ${line(info.os_release ?? "")}`.trim()}</code>
            <span className="muted">{t("diag.backend")}</span>
            <code>{line(info.version)}</code>
          </>
        )}
        <span className="muted">Desktop</span>
        <code>{desktopVersion ?? "—"}</code>
      </div>
    </Card>
  );
}

function FoldersCard() {
  const desktop = useDesktop();
  const t = useSetupT();
  useDesktopState((s) => s.workspaces);
  useDesktopState((s) => s.currentWorkspaceId);
  const folders = workspaceFolders(desktop.ctx);
  if (!folders) return null;
  const rows: [string, string][] = [
    [t("folders.workspace"), folders.workspace],
    [t("folders.logs"), folders.logs],
    [t("folders.identity"), folders.identity],
  ];
  return (
    <Card title={t("folders.title")} icon="folder" id="folders-card">
      <ul className="adv-folders">
        {rows.map(([label, path]) => (
          <li key={label}>
            <span className="muted">{label}</span>
            <code>{path}</code>
            <Button small kind="ghost" icon="folder" onClick={() => void openFolder(desktop.ctx, path, folders.workspace)}>
              {t("folders.open")}
            </Button>
          </li>
        ))}
      </ul>
    </Card>
  );
}

function ResetCard() {
  const desktop = useDesktop();
  const t = useSetupT();
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState("");
  return (
    <Card title={t("reset.title")} icon="alert" id="reset-card" className="adv-danger">
      <div className="form-foot">
        <span className="muted">{t("reset.intro")}</span>
        <div className="topbar-spacer" />
        <Button
          kind="danger"
          icon="trash"
          id="reset-open"
          onClick={() => {
            setTyped("");
            setOpen(true);
          }}
        >
          {t("reset.button")}
        </Button>
      </div>
      {open && (
        <Dialog
          title={t("reset.dialog")}
          onClose={() => setOpen(false)}
          id="reset-dialog"
          footer={
            <>
              <Button kind="ghost" onClick={() => setOpen(false)}>
                {t("reset.cancel")}
              </Button>
              <Button
                kind="danger"
                id="reset-confirm"
                disabled={!resetConfirmed(typed)}
                onClick={() => {
                  setOpen(false);
                  void factoryReset(desktop.ctx, t, () => {
                    navigate("wizard");
                    window.location.reload();
                  });
                }}
              >
                {t("reset.confirm")}
              </Button>
            </>
          }
        >
          <p>{t("reset.warning")}</p>
          <ul className="adv-reset-list">
            {(["reset.item1", "reset.item2", "reset.item3", "reset.item4"] as const).map((k) => (
              <li key={k}>{t(k)}</li>
            ))}
          </ul>
          <label className="field">
            <span>{t("reset.prompt")}</span>
            <input id="reset-input" value={typed} autoComplete="off" onChange={(e) => setTyped(e.target.value)} />
          </label>
        </Dialog>
      )}
    </Card>
  );
}

export default function AdvancedSettings() {
  const desktop = useDesktop();
  const t = useT();
  const st = useSetupT();
  return (
    <div className="page" id="settings-advanced">
      <h1 className="page-title">{t("nav.config/advanced")}</h1>
      <p className="muted page-intro">{st("adv.intro")}</p>
      {desktop.ctx.platform.desktop ? (
        <div className="adv-grid">
          <BackupCard />
          <RootCard />
          <DiagnosticsCard />
          <FoldersCard />
          <ResetCard />
        </div>
      ) : (
        <p className="muted">{st("adv.desktopOnly")}</p>
      )}
    </div>
  );
}
