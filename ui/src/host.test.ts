import { describe, expect, it } from "vitest";
import { defaultApiBase, detectHost, isLocalPage } from "./host";

const at = (href: string, extra: object = {}) => ({ location: new URL(href) as unknown as Location, ...extra });

describe("host detection", () => {
  it("tells desktop, mobile shell and browser apart", () => {
    expect(detectHost(at("tallowick://localhost/", { __TALLOWICK__: {} }))).toBe("desktop");
    expect(detectHost(at("http://x/", { __TALLOWICK__: {}, __TALLOWICK_MOBILE__: {} }))).toBe("desktop");
    expect(detectHost(at("http://x/", { __TALLOWICK_MOBILE__: {} }))).toBe("mobile");
    expect(detectHost(at("http://x/"))).toBe("browser");
  });

  it("addresses the local server on the desktop and the page's origin in a browser", () => {
    expect(defaultApiBase("desktop", at("tallowick://localhost/"))).toBe("http://127.0.0.1:18900");
    expect(defaultApiBase("browser", at("http://10.0.0.5:18900/web/"))).toBe("http://10.0.0.5:18900");
  });

  it("marks pages served from this machine as local", () => {
    for (const [href, local] of [
      ["http://127.0.0.1:18900/web/", true],
      ["http://localhost/web/", true],
      ["http://[::1]:18900/web/", true],
      ["http://127.0.0.10/web/", false],
      ["https://example.com/web/", false],
    ] as const) {
      expect(isLocalPage(at(href)), href).toBe(local);
    }
  });
});
