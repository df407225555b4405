import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dateTimeOfDay } from "../platform";
import { FakePlatform } from "./fakePlatform";
import { createFrontendLog, formatEntry } from "./frontendLog";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 0, 2, 3, 4, 5, 67));
});
afterEach(() => vi.useRealTimers());

describe("interface log", () => {
  it("formats an entry with a padded level and its data as JSON", () => {
    const time = Date.now();
    expect(formatEntry({ time, level: "info", tag: "svc", message: "started", data: { pid: 1 } }, dateTimeOfDay)).toBe(
      '[03:04:05.067] [INFO ] [svc] started {"pid":1}',
    );
    expect(formatEntry({ time, level: "error", tag: "x", message: "y" }, dateTimeOfDay)).toBe("[03:04:05.067] [ERROR] [x] y");
  });

  it("sends ten lines at once, an error at once, and the rest after 5 s", async () => {
    const platform = new FakePlatform();
    const log = createFrontendLog(platform, () => "");
    log.debug("t", "dropped");
    for (let i = 0; i < 9; i++) log.info("t", `line ${i}`);
    expect(platform.logLines).toEqual([]);
    log.warn("t", "tenth");
    expect(platform.logLines).toHaveLength(10);
    expect(platform.logLines[9]).toMatch(/\[WARN \] \[t\] tenth$/);

    log.info("t", "lonely");
    await vi.advanceTimersByTimeAsync(4999);
    expect(platform.logLines).toHaveLength(10);
    await vi.advanceTimersByTimeAsync(1);
    expect(platform.logLines).toHaveLength(11);

    log.info("t", "before");
    log.error("t", "boom");
    expect(platform.logLines.slice(11)).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10000);
    expect(platform.logLines).toHaveLength(13);
  });

  it.each([
    [true, 500],
    [false, 1000],
  ])("keeps the last entries in a ring (desktop %s: %i)", (desktop, size) => {
    const platform = new FakePlatform();
    platform.desktop = desktop;
    platform.http = () => new Response("{}");
    const log = createFrontendLog(platform, () => "http://server");
    for (let i = 0; i < size + 5; i++) log.info("t", String(i));
    const entries = log.entries();
    expect(entries).toHaveLength(size);
    expect(entries[0].message).toBe("5");
  });

  it("posts to the server outside the desktop", async () => {
    const platform = new FakePlatform();
    platform.desktop = false;
    platform.http = () => new Response("{}");
    const log = createFrontendLog(platform, () => "http://server:18900");
    log.error("t", "boom");
    await vi.advanceTimersByTimeAsync(0);
    expect(platform.requests).toEqual([
      { url: "http://server:18900/api/logs/frontend", method: "POST", body: { lines: [expect.stringContaining("boom")] } },
    ]);
  });
});
