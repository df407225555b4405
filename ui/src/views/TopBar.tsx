// The top bar: the workspace switcher with quick creation, the server the
// interface talks to, the web console, refresh, theme and language.
import { useEffect, useRef, useState } from "react";
import { currentWorkspace, runsHere } from "../flows/state";
import { applyTheme, THEME_KEY, themePref, type ThemePref } from "../theme";
import { Button } from "../ui/controls";
import { Icon, type IconName } from "../ui/icons";
import { useDesktop, useDesktopState, useT } from "./context";

const WORKSPACE_ID = /^[A-Za-z0-9_-]{1,64}$/;

function WorkspaceMenu() {
  const desktop = useDesktop();
  const t = useT();
  const workspaces = useDesktopState((s) => s.workspaces);
  const current = useDesktopState(currentWorkspace);
  const busy = useDesktopState((s) => s.busy !== null);
  const [open, setOpen] = useState(false);
  const [id, setId] = useState("");
  const [name, setName] = useState("");
  const box = useRef<HTMLDivElement>(null);

  // A press elsewhere or Escape closes the menu; Escape gives the focus back
  // to its button.
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setOpen(false);
      box.current?.querySelector<HTMLElement>("#workspace-switcher")?.focus();
    };
    window.addEventListener("mousedown", away);
    window.addEventListener("keydown", escape);
    return () => {
      window.removeEventListener("mousedown", away);
      window.removeEventListener("keydown", escape);
    };
  }, [open]);

  const create = async () => {
    if (await desktop.createWorkspace(id.trim(), name.trim() || id.trim())) {
      setId("");
      setName("");
      setOpen(false);
    }
  };

  return (
    <div className="ws-menu" ref={box}>
      <button
        className="ws-button"
        type="button"
        id="workspace-switcher"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        disabled={busy}
      >
        <Icon name="layers" />
        <span className="ws-name">{current ? current.name : t("status.noWorkspace")}</span>
        {current && <span className="ws-id">{current.id}</span>}
        <Icon name="chevronDown" size={14} />
      </button>
      {open && (
        <div className="popover" role="menu">
          {workspaces.map((w) => (
            <button
              key={w.id}
              type="button"
              role="menuitem"
              className={`popover-item${w.id === current?.id ? " is-current" : ""}`}
              data-workspace={w.id}
              onClick={() => {
                setOpen(false);
                if (w.id !== current?.id) void desktop.switchWorkspace(w.id);
              }}
            >
              <span>{w.name}</span>
              <span className="muted">{w.id}</span>
              {w.id === current?.id && <Icon name="check" size={14} />}
            </button>
          ))}
          <form
            className="ws-create"
            onSubmit={(e) => {
              e.preventDefault();
              void create();
            }}
          >
            <div className="ws-create-title">{t("workspace.new")}</div>
            <input
              placeholder={`${t("workspace.id")} (${t("workspace.idHint")})`}
              value={id}
              onChange={(e) => setId(e.target.value)}
              id="workspace-new-id"
            />
            <input placeholder={t("workspace.name")} value={name} onChange={(e) => setName(e.target.value)} id="workspace-new-name" />
            <Button kind="primary" small icon="plus" type="submit" disabled={!WORKSPACE_ID.test(id.trim())} id="workspace-create">
              {t("workspace.create")}
            </Button>
          </form>
        </div>
      )}
    </div>
  );
}

const THEME_ORDER: ThemePref[] = ["system", "light", "dark"];
const THEME_ICON: Record<ThemePref, IconName> = { system: "monitor", light: "sun", dark: "moon" };

export function ThemeButton() {
  const desktop = useDesktop();
  const t = useT();
  const storage = desktop.ctx.platform.storage;
  const [pref, setPref] = useState<ThemePref>(() => themePref(storage));
  const label = { system: t("topbar.themeSystem"), light: t("topbar.themeLight"), dark: t("topbar.themeDark") }[pref];
  return (
    <button
      type="button"
      className="icon-btn"
      title={label}
      aria-label={t("topbar.themeName", { mode: label })}
      id="theme-toggle"
      onClick={() => {
        const next = THEME_ORDER[(THEME_ORDER.indexOf(pref) + 1) % THEME_ORDER.length];
        storage.set(THEME_KEY, next);
        applyTheme(next);
        setPref(next);
      }}
    >
      <Icon name={THEME_ICON[pref]} />
    </button>
  );
}

export function TopBar({ logo, onRemote, startHere }: { logo: string; onRemote: () => void; startHere: boolean }) {
  const desktop = useDesktop();
  const t = useT();
  const mode = useDesktopState((s) => s.mode);
  const apiBase = useDesktopState((s) => s.apiBase);
  const running = useDesktopState(runsHere);
  const known = useDesktopState((s) => s.statusKnown);
  const starting = useDesktopState((s) => s.starting);
  const busy = useDesktopState((s) => s.busy !== null);
  // The local server can be started from here, wherever the user is.
  const offerStart = startHere && desktop.ctx.platform.desktop && mode === "local" && known && (!running || starting);
  const [refreshing, setRefreshing] = useState(false);

  return (
    <header className="topbar">
      <div className="brand">
        <img src={logo} alt="" width={26} height={26} />
        <span>Tallowick</span>
      </div>
      <WorkspaceMenu />
      <div className="topbar-spacer" />
      <button type="button" className={`server-pill${mode === "remote" ? " is-remote" : ""}`} onClick={onRemote} id="remote-open">
        <span className={`dot ${running ? "dot-ok" : "dot-off"}`} />
        {mode === "remote" ? t("remote.remoteMode", { address: apiBase.replace(/^https?:\/\//, "") }) : t("topbar.local")}
      </button>
      {offerStart && (
        <Button kind="primary" small icon="play" onClick={() => void desktop.startService()} disabled={busy || starting} id="topbar-start">
          {starting ? t("service.starting") : t("status.start")}
        </Button>
      )}
      {running && (
        <Button
          kind="ghost"
          small
          icon="external"
          title={t("topbar.webConsole")}
          onClick={() => void desktop.openExternal(`${apiBase}/web`)}
          id="web-console"
        >
          {t("topbar.webConsole")}
        </Button>
      )}
      <button
        type="button"
        className={`icon-btn${refreshing ? " is-spinning" : ""}`}
        title={t("topbar.refresh")}
        aria-label={t("topbar.refresh")}
        id="refresh"
        onClick={async () => {
          setRefreshing(true);
          try {
            await desktop.refresh();
          } finally {
            setRefreshing(false);
          }
        }}
      >
        <Icon name="refresh" />
      </button>
      <ThemeButton />
      <LanguageButton />
    </header>
  );
}

export function LanguageButton() {
  const desktop = useDesktop();
  const t = useT();
  const language = useDesktopState((s) => s.language);
  return (
    <button
      type="button"
      className="icon-btn lang-btn"
      title={t("topbar.language")}
      aria-label={t("topbar.language")}
      // Its name is the other language's own, read in that language.
      lang={language === "zh" ? "en" : "zh-CN"}
      id="language-toggle"
      onClick={() => desktop.setLanguage(language === "zh" ? "en" : "zh")}
    >
      <Icon name="language" />
    </button>
  );
}
