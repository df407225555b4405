import { describe, expect, it } from "vitest";
import styles from "./styles.css?raw";

// The colours of a theme's block, by variable name.
function themeColours(selector: string): Record<string, string> {
  const start = styles.indexOf(`${selector} {`);
  const block = styles.slice(start, styles.indexOf("}", start));
  return Object.fromEntries([...block.matchAll(/(--[\w-]+):\s*(#[0-9a-f]{6})/gi)].map((m) => [m[1], m[2]]));
}

function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe("a field's placeholder", () => {
  // The engine's own grey is as bright as typed text on a dark card: an
  // example such as "gpt-4o-mini" read as a value already filled in.
  const rule = /::placeholder\s*{[^}]*color:\s*var\((--[\w-]+)\)/.exec(styles);

  it.each([
    ["light", ":root"],
    ["dark", '[data-theme="dark"]'],
  ])("is readable and told apart from typed text in the %s theme", (_, selector) => {
    expect(rule, "a placeholder colour of the themes").not.toBeNull();
    const colours = { ...themeColours(":root"), ...themeColours(selector) };
    const placeholder = colours[rule![1]];
    expect(contrast(placeholder, colours["--card"])).toBeGreaterThanOrEqual(2.5);
    expect(contrast(placeholder, colours["--fg"])).toBeGreaterThanOrEqual(3);
  });
});
