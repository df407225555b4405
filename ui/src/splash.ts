// The start-up splash of the entry page: removed as soon as the bundle has
// asked for its first render (before the next frame paints), else by the
// app-ready event or after 8 s.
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
