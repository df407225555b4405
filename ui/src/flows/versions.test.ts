import { describe, expect, it } from "vitest";
import { versionMismatch } from "./versions";

describe("version comparison", () => {
  it.each([
    ["1.27.5", "1.27.5", null],
    ["v1.27.5", "1.27.5", null],
    ["1.27.5", "v1.27.5", null],
    ["1.26.0", "1.27.5", { backend: "1.26.0", desktop: "1.27.5" }],
    ["v2.0.0", "v1.27.5", { backend: "2.0.0", desktop: "1.27.5" }],
    ["", "1.27.5", null],
    ["0.0.0-dev", "1.27.5", null],
    ["v0.0.0-dev", "1.27.5", null],
    ["1.26.0", null, null],
    [null, "1.27.5", null],
    ["1.26.0", "", null],
  ])("backend %j against desktop %j", (backend, desktop, expected) => {
    expect(versionMismatch(backend, desktop)).toEqual(expected);
  });
});
