import { describe, expect, it } from "vitest";
import { isOpenableLink, navigationTarget, routeOf } from "./routes";

const OWN = "tallowick://localhost";
const API = "http://127.0.0.1:18900";

describe("routes", () => {
  it.each([
    ["#/status", "status"],
    ["#/config/llm", "config/llm"],
    ["#/chat?x=1", "chat"],
    ["#/config/", null],
    ["#/nope", null],
    ["", null],
  ])("%j names %j", (hash, route) => expect(routeOf(hash)).toBe(route));

  it.each([
    [{ type: "tallowick-navigate", hash: "#/skills" }, OWN, "#/skills"],
    [{ type: "tallowick-navigate", hash: "#/skills" }, API, "#/skills"],
    [{ type: "tallowick-navigate", hash: "#/skills" }, "https://evil.example", null],
    [{ type: "tallowick-navigate", hash: "javascript:alert(1)" }, OWN, null],
    [{ type: "tallowick-navigate", hash: "#skills" }, OWN, null],
    [{ type: "tallowick-navigate", hash: 3 }, OWN, null],
    [{ type: "other", hash: "#/skills" }, OWN, null],
    ["#/skills", OWN, null],
  ])("navigate message %j from %s sets %j", (data, origin, hash) =>
    expect(navigationTarget(data, origin, [OWN, API])).toBe(hash),
  );

  it.each([
    ["https://example.com/a", true],
    ["http://127.0.0.1:18900/web", true],
    ["mailto:a@b.c", true],
    ["file:///etc/passwd", false],
    ["javascript:alert(1)", false],
    ["tallowick://localhost/x", false],
    ["not a url", false],
  ])("%s opens outside: %s", (url, ok) => expect(isOpenableLink(url)).toBe(ok));
});
