import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { detectHost } from "./host";
import { removeSplash, wireSplash } from "./splash";
import "./styles.css";
import logoUrl from "./logo.png";

const host = detectHost();
wireSplash();
if (host === "desktop") {
  void import("./localFetch").then((m) => m.installLocalFetch());
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App host={host} logo={logoUrl} />
  </StrictMode>,
);
requestAnimationFrame(() => removeSplash());
