// The start-up splash of the entry page: removed by the first of the first
// animation frame after the first render, the app-ready event, or 8 s.
export const APP_READY_EVENT = "tallowick_app_ready";

export function removeSplash(doc: Document = document): void {
  doc.getElementById("boot")?.remove();
}

export function wireSplash(w: Window = window): void {
  const doc = w.document;
  doc.getElementById("bootClose")?.addEventListener("click", () => removeSplash(doc));
  doc.getElementById("bootReload")?.addEventListener("click", () => w.location.reload());
  w.addEventListener(APP_READY_EVENT, () => removeSplash(doc), { once: true });
  w.setTimeout(() => removeSplash(doc), 8000);
}
