import { afterEach, describe, expect, it, vi } from "vitest";
import page from "../index.html?raw";

// The entry page's body with its inline scripts run, as the window shows it
// before the bundle has loaded.
function bootSplash(): void {
  const body = /<body>([^]*)<\/body>/.exec(page)![1];
  document.body.innerHTML = body;
  for (const script of [...body.matchAll(/<script>([^]*?)<\/script>/g)]) new Function(script[1])();
}

const shown = () => [".boot-text", "#bootClose", "#bootReload"].map((css) => document.querySelector(css)?.textContent);

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

// The splash shows until the bundle renders, and alone when it never does:
// its words are those of the language the interface will speak.
describe("the start-up splash", () => {
  it.each([
    ["a stored English", "en", "zh-CN", "en"],
    ["a stored Chinese", "zh", "en-US", "zh"],
    ["an English system", null, "en-GB", "en"],
    ["a Chinese system", null, "zh-CN", "zh"],
    ["another system language", null, "de-DE", "zh"],
  ])("speaks the language of %s", (_, stored, system, language) => {
    if (stored) localStorage.setItem("tallowick-language", stored);
    vi.spyOn(navigator, "language", "get").mockReturnValue(system);
    bootSplash();
    expect(shown()).toEqual(
      language === "en"
        ? ["Starting the interface (if it hangs, use “Close” or “Reload” at the bottom right).", "Close", "Reload"]
        : ["正在启动界面（如果卡住，可以点右下角“关闭/刷新”）。", "关闭", "刷新"],
    );
  });
});
