// The status panel: the server, its processes, the switches, the workspace,
// endpoints, channels, skills and the server's log.
import { useEffect, useRef, useState } from "react";
import type { Route } from "../flows/routes";
import { CHANNELS } from "../flows/channels";
import { bridgeMessage, errorText } from "../flows/errors";
import { notify } from "../flows/notices";
import { installSkill, skillsEditable, uninstallSkill } from "../flows/status";
import { currentWorkspace, otherServerWorkspace, runsHere, type ChannelState, type DesktopState } from "../flows/state";
import { UPGRADE_COMMAND } from "../flows/versions";
import { copyText } from "../ui/clipboard";
import { Badge, Button, Card, ConfirmDialog, Empty, Path, Switch, type Tone } from "../ui/controls";
import { useFocusAfterWork } from "../ui/focus";
import { Icon } from "../ui/icons";
import { useDesktop, useDesktopState, useFocusAfterServiceWork, useT } from "./context";
import { navigate } from "./hashRoute";
import { ServerLog } from "./ServerLog";

function badgeOf(s: DesktopState, t: ReturnType<typeof useT>): { tone: Tone; text: string } {
  if (s.busy) return { tone: "info", text: s.busy };
  if (!s.statusKnown) return { tone: "info", text: t("service.starting") };
  if (s.heartbeat === "degraded") return { tone: "warn", text: t("status.badgeDegraded") };
  if (runsHere(s)) return { tone: "ok", text: t("status.badgeRunning") };
  return { tone: "muted", text: t("status.badgeStopped") };
}

function CopyLine({ text }: { text: string }) {
  const t = useT();
  const [done, setDone] = useState(false);
  return (
    <div className="copy-line">
      <code>{text}</code>
      <Button
        small
        kind="ghost"
        icon={done ? "check" : "copy"}
        onClick={async () => {
          await copyText(text);
          setDone(true);
          setTimeout(() => setDone(false), 1500);
        }}
      >
        {done ? t("status.copied") : t("status.copy")}
      </Button>
    </div>
  );
}

function VersionBanner() {
  const t = useT();
  const mismatch = useDesktopState((s) => s.mismatch);
  const [copied, setCopied] = useState(false);
  if (!mismatch) return null;
  return (
    <div className="banner banner-warn" id="version-banner">
      <Icon name="alert" />
      <div className="banner-text">
        <strong>{t("version.mismatchTitle")}</strong>
        <span>{t("version.mismatch", mismatch)}</span>
      </div>
      <Button
        small
        icon={copied ? "check" : "copy"}
        onClick={async () => {
          await copyText(UPGRADE_COMMAND);
          setCopied(true);
        }}
      >
        {t("version.copyUpgrade")}
      </Button>
    </div>
  );
}

function UpdateNotice() {
  const desktop = useDesktop();
  const t = useT();
  const update = useDesktopState((s) => s.update);
  if (!update) return null;
  const working = update.phase === "downloading" || update.phase === "installing";
  return (
    <div className={`banner ${update.phase === "failed" ? "banner-bad" : "banner-info"}`} id="update-notice">
      <Icon name={update.phase === "failed" ? "alert" : "download"} />
      <div className="banner-text">
        <strong>
          {update.phase === "ready" ? t("update.ready") : update.phase === "failed" ? t("update.failed") : t("update.found")}
        </strong>
        <span>
          {update.phase === "downloading"
            ? t("update.downloading", { percent: update.percent })
            : update.phase === "installing"
              ? t("update.installing")
              : update.phase === "failed"
                ? update.error
                : t("update.detail", { latest: update.version, current: update.current })}
        </span>
        {working && (
          <div className="progress">
            <div className="progress-fill" style={{ width: `${update.percent}%` }} />
          </div>
        )}
      </div>
      {update.phase === "available" && (
        <>
          <Button small kind="primary" onClick={() => void desktop.installUpdate()} id="update-now">
            {t("update.now")}
          </Button>
          <Button small kind="ghost" onClick={desktop.dismissUpdate} id="update-later">
            {t("update.later")}
          </Button>
        </>
      )}
      {update.phase === "ready" && (
        <Button small kind="primary" icon="restart" onClick={() => void desktop.relaunch()} id="update-relaunch">
          {t("update.relaunch")}
        </Button>
      )}
      {update.phase === "failed" && (
        <Button small kind="primary" onClick={() => void desktop.installUpdate()} id="update-retry">
          {t("update.retry")}
        </Button>
      )}
    </div>
  );
}

// The card's button that applies once the server's work is done.
const SERVICE_ACTION = "#service-card .card-actions button:not(:disabled)";

function ServiceCard({ press }: { press: ReturnType<typeof useFocusAfterServiceWork> }) {
  const desktop = useDesktop();
  const t = useT();
  const s = useDesktopState((x) => x);
  const badge = badgeOf(s, t);
  const disabled = s.busy !== null || s.starting;
  const windows = s.platformInfo?.os === "windows";
  const pid = s.service?.pid ?? null;
  const here = runsHere(s);
  return (
    <Card
      title={t("status.service")}
      icon="server"
      id="service-card"
      actions={
        <>
          <Button small kind="primary" icon="play" onClick={press(desktop.startService, SERVICE_ACTION)} disabled={disabled || here} id="service-start">
            {t("status.start")}
          </Button>
          <Button small icon="stop" onClick={press(desktop.stopService, SERVICE_ACTION)} disabled={disabled || !here} id="service-stop">
            {t("status.stop")}
          </Button>
          <Button small icon="restart" onClick={press(desktop.restartService, SERVICE_ACTION)} disabled={disabled || !here} id="service-restart">
            {t("status.restart")}
          </Button>
        </>
      }
    >
      <div className="service-row">
        <Badge tone={badge.tone} id="service-badge">
          {badge.text}
        </Badge>
        {pid !== null && here && (
          <span className="pid" id="service-pid">
            {t("status.pid", { pid })}
          </span>
        )}
      </div>
      <dl className="facts">
        <div>
          <dt>{t("status.backendVersion")}</dt>
          <dd>{s.backendVersion || t("status.unknown")}</dd>
        </div>
        <div>
          <dt>{t("status.desktopVersion")}</dt>
          <dd>{s.desktopVersion || t("status.unknown")}</dd>
        </div>
      </dl>
      {s.processes.length > 1 && (
        <div className="alert alert-warn" id="multi-process">
          <div>
            <strong>{t("status.multiProcess", { n: s.processes.length })}</strong>
            <div className="muted">PID: {s.processes.map((p) => p.pid).join(", ")}</div>
          </div>
          <Button kind="danger" small onClick={() => void desktop.stopAllProcesses()} disabled={disabled} id="stop-all">
            {t("status.stopAll")}
          </Button>
        </div>
      )}
      {s.heartbeat === "degraded" && (
        <div className="alert alert-warn" id="degraded-hint">
          <Icon name="alert" />
          <span>{t("status.degradedHint")}</span>
        </div>
      )}
      {s.heartbeat === "dead" && s.statusKnown && !s.serverRunning && (
        <div className="alert alert-muted" id="dead-hint">
          <span>{t("status.deadHint")}</span>
          <CopyLine text={windows ? "tasklist | findstr python" : "pgrep -af tallowick"} />
          <CopyLine text={windows ? "taskkill /F /PID <PID>" : "kill -9 <PID>"} />
        </div>
      )}
    </Card>
  );
}

function SettingsCard() {
  const desktop = useDesktop();
  const t = useT();
  const autoUpdate = useDesktopState((s) => s.autoUpdate);
  const autostart = useDesktopState((s) => s.autostart);
  const ws = useDesktopState(currentWorkspace);
  return (
    <Card title={t("status.workspace")} icon="layers" id="workspace-card">
      {ws ? (
        <div className="ws-row">
          <div className="ws-row-text">
            <strong>{ws.name}</strong>
            <span className="muted">{ws.id}</span>
            <Path path={ws.path} muted />
          </div>
          <Button small icon="folder" onClick={() => void desktop.openFolder(ws.path)} id="open-workspace">
            {t("status.openFolder")}
          </Button>
        </div>
      ) : (
        <Empty>{t("status.noWorkspace")}</Empty>
      )}
      <div className="switches">
        <Switch
          id="switch-auto-update"
          label={t("status.autoUpdate")}
          hint={t("status.autoUpdateHint")}
          checked={autoUpdate}
          onChange={(on) => void desktop.setAutoUpdate(on)}
        />
        <Switch
          id="switch-launch-at-login"
          label={t("status.launchAtLogin")}
          hint={t("status.launchAtLoginHint")}
          checked={autostart}
          onChange={(on) => void desktop.setLaunchAtLogin(on)}
        />
      </div>
    </Card>
  );
}

function EmptyWithLink({ text, action, route }: { text: string; action: string; route: Route }) {
  return (
    <div className="empty-block">
      <Empty>{text}</Empty>
      <Button small icon="plus" onClick={() => navigate(route)}>
        {action}
      </Button>
    </div>
  );
}

// A loopback answer takes well under a millisecond: "0 ms" would read as none.
function latencyText(ms: number): string {
  return ms < 1 ? "<1 ms" : `${Math.round(ms)} ms`;
}

function EndpointsCard() {
  const desktop = useDesktop();
  const t = useT();
  const config = useDesktopState((s) => s.endpoints);
  const endpoints = config?.endpoints ?? [];
  const keys = useDesktopState((s) => s.keyPresent);
  const health = useDesktopState((s) => s.endpointHealth);
  return (
    <Card
      title={t("endpoints.title")}
      icon="cpu"
      id="endpoints-card"
      actions={
        endpoints.length > 0 && (
          <Button small kind="ghost" icon="activity" onClick={() => void desktop.checkEndpoints()} id="endpoints-check-all">
            {t("endpoints.checkAll")}
          </Button>
        )
      }
    >
      {endpoints.length === 0 ? (
        <EmptyWithLink text={t("endpoints.empty")} action={t("endpoints.configure")} route="config/llm" />
      ) : (
        <ul className="list">
          {endpoints.map((e) => {
            const h = health[e.name];
            return (
              <li key={e.name} className="list-row">
                <div className="list-main">
                  <strong title={e.name}>{e.name}</strong>
                  <span className="muted">{[e.provider, e.model].filter(Boolean).join(" · ")}</span>
                  <div className="chips">
                    <span className={`chip ${keys[e.name] ? "chip-ok" : "chip-warn"}`}>
                      <Icon name="key" size={12} />
                      {keys[e.name] ? t("endpoints.keySet") : t("endpoints.keyMissing")}
                    </span>
                    {h && (
                      <span
                        className={`chip ${h.status === "healthy" ? "chip-ok" : h.status === "checking" ? "" : "chip-bad"}`}
                        title={h.error ?? undefined}
                      >
                        {h.status === "checking"
                          ? t("endpoints.checking")
                          : h.status === "healthy"
                            ? `${t("endpoints.healthy")}${h.latencyMs != null ? ` · ${latencyText(h.latencyMs)}` : ""}`
                            : t("endpoints.unhealthy")}
                      </span>
                    )}
                  </div>
                </div>
                <Button small kind="ghost" onClick={() => void desktop.checkEndpoints(e.name)}>
                  {t("endpoints.check")}
                </Button>
              </li>
            );
          })}
        </ul>
      )}
    </Card>
  );
}

function channelBadge(c: ChannelState, t: ReturnType<typeof useT>): { tone: Tone; text: string } {
  if (!c.enabled) return { tone: "muted", text: t("channels.disabled") };
  if (c.status === "offline") return { tone: "muted", text: t("channels.offline") };
  return { tone: "ok", text: t("channels.online") };
}

function ChannelsCard() {
  const t = useT();
  const language = useDesktopState((s) => s.language);
  const all = useDesktopState((s) => s.channels);
  const channels = all.filter((c) => c.configured);
  return (
    <Card title={t("channels.title")} icon="message" id="channels-card">
      {channels.length === 0 ? (
        <EmptyWithLink text={t("channels.empty")} action={t("channels.configure")} route="config/im" />
      ) : (
        <ul className="list">
          {channels.map((c) => {
            const badge = channelBadge(c, t);
            return (
              <li key={c.id} className="list-row" data-channel={c.id}>
                <strong className="list-main">{CHANNELS.find((d) => d.id === c.id)?.name[language] ?? c.name}</strong>
                <Badge tone={badge.tone}>{badge.text}</Badge>
              </li>
            );
          })}
        </ul>
      )}
    </Card>
  );
}

// What the skills card is doing: nothing, installing, removing a skill, or
// what the last install or removal failed with.
type SkillsWork = { busy: "install" | "remove" } | { error: string } | null;

function SkillsCard() {
  const desktop = useDesktop();
  const t = useT();
  const skills = useDesktopState((s) => s.skills);
  const editable = useDesktopState(skillsEditable);
  const [url, setUrl] = useState("");
  const [work, setWork] = useState<SkillsWork>(null);
  const [asked, setAsked] = useState<string | null>(null);
  // An install or removal outlives the card when another view opens
  // meanwhile; its failure is then a notice, as nothing else would say it.
  const shown = useRef(true);
  useEffect(
    () => () => {
      shown.current = false;
    },
    [],
  );
  const failed = (error: (tt: typeof t) => string) => {
    if (shown.current) setWork({ error: error(t) });
    else notify(desktop.ctx, "error", error);
  };
  const desktopHere = desktop.ctx.platform.desktop;
  const busy = work !== null && "busy" in work;
  const off = editable !== "ok" || busy;
  const install = async () => {
    const target = url.trim();
    if (!target) return;
    setWork({ busy: "install" });
    try {
      const name = await installSkill(desktop.ctx, target);
      setWork(null);
      setUrl("");
      notify(desktop.ctx, "success", (tt) => tt("skills.installed", { name }));
    } catch (e) {
      failed((tt) => tt("skills.installFailed", { error: bridgeMessage(errorText(e)) }));
    }
  };
  const remove = async (name: string) => {
    setAsked(null);
    setWork({ busy: "remove" });
    try {
      await uninstallSkill(desktop.ctx, name);
      setWork(null);
      notify(desktop.ctx, "success", (tt) => tt("skills.removed", { name }));
    } catch (e) {
      failed((tt) => tt("skills.removeFailed", { error: bridgeMessage(errorText(e)) }));
    }
  };
  // From the keyboard, the focus stays in the card: after an install on the
  // control pressed, else (the field emptied) on the field; after a removal
  // on the skill's "删除" when it failed, else on the next skill's, else on
  // the one before's, else on the field.
  const press = useFocusAfterWork();
  const field = () => document.getElementById("skill-url");
  const removeAsked = (name: string) =>
    press(
      () => remove(name),
      () => {
        const rows = [...document.querySelectorAll("#skills-card [data-skill]")];
        const at = rows.findIndex((row) => row.getAttribute("data-skill") === name);
        const button = (i: number) => (at < 0 ? null : rows[i]?.querySelector("button"));
        return [button(at), button(at + 1), button(at - 1), field()];
      },
    )();
  return (
    <Card title={t("skills.title")} icon="puzzle" id="skills-card">
      {skills.length === 0 ? (
        <Empty>{t("skills.empty")}</Empty>
      ) : (
        <ul className="list">
          {skills.map((k) => (
            <li key={k.name} className="list-row" data-skill={k.name}>
              <div className="list-main">
                <strong title={k.name}>{k.name}</strong>
                {k.description && (
                  <span className="muted" title={k.description}>
                    {k.description}
                  </span>
                )}
              </div>
              {desktopHere && (
                <Button small kind="ghost" icon="trash" disabled={off} onClick={() => setAsked(k.name)}>
                  {t("skills.remove")}
                </Button>
              )}
            </li>
          ))}
        </ul>
      )}
      {desktopHere && (
        <form
          className="skill-install"
          onSubmit={(e) => {
            e.preventDefault();
            press(install, (pressed) => [pressed, field()])();
          }}
        >
          <label className="skill-install-field">
            <span>{t("skills.url")}</span>
            <input id="skill-url" type="url" value={url} placeholder="https://" disabled={off} onInput={(e) => setUrl(e.currentTarget.value)} />
          </label>
          <div className="skill-install-foot">
            {editable !== "ok" ? (
              <span className="muted skill-hint">{t(editable === "remote" ? "skills.remote" : "skills.needWorkspace")}</span>
            ) : busy ? (
              <span className="muted skill-hint" id="skill-progress">
                <span className="spinner" />
                {t(work.busy === "install" ? "skills.installing" : "skills.removing")}
              </span>
            ) : work !== null ? (
              <span className="skill-error" id="skill-error" role="alert">
                {work.error}
              </span>
            ) : (
              <span />
            )}
            <Button type="submit" small kind="primary" icon="download" disabled={off || !url.trim()} id="skill-install">
              {t("skills.install")}
            </Button>
          </div>
        </form>
      )}
      {asked !== null && (
        <ConfirmDialog
          title={t("skills.removeTitle")}
          message={t("skills.removeConfirm", { name: asked })}
          cancel={t("skills.cancel")}
          action={t("skills.remove")}
          actionIcon="trash"
          id="skill-remove"
          onAnswer={(yes) => (yes ? removeAsked(asked) : setAsked(null))}
        />
      )}
    </Card>
  );
}

export function StatusPanel() {
  const desktop = useDesktop();
  const t = useT();
  const known = useDesktopState((s) => s.statusKnown);
  const running = useDesktopState(runsHere);
  const other = useDesktopState(otherServerWorkspace);
  const starting = useDesktopState((s) => s.starting);
  const busy = useDesktopState((s) => s.busy !== null);
  const press = useFocusAfterServiceWork();
  return (
    <div className="page" id="status-panel">
      <h1 className="page-title" tabIndex={-1}>
        {t("status.title")}
      </h1>
      <VersionBanner />
      <UpdateNotice />
      {starting && (
        <div className="banner banner-info" id="start-progress">
          <span className="spinner" />
          <div className="banner-text">
            <strong>{t("service.starting")}</strong>
            <span>{t("status.startingProgress")}</span>
          </div>
        </div>
      )}
      {known && !running && !starting && (
        <div className="banner banner-warn" id="not-started">
          <Icon name="power" />
          <div className="banner-text">
            <strong>{t("status.notStarted")}</strong>
            <span>{other !== null ? t("status.otherWorkspace", { id: other }) : t("status.notStartedHint")}</span>
          </div>
          <Button kind="primary" icon="play" onClick={press(desktop.startService, SERVICE_ACTION)} disabled={busy}>
            {t("status.start")}
          </Button>
        </div>
      )}
      <div className="grid-2">
        <ServiceCard press={press} />
        <SettingsCard />
      </div>
      <div className="grid-3">
        <EndpointsCard />
        <ChannelsCard />
        <SkillsCard />
      </div>
      {running && <ServerLog />}
    </div>
  );
}
