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
