// The top bar: the workspace switcher with quick creation, the server the
// interface talks to, the web console, refresh, theme and language.
import { useEffect, useRef, useState } from "react";
import { currentWorkspace, runsHere } from "../flows/state";
import { applyTheme, THEME_KEY, themePref, type ThemePref } from "../theme";
import { Button } from "../ui/controls";
import { Icon, type IconName } from "../ui/icons";
import { useDesktop, useDesktopState, useFocusAfterServiceWork, useT } from "./context";

const WORKSPACE_ID = /^[A-Za-z0-9_-]{1,64}$/;

// The workspace menu works as a menu button does: Enter, Space or ArrowDown
// on its button opens it with the focus on the current workspace (the first
// without one), ArrowUp on the last; ArrowUp and ArrowDown go round the
// workspaces, Home and End go to the first and the last. Tab goes on to the
// quick creation below them, and a focus that leaves the menu closes it.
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
  const menu = useRef<HTMLDivElement>(null);
  // The workspace that Tab reaches in the menu: the one that had the focus last.
  const [active, setActive] = useState<string | null>(null);
  // Where the focus goes once the menu is drawn, when a key opened it.
  const focusOnOpen = useRef<"current" | "last" | null>(null);
  // Enter or Space on the button, whose click follows.
  const keyOnButton = useRef(false);

  const items = () => [...(menu.current?.querySelectorAll<HTMLElement>("[role=menuitemradio]") ?? [])];
  const focusItem = (to: "current" | "first" | "last" | number) => {
    const list = items();
    if (list.length === 0) return;
    const at = Math.max(list.findIndex((e) => e.dataset.workspace === current?.id), 0);
    const index = typeof to === "number" ? (to + list.length) % list.length : { first: 0, last: list.length - 1, current: at }[to];
    list[index].focus();
  };
  const button = () => box.current?.querySelector<HTMLElement>("#workspace-switcher");
  const show = (focus: "current" | "last" | null) => {
    if (open) {
      if (focus) focusItem(focus);
      return;
    }
    focusOnOpen.current = focus;
    setActive(null);
    setOpen(true);
  };

  // The button is disabled while a switch runs, which takes the focus from
  // it: it is given back once the switch has ended, unless the user has moved
  // it on meanwhile.
  const [refocus, setRefocus] = useState(false);
  useEffect(() => {
    if (!refocus || busy) return;
    setRefocus(false);
    const at = document.activeElement;
    if (at === null || at === document.body) button()?.focus();
  }, [refocus, busy]);

  useEffect(() => {
    if (!open || !focusOnOpen.current) return;
    focusItem(focusOnOpen.current);
    focusOnOpen.current = null;
  }, [open]);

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
      button()?.focus();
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

  const onMenuKey = (e: { key: string; preventDefault(): void }) => {
    const at = items().indexOf(document.activeElement as HTMLElement);
    const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: "first", End: "last" }[e.key] as number | "first" | "last" | undefined;
    if (to === undefined) return;
    e.preventDefault();
    focusItem(at < 0 && typeof to === "number" ? "current" : to);
  };
  const tabStop = active ?? current?.id ?? workspaces[0]?.id;

  return (
    <div
      className="ws-menu"
      ref={box}
      onBlur={(e) => {
        // Tab or Shift+Tab out of the menu; a press on the menu's own text
        // moves the focus nowhere.
        const to = e.relatedTarget;
        if (to instanceof Node && !box.current?.contains(to)) setOpen(false);
      }}
    >
      <button
        className="ws-button"
        type="button"
        id="workspace-switcher"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? "workspace-menu" : undefined}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            show(e.key === "ArrowDown" ? "current" : "last");
          } else {
            keyOnButton.current = e.key === "Enter" || e.key === " ";
          }
        }}
        onClick={() => {
          const byKey = keyOnButton.current;
          keyOnButton.current = false;
          if (open) setOpen(false);
          else show(byKey ? "current" : null);
        }}
        disabled={busy}
      >
        <Icon name="layers" />
        <span className="ws-name">{current ? current.name : t("status.noWorkspace")}</span>
        {current && <span className="ws-id">{current.id}</span>}
        <Icon name="chevronDown" size={14} />
      </button>
      {open && (
        <div className="popover">
          <div role="menu" id="workspace-menu" aria-label={t("workspace.menu")} ref={menu} onKeyDown={onMenuKey}>
            {workspaces.map((w) => (
              <button
                key={w.id}
                type="button"
                role="menuitemradio"
                aria-checked={w.id === current?.id}
                tabIndex={w.id === tabStop ? 0 : -1}
                className={`popover-item${w.id === current?.id ? " is-current" : ""}`}
                data-workspace={w.id}
                onFocus={() => setActive(w.id)}
                onClick={() => {
                  setOpen(false);
                  button()?.focus();
                  if (w.id !== current?.id) void desktop.switchWorkspace(w.id).finally(() => setRefocus(true));
                }}
              >
                <span>{w.name}</span>
                <span className="muted">{w.id}</span>
                {w.id === current?.id && <Icon name="check" size={14} />}
              </button>
            ))}
          </div>
          <form
            className="ws-create"
            aria-labelledby="workspace-new-title"
            onSubmit={(e) => {
              e.preventDefault();
              void create();
            }}
          >
            <div className="ws-create-title" id="workspace-new-title">
              {t("workspace.new")}
            </div>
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
  const press = useFocusAfterServiceWork();

  return (
    <header className="topbar">
      <div className="brand">
        <img src={logo} alt="" width={26} height={26} />
        <span>Tallowick</span>
      </div>
      <WorkspaceMenu />
      <div className="topbar-spacer" />
      <button type="button" className={`server-pill${mode === "remote" ? " is-remote" : ""}`} onClick={onRemote} id="remote-open">
        <span className={`dot ${running ? "dot-ok" : "dot-off"}`} role="img" aria-label={t(running ? "status.badgeRunning" : "status.badgeStopped")} />
        {mode === "remote" ? t("remote.remoteMode", { address: apiBase.replace(/^https?:\/\//, "") }) : t("topbar.local")}
      </button>
      {offerStart && (
        <Button kind="primary" small icon="play" onClick={press(desktop.startService, "#web-console")} disabled={busy || starting} id="topbar-start">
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
