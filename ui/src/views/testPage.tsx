// A page for the view tests: each test renders into a fresh element of the
// document under fake timers, and the helpers act as a person would, letting
// the renderer and the timers settle after each step. The views' effects
// run as the program runs them.
import "../renderer";
import { act } from "preact/test-utils";
import type { ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, vi } from "vitest";

export function testPage() {
  let container: HTMLDivElement;
  let root: Root;

  beforeEach(() => {
    vi.useFakeTimers();
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });

  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    vi.useRealTimers();
  });

  async function settle(ms = 0) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  }

  // The whole document: dialogs may render outside the view's element.
  const $ = (css: string) => document.querySelector<HTMLElement>(css);

  return {
    $,
    settle,
    render(node: ReactNode) {
      act(() => root.render(node));
    },
    async click(css: string) {
      const e = $(css);
      if (!e) throw new Error(`nothing at ${css}`);
      act(() => e.click());
      await settle();
    },
    // A key pressed where the focus is.
    async key(key: string) {
      const at = document.activeElement ?? document.body;
      act(() => {
        at.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
      });
      await settle();
    },
    async type(css: string, value: string) {
      const input = $(css) as HTMLInputElement;
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await settle();
    },
  };
}

// The name a screen reader gives an element by its aria-labelledby or aria-label.
export function accessibleName(e: Element | null): string | null {
  const by = e?.getAttribute("aria-labelledby");
  if (by) return by.split(" ").map((id) => document.getElementById(id)?.textContent ?? "").join(" ");
  return e?.getAttribute("aria-label") ?? null;
}

// A group of radio buttons as the keyboard and a screen reader meet it: its
// name, and each radio's text, whether it is checked and whether Tab reaches it.
export function radioGroup(css: string) {
  const group = document.querySelector(css);
  return {
    name: accessibleName(group),
    radios: [...(group?.querySelectorAll<HTMLElement>("[role=radio]") ?? [])].map((r) => [r.textContent, r.getAttribute("aria-checked"), r.tabIndex === 0]),
  };
}
