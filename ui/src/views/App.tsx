// The interface's frame: the first view, the top bar, the view by address,
// and what shows over them.
import { lazy, Suspense, useEffect, useRef, useState } from "react";
import type { Desktop } from "../flows/desktop";
import { CONSOLE_ROUTES, navigationTarget, type Route } from "../flows/routes";
import { APP_READY_EVENT } from "../splash";
import { takeCarriedFocus } from "../ui/focus";
import { DesktopContext, useDesktop, useDesktopState, useT } from "./context";
import { afterReset, navigate, useRoute } from "./hashRoute";
import { ConflictDialog, Notices, RemoteDialog, RestartOverlay } from "./Overlays";
import { SignInPage } from "./SignInPage";
import { Sidebar } from "./Sidebar";
import { StatusPanel } from "./StatusPanel";
import { TopBar } from "./TopBar";

// Views a user opens now and then load on demand.
const WebConsoleView = lazy(() => import("./lazy/WebConsoleView"));
const LlmSettings = lazy(() => import("./lazy/LlmSettings"));
const ImSettings = lazy(() => import("./lazy/ImSettings"));
const AgentSettings = lazy(() => import("./lazy/AgentSettings"));
const ToolsSettings = lazy(() => import("./lazy/ToolsSettings"));
const AdvancedSettings = lazy(() => import("./lazy/AdvancedSettings"));
const Wizard = lazy(() => import("./lazy/Wizard"));

function View({ route }: { route: Route }) {
  switch (route) {
    case "status":
      return <StatusPanel />;
    case "config/llm":
      return <LlmSettings />;
    case "config/im":
      return <ImSettings />;
    case "config/agent":
      return <AgentSettings />;
    case "config/tools":
      return <ToolsSettings />;
    case "config/advanced":
      return <AdvancedSettings />;
    case "wizard":
      return null;
    default:
      return <WebConsoleView route={route} />;
  }
}

function Loading() {
  const t = useT();
  return (
    <div className="loading" id="loading">
      <span className="spinner spinner-large" />
      <span>{t("app.loading")}</span>
    </div>
  );
}

function Main({ logo }: { logo: string }) {
  const route = useRoute();
  const [remoteOpen, setRemoteOpen] = useState(false);
  const shown: Route = route && route !== "wizard" ? route : "status";
  return (
    <div className="shell">
      {/* The status panel has start buttons of its own. */}
      <TopBar logo={logo} onRemote={() => setRemoteOpen(true)} startHere={shown !== "status"} />
      <div className="body">
        <Sidebar current={shown} />
        <main className="content">
          <Suspense fallback={<Loading />}>
            <View route={shown} />
          </Suspense>
        </main>
      </div>
      <ConflictDialog />
      {remoteOpen && <RemoteDialog onClose={() => setRemoteOpen(false)} />}
    </div>
  );
}

function Screens({ logo }: { logo: string }) {
  const desktop = useDesktop();
  const screen = useDesktopState((s) => s.screen);
  const apiBase = useDesktopState((s) => s.apiBase);
  const signingIn = useDesktopState((s) => s.signIn !== null);

  useEffect(() => {
    window.dispatchEvent(new Event(APP_READY_EVENT));
  }, []);

  // The wizard left from the keyboard gives the focus to the main window's
  // start, its heading, rather than leave it nowhere with the wizard gone.
  const screenShown = useRef(screen);
  useEffect(() => {
    if (screenShown.current === "wizard" && screen === "main") takeCarriedFocus(document.querySelector<HTMLElement>("#status-panel .page-title"));
    screenShown.current = screen;
  }, [screen]);

  // Ctrl+Shift+O opens the wizard; a navigation message from the page or the
  // server sets the view.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.shiftKey && e.key.toLowerCase() === "o") {
        e.preventDefault();
        desktop.openWizard();
      }
    };
    const onMessage = (e: MessageEvent) => {
      let api = "";
      try {
        api = new URL(apiBase).origin;
      } catch {
        /* no server origin */
      }
      const hash = navigationTarget(e.data, e.origin, [window.location.origin, api]);
      if (hash !== null) window.location.hash = hash;
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("message", onMessage);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("message", onMessage);
    };
  }, [desktop, apiBase]);

  return (
    <div className="frame">
      <div className="frame-screen">
        {screen === "loading" && <Loading />}
        {screen === "wizard" && (
          <Suspense fallback={<Loading />}>
            <Wizard logo={logo} />
          </Suspense>
        )}
        {screen === "main" && <Main logo={logo} />}
      </div>
      <Notices />
      {signingIn && <SignInPage logo={logo} />}
      <RestartOverlay />
    </div>
  );
}

export function App({ desktop, logo }: { desktop: Desktop; logo: string }) {
  return (
    <DesktopContext.Provider value={desktop}>
      <Screens logo={logo} />
    </DesktopContext.Provider>
  );
}

// Starts the flows once for the page's life (not per render).
export function startFlows(desktop: Desktop): void {
  const platform = desktop.ctx.platform;
  const showStatus = () => {
    desktop.store.set({ screen: "main" });
    navigate("status");
  };
  document.addEventListener("visibilitychange", () => desktop.heartbeat.setVisible(document.visibilityState === "visible"));
  if (platform.desktop) {
    void desktop.start(showStatus, afterReset);
  } else {
    // A browser or the mobile shell: the server is the page's own.
    desktop.store.set({ screen: "main", statusKnown: true });
    if (!window.location.hash) navigate(CONSOLE_ROUTES[0]);
  }
}
