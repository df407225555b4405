// Where the keyboard's focus goes when the control that had it is disabled
// or goes: a keyboard user whose focus falls to the page's body starts again
// at the top of the window with the next Tab.
import { useEffect, useState } from "react";

// What Tab moves the focus to.
export const TABBABLE = ["a[href]", "button:not(:disabled)", "input:not(:disabled)", "select:not(:disabled)", "textarea:not(:disabled)", "[tabindex]"]
  .map((css) => `${css}:not([tabindex='-1'])`)
  .join(", ");

// Every control, whether Tab reaches it or not.
export const CONTROLS = "a[href], button, input, select, textarea, [tabindex]";

// Whether the user's last press was of the mouse rather than of a key. A
// click leaves the focus where it was, and a control that a script focused
// after a click (a dialog's first button) shows the ring of the focus as if
// the keyboard had reached it: neither tells a press of the mouse.
let byMouse = false;
for (const [event, mouse] of [["keydown", false], ["mousedown", true], ["pointerdown", true]] as const) {
  window.addEventListener(event, () => (byMouse = mouse), true);
}

// The control a press acted on when the keyboard pressed it: the one with
// the focus, when it shows the ring of the focus; else null.
export function keyboardPress(): HTMLElement | null {
  const at = document.activeElement;
  return !byMouse && at instanceof HTMLElement && at !== document.body && at.matches(":focus-visible") ? at : null;
}

const usable = (e: Element | null | undefined): e is HTMLElement => e instanceof HTMLElement && e.isConnected && !e.matches(":disabled");

// Whether the focus is nowhere a key acts on: on the page's body, or on a
// control that went or is disabled (the engine drops it there on its own).
export function focusLost(): boolean {
  const at = document.activeElement;
  return at === null || at === document.body || !usable(at);
}

// Gives the focus to the first of `choices` that is in the page, enabled and
// shown (one the engine will not focus is passed over); false if none took it.
export function focusFirst(choices: Iterable<Element | null | undefined>): boolean {
  for (const e of choices) {
    if (!usable(e)) continue;
    if (e === document.activeElement) return true;
    e.focus();
    if (document.activeElement === e) return true;
  }
  return false;
}

// The controls that Tab reaches nearest a place in the page, nearest first:
// within the closest ancestor of `near` (a control at the place or beside
// it) those after the place, then those before it, the nearest first; then
// the same within the next ancestor out. `follows` says whether a control
// comes after the place.
export function* around(near: Element, follows: (e: Element) => boolean): Generator<Element> {
  const seen = new Set<Element>();
  for (let scope = near.parentElement; scope !== null; scope = scope.parentElement) {
    const list = [...scope.querySelectorAll(TABBABLE)].filter((e) => !seen.has(e));
    for (const e of [...list.filter(follows), ...list.filter((e) => !follows(e)).reverse()]) {
      seen.add(e);
      yield e;
    }
  }
}

// Whether `e` comes after `place` in the page.
export const after = (place: Node) => (e: Element) => (place.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;

// Work pressed from the keyboard that takes the focus from the control
// pressed: the control is disabled while the work runs, or goes with it (a
// removed item, a control that no longer applies). Once the work is done
// and shown, the focus goes to the first of the controls that `choices`
// gives (from the control pressed) that is still there and enabled, unless
// the user pressed a key or the mouse meanwhile, or a dialog has it. A press
// of the mouse leaves the focus as it was. Gives the press's handler.
export function useFocusAfterWork() {
  const [done, setDone] = useState<Element[] | null>(null);
  useEffect(() => {
    if (done === null) return;
    setDone(null);
    if (document.querySelector("[aria-modal=true]") === null) focusFirst(done);
  }, [done]);
  return (work: () => unknown, choices: (pressed: HTMLElement) => (Element | null | undefined)[]) => () => {
    const pressed = keyboardPress();
    if (pressed === null) {
      void work();
      return;
    }
    const then = choices(pressed).filter((e): e is Element => e instanceof Element);
    let touched = false;
    const touch = () => {
      touched = true;
    };
    window.addEventListener("keydown", touch, true);
    window.addEventListener("mousedown", touch, true);
    void Promise.resolve(work()).finally(() => {
      window.removeEventListener("keydown", touch, true);
      window.removeEventListener("mousedown", touch, true);
      if (!touched) setDone(then);
    });
  };
}

// A press that leaves the screen it is on (the first-run wizard for the main
// window) carries the focus along when it came from the keyboard: the next
// screen gives it to its start (`takeCarriedFocus`). A press of the mouse
// leaves the focus as it was.
let carried = false;

export const carryFocus = (press: () => unknown) => () => {
  carried = keyboardPress() !== null;
  void press();
};

// Called as the screen that follows shows: `start` takes the focus if a
// press from the keyboard carried it here and nothing else has it.
export function takeCarriedFocus(start: HTMLElement | null) {
  if (carried && focusLost()) start?.focus();
  carried = false;
}
