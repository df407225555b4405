import "./renderer";
import { lazy, StrictMode, Suspense } from "react";
import { createRoot } from "react-dom/client";
import { createDesktop } from "./flows/desktop";
import { LANGUAGE_KEY, languageFor } from "./i18n";
import { detectHost } from "./host";
import { browserPlatform } from "./platform";
import { removeSplash, wireSplash } from "./splash";
import { applyTheme, followSystemTheme, themePref } from "./theme";
import { App, startFlows } from "./views/App";
import { DesktopContext } from "./views/context";
import "./styles.css";
// The icon at twice the largest size the pages draw it (96 px): the page
// holds it decoded, a MiB at the icon's own 512 px.
import logoUrl from "./logo.png";

const PetPage = lazy(() => import("./views/lazy/PetPage"));

const host = detectHost();
wireSplash();
// Requests to the local server travel through the program from the first one on.
const fetchReady = host === "desktop" ? import("./localFetch").then((m) => m.installLocalFetch()) : Promise.resolve();

const platform = browserPlatform();
applyTheme(themePref(platform.storage));
followSystemTheme(platform.storage);
const desktop = createDesktop(platform, languageFor(navigator.language, platform.storage.get(LANGUAGE_KEY)), {
  onResumed: () => window.dispatchEvent(new Event("tallowick_app_resumed")),
});
// The page's language follows the one shown, for fonts and assistive tools.
const followLanguage = () => {
  document.documentElement.lang = desktop.store.get().language === "en" ? "en" : "zh-CN";
};
followLanguage();
desktop.store.subscribe(followLanguage);

const root = createRoot(document.getElementById("root")!);
if (window.location.pathname === "/pet") {
  root.render(
    <DesktopContext.Provider value={desktop}>
      <Suspense fallback={null}>
        <PetPage logo={logoUrl} />
      </Suspense>
    </DesktopContext.Provider>,
  );
} else {
  root.render(
    <StrictMode>
      <App desktop={desktop} logo={logoUrl} />
    </StrictMode>,
  );
  void fetchReady.then(() => startFlows(desktop));
}
// The splash goes as soon as the first render has been asked for. Until the
// next animation frame no frame can paint, so nothing shown changes; a splash
// kept until then was still laid out before it went, loading glyphs of
// its text that no frame showed (about 1.5 MiB of the font in the page).
removeSplash();
