import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it } from "vitest";
import { createDesktop } from "../../flows/desktop";
import { FakePlatform, json } from "../../flows/fakePlatform";
import { DesktopContext } from "../context";
import { accessibleName, testPage } from "../testPage";
import BotManager from "./BotManager";

const page = testPage();
const { $, settle, click, type } = page;
let platform: FakePlatform;
let desktop: ReturnType<typeof createDesktop>;

// The server: one stored Feishu bot, listed with its values hidden, and a
// Feishu onboarding that answers its credentials at the first poll.
const STORED = {
  id: "fs-1",
  type: "feishu",
  name: "飞书助手",
  agent_profile_id: null,
  enabled: true,
  credentials: { app_id: "******", app_secret: "******", encrypt_key: "******" },
};

beforeEach(() => {
  platform = new FakePlatform();
  platform.http = (url, init) => {
    // A page that a server serves asks by paths of its own origin.
    const path = new URL(url, "http://page.origin").pathname;
    if (path === "/api/agents/bots" && (init.method ?? "GET") === "GET") return json({ bots: [STORED] });
    if (path === "/api/feishu/onboard/start") return json({ device_code: "dc-1", verification_uri: "https://open.feishu.cn/x?c=1" });
    if (path === "/api/feishu/onboard/poll") return json({ app_id: "cli_scanned", app_secret: "scanned-secret" });
    return json({ status: "ok" });
  };
  desktop = createDesktop(platform, "zh");
  desktop.store.set({ platformInfo: { os: "linux", arch: "x86_64", homeDir: "/h", tallowickRootDir: "/h/.tallowick" } });
});

async function show() {
  page.render(
    <DesktopContext.Provider value={desktop}>
      <BotManager />
    </DesktopContext.Provider>,
  );
  await settle();
}

// A press that starts and ends on the element itself.
async function pressOn(e: HTMLElement) {
  act(() => {
    e.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    e.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
  });
  await settle();
}

const sent = (method: string) => platform.requests.filter((r) => r.method === method && r.url.includes("/api/agents/bots"));

describe("an edited bot", () => {
  it("is saved with every credential key it holds, typed or not", async () => {
    await show();
    await click("[data-bot=fs-1] button");
    await type("input[data-credential=app_id]", "cli_typed");
    await click("#bot-save-only");
    expect(sent("PUT")).toEqual([
      {
        url: "http://127.0.0.1:18900/api/agents/bots/fs-1",
        method: "PUT",
        body: {
          type: "feishu",
          name: "飞书助手",
          agent_profile_id: null,
          enabled: true,
          credentials: { app_id: "cli_typed", app_secret: "******", encrypt_key: "******" },
        },
      },
    ]);
  });

  it("keeps the focus in the field being typed into", async () => {
    await show();
    await click("[data-bot=fs-1] button");
    expect(document.activeElement?.id).toBe("bot-name");
    $("input[data-credential=app_secret]")!.focus();
    await type("input[data-credential=app_secret]", "s");
    await type("input[data-credential=app_secret]", "se");
    expect(document.activeElement?.getAttribute("data-credential")).toBe("app_secret");
  });

  it("takes a scan's credentials in place of those keys and keeps the others", async () => {
    await show();
    await click("[data-bot=fs-1] button");
    await click("#bot-qr");
    await settle(3000);
    expect($("#onboard-feishu")).toBeNull();
    await click("#bot-save-only");
    expect(sent("PUT")[0].body).toMatchObject({
      credentials: { app_id: "cli_scanned", app_secret: "scanned-secret", encrypt_key: "******" },
    });
  });
  it("has its scan dialog take the focus, keep it, and close on Escape with the focus back on its button", async () => {
    await show();
    await click("[data-bot=fs-1] button");
    act(() => $("#bot-qr")!.focus());
    await click("#bot-qr");
    const scan = $("#onboard-feishu")!;
    const close = document.activeElement as HTMLElement;
    expect(scan.contains(close)).toBe(true);
    expect(close.getAttribute("aria-label")).toBe("关闭");
    // Tab from its last control goes round to its first, not to the form beneath.
    const tab = new KeyboardEvent("keydown", { key: "Tab", cancelable: true });
    act(() => {
      window.dispatchEvent(tab);
    });
    expect(tab.defaultPrevented).toBe(true);
    expect(scan.contains(document.activeElement)).toBe(true);
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    await settle();
    expect($("#onboard-feishu")).toBeNull();
    expect($("#bot-form")).not.toBeNull();
    expect(document.activeElement?.id).toBe("bot-qr");
  });
});

describe("the guided bot set-up", () => {
  it("asks for a credential, fills it by scanning, and creates the bot enabled", async () => {
    await show();
    await click("#bot-wizard-open");
    await click(".bot-type[data-type=feishu]");
    await click("#bot-wizard-next");

    // Nothing filled: the warning, and the wizard stays on the step.
    await click("#bot-wizard-next");
    expect($("#bot-wizard-warning")?.textContent).toBe("请至少填写一项凭据信息");
    expect($(".bot-steps")?.dataset.step).toBe("credentials");

    // A press outside the wizard while the QR dialog is over it closes neither.
    await click("#bot-qr");
    expect($("#onboard-feishu")).not.toBeNull();
    await pressOn($("#bot-wizard")!.parentElement!);
    expect($("#bot-wizard")).not.toBeNull();

    await settle(3000);
    expect($("#onboard-feishu")).toBeNull();
    expect($("#bot-wizard-warning")).toBeNull();
    expect(($("input[data-credential=app_id]") as HTMLInputElement).value).toBe("cli_scanned");

    await click("#bot-wizard-next");
    expect(($("#bot-wizard-create") as HTMLButtonElement).disabled).toBe(true);
    await type("#bot-wizard-name", "扫码机器人");
    await click("#bot-wizard-create");
    const created = sent("POST");
    expect(created).toHaveLength(1);
    expect(created[0].body).toMatchObject({
      type: "feishu",
      name: "扫码机器人",
      enabled: true,
      credentials: { app_id: "cli_scanned", app_secret: "scanned-secret" },
    });
    expect(desktop.store.get().notices.map((n) => n.text)).toContain("机器人创建成功");
    expect($("#bot-wizard")).toBeNull();
  });

  it("has the focus on the step turned to, told which it is, forward and back", async () => {
    await show();
    await click("#bot-wizard-open");
    expect(accessibleName($("#bot-wizard .bot-types"))).toBe("选择这个机器人要接入的消息通道。");
    const focused = () => {
      const e = document.activeElement;
      return e?.matches(".bot-steps") ? `steps at ${e.querySelector("[aria-current=step]")?.textContent}` : e?.id || e?.tagName;
    };
    const press = async (css: string) => {
      $(css)!.focus();
      await click(css);
    };
    await press("#bot-wizard-next");
    expect(focused()).toBe("steps at 2填写凭据");
    await type("input[data-credential=app_id]", "cli_typed");
    await press("#bot-wizard-next");
    expect(focused()).toBe("bot-wizard-name");
    await press("#bot-wizard-back");
    expect(focused()).toBe("steps at 2填写凭据");
    // The button pressed is not there on the first step.
    await press("#bot-wizard-back");
    expect([focused(), $("#bot-wizard-back")]).toEqual(["steps at 1选择通道", null]);
  });

  it("closes on a press outside it when no dialog is over it", async () => {
    await show();
    await click("#bot-wizard-open");
    await pressOn($("#bot-wizard")!.parentElement!);
    expect($("#bot-wizard")).toBeNull();
  });
});

// A list of something else once left the bot list blank, and a bot without
// a text name failed its editor.
it("lists only the bots that have a text id, each one editable", async () => {
  platform.http = () => json({ bots: [null, 5, { id: 3 }, { id: "odd", type: "telegram", name: 7, credentials: "x" }, STORED] });
  await show();
  expect([...document.querySelectorAll("[data-bot]")].map((e) => e.getAttribute("data-bot"))).toEqual(["odd", "fs-1"]);
  await click('[data-bot="odd"] button');
  expect(($("#bot-name") as HTMLInputElement | null)?.value).toBe("");
});

describe("a start answer whose QR text no code can hold", () => {
  it.each([
    ["too long", `https://open.feishu.cn/x?c=${"a".repeat(3000)}`],
    ["a lone surrogate", "https://open.feishu.cn/x?c=\ud800"],
  ])("%s: the scanning view shows all the same, with the address under the code", async (_, uri) => {
    const route = platform.http;
    platform.http = (url, init) =>
      new URL(url).pathname === "/api/feishu/onboard/start" ? json({ device_code: "dc-1", verification_uri: uri }) : route(url, init);
    await show();
    await click("[data-bot=fs-1] button");
    await click("#bot-qr");
    expect($("#onboard-feishu [data-phase=scanning] .qr-code")).not.toBeNull();
    expect($("#onboard-feishu .onboard-url")?.textContent).toBe(uri);
  });
});

// A page that the server serves to a browser names no server: the bots and
// the scans go to the page's own origin.
it("in a browser, lists, scans and saves through the page's own server", async () => {
  platform.desktop = false;
  desktop.store.set({ platformInfo: null });
  await show();
  await click("[data-bot=fs-1] button");
  await click("#bot-qr");
  await settle(3000);
  await click("#bot-save-only");
  expect(platform.requests.map((r) => `${r.method} ${r.url}`)).toEqual([
    "GET /api/agents/bots",
    "POST /api/feishu/onboard/start",
    "POST /api/feishu/onboard/poll",
    "PUT /api/agents/bots/fs-1",
    "GET /api/agents/bots",
  ]);
  expect(platform.requests[3].body).toMatchObject({ credentials: { app_id: "cli_scanned", app_secret: "scanned-secret" } });
});

// The channels' scans by the bot type chosen, in the desktop and in a page a
// server serves to a browser.
describe("the scan buttons", () => {
  it.each([
    ["the desktop", true, true, ["feishu", "wework_ws", "qqbot", "wechat"]],
    ["the desktop before it knows its data root", true, false, ["wechat"]],
    ["a browser", false, false, ["feishu", "wework_ws", "qqbot", "wechat"]],
  ])("in %s", async (_host, isDesktop, knowsRoot, types) => {
    platform.desktop = isDesktop;
    if (!knowsRoot) desktop.store.set({ platformInfo: null });
    await show();
    await click("#bot-add");
    const offered: string[] = [];
    for (const type of ["feishu", "wework_ws", "qqbot", "wechat", "dingtalk", "telegram"]) {
      const select = $("#bot-type") as HTMLSelectElement;
      act(() => {
        select.value = type;
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await settle();
      if ($("#bot-qr")) offered.push(type);
    }
    expect(offered).toEqual(types);
  });
});
