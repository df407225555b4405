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
  sizeText,
  openFolder,
  preflightReasonText,
  rootErrorText,
  resetConfirmed,
  restoreBackup,
  saveBackupSettings,
  systemInfo,
  workspaceFolders,
  withBackup,
  type BackupEntry,
  type BackupSettings,
  type Confirm,
} from "../../flows/maintenance";
import { runsHere } from "../../flows/state";
import { Button, Card, ConfirmDialog, Dialog, Empty, Path, Switch, wrapAtSeparators } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { useDesktop, useDesktopState, useT } from "../context";
import { afterReset } from "../hashRoute";
import { useSetupT } from "./setupText";
import "./setup.css";

// A confirmation in the page: the function that asks, and the dialog to
// render. What it confirms cannot be undone, so the focus starts on the
// button that keeps things as they are, and the other one names the action.
function useConfirm(): [Confirm, ReactNode] {
  const t = useSetupT();
  const [asked, setAsked] = useState<{ message: string; action: string } | null>(null);
  const answer = useRef<(yes: boolean) => void>(() => {});
  const confirm: Confirm = (message, action) =>
    new Promise<boolean>((resolve) => {
      answer.current = resolve;
      setAsked({ message, action });
    });
  const close = (yes: boolean) => {
    setAsked(null);
    answer.current(yes);
  };
  const dialog =
    asked === null ? null : (
      <ConfirmDialog
        title={t("confirm.title")}
        message={wrapAtSeparators(asked.message)}
        cancel={t("reset.cancel")}
        action={asked.action}
        id="confirm"
        onAnswer={close}
      />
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
  // Other work of the window under way, such as a backup begun before the
  // page was opened again: the card's own "working" went with the page it
  // was begun on, and a second backup would wait behind the first.
  const waiting = useDesktopState((s) => s.busy !== null);
  const [confirm, confirmDialog] = useConfirm();
  useEffect(() => {
    readEnv(desktop.ctx).then(
      (env) => setStored(backupSettings(env)),
      () => setStored(backupSettings({})),
    );
  }, [desktop, workspace]);
  const settings: BackupSettings = { ...(stored ?? backupSettings({})), ...draft };
  // The backup just made shows in its folder's history, also before the
  // server lists it.
  const [made, setMade] = useState<{ folder: string; entry: BackupEntry } | null>(null);
  const reloadHistory = () => void backupHistory(desktop.ctx).then(setHistory);
  useEffect(() => {
    if (settings.BACKUP_PATH) reloadHistory();
  }, [settings.BACKUP_PATH]);
  const changed = Object.entries(draft).filter(([k, v]) => stored && stored[k as keyof BackupSettings] !== v);
  const shownHistory = made && made.folder === settings.BACKUP_PATH.trim() ? withBackup(history, made.entry) : history;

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
          // Until the settings are read (after a backup under way) the folder
          // set would be taken for none, and a chooser opened.
          disabled={working || waiting || stored === null || workspace === null}
          onClick={() =>
            void run(async () => {
              let folder = settings.BACKUP_PATH.trim();
              const entry = await backupNow(desktop.ctx, t, settings, (path) => {
                folder = path;
                setDraft((d) => ({ ...d, BACKUP_PATH: path }));
              });
              if (entry) {
                setMade({ folder, entry });
                reloadHistory();
              }
            })
          }
        >
          {t("backup.now")}
        </Button>
        <Button
          icon="restart"
          id="backup-restore"
          disabled={working || waiting || workspace === null}
          onClick={() => void run(() => restoreBackup(desktop.ctx, t, confirm))}
        >
          {t("backup.restore")}
        </Button>
        <div className="topbar-spacer" />
        {changed.length > 0 && (
          <Button
            icon="check"
            id="backup-save"
            onClick={() =>
              void run(async () => {
                if (await saveBackupSettings(desktop.ctx, Object.fromEntries(changed))) {
                  setStored(settings);
                  setDraft({});
                  reloadHistory();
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
          {shownHistory.length === 0 ? (
            <Empty>{t("backup.none")}</Empty>
          ) : (
            <ul>
              {shownHistory.map((b) => (
                <li key={b.filename}>
                  <code>{b.filename}</code>
                  <span className="muted">{sizeText(b.size_bytes)}</span>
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
  const move = useMemo(() => createRootMove(desktop.ctx, t, (m, action) => confirmRef.current(m, action)), [desktop, t]);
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
        <Path id="migrate-current" path={s.info?.currentRoot ?? "…"} />
        {s.info?.customRoot && (
          <>
            <span className="muted">{t("migrate.custom")}</span>
            <Path path={s.info.customRoot} />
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
      {s.error && (
        <p className="ob-bad" id="migrate-error" role="alert">
          {rootErrorText(s.error, t)}
        </p>
      )}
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
            <p className={pre.canMigrate ? "muted" : "ob-bad"} id="migrate-reason" role={pre.canMigrate ? "status" : "alert"}>
              {preflightReasonText(pre.reason, t)}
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
  const running = useDesktopState(runsHere);
  const desktopVersion = useDesktopState((s) => s.desktopVersion);
  const workspace = useDesktopState((s) => s.currentWorkspaceId);
  const [answer, setAnswer] = useState<{ json: unknown } | null>(null);
  const info = answer && answer.json && typeof answer.json === "object" ? (answer.json as Record<string, unknown>) : {};
  const [working, setWorking] = useState(false);
  const waiting = useDesktopState((s) => s.busy !== null);
  const line = (v: unknown) => (v === undefined || v === null ? "—" : String(v));
  return (
    <Card title={t("diag.title")} icon="activity" id="diag-card">
      <div className="form-foot">
        <Button
          kind="primary"
          icon="download"
          id="diag-export"
          disabled={working || waiting || workspace === null}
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
        <Button icon="info" id="diag-load" disabled={!running} onClick={async () => setAnswer(await systemInfo(desktop.ctx, 8000))}>
          {t("diag.load")}
        </Button>
        {!running && <span className="muted">{t("diag.needServer")}</span>}
      </div>
      <div className="adv-facts" id="diag-info">
        {answer && (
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
            <Path path={path} />
            <Button small kind="ghost" icon="folder" onClick={() => void openFolder(desktop.ctx, path, folders.workspace)}>
              {t("folders.open")}
            </Button>
          </li>
        ))}
      </ul>
    </Card>
  );
}

// The way back to the first-run wizard, whose failed steps (above all the
// backend's install) have no control of their own in the settings.
function WizardCard() {
  const desktop = useDesktop();
  const t = useSetupT();
  return (
    <Card title={t("rerun.title")} icon="play" id="rerun-card">
      <div className="form-foot">
        <span className="muted">{t("rerun.intro")}</span>
        <div className="topbar-spacer" />
        <Button kind="ghost" icon="play" id="rerun-open" onClick={() => desktop.openWizard()}>
          {t("rerun.button")}
        </Button>
      </div>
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
                  void factoryReset(desktop.ctx, afterReset);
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
          <WizardCard />
          <ResetCard />
        </div>
      ) : (
        <p className="muted">{st("adv.desktopOnly")}</p>
      )}
    </div>
  );
}
