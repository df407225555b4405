// The views by address: the status panel, the console's views and the
// settings steps. Views the server was told to hide stay hidden.
import { CONSOLE_ROUTES, SETTINGS_ROUTES, type Route } from "../flows/routes";
import { Icon, type IconName } from "../ui/icons";
import type { MessageKey } from "../i18n";
import { useDesktopState, useT } from "./context";

const ICONS: Record<Exclude<Route, "wizard">, IconName> = {
  status: "activity",
  "config/llm": "cpu",
  "config/im": "message",
  "config/tools": "puzzle",
  "config/agent": "user",
  "config/advanced": "settings",
  chat: "message",
  im: "layers",
  skills: "puzzle",
  mcp: "server",
  scheduler: "clock",
  memory: "layers",
  "token-stats": "chart",
  identity: "user",
  dashboard: "monitor",
  "org-editor": "sitemap",
  "agent-manager": "cpu",
  "agent-store": "store",
  "skill-store": "store",
  docs: "log",
  security: "shield",
};

function Item({ route, current }: { route: Exclude<Route, "wizard">; current: Route | null }) {
  const t = useT();
  return (
    <a
      href={`#/${route}`}
      className={`nav-item${route === current ? " is-current" : ""}`}
      aria-current={route === current ? "page" : undefined}
      data-route={route}
    >
      <Icon name={ICONS[route]} size={15} />
      <span>{t(`nav.${route}` as MessageKey)}</span>
    </a>
  );
}

export function Sidebar({ current }: { current: Route | null }) {
  const t = useT();
  const hidden = useDesktopState((s) => s.disabledViews);
  return (
    <nav className="sidebar">
      <Item route="status" current={current} />
      <div className="nav-section">{t("nav.settings")}</div>
      {SETTINGS_ROUTES.map((r) => (
        <Item key={r} route={r} current={current} />
      ))}
      <div className="nav-section">{t("nav.console")}</div>
      {CONSOLE_ROUTES.filter((r) => !hidden.includes(r)).map((r) => (
        <Item key={r} route={r} current={current} />
      ))}
    </nav>
  );
}
