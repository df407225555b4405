import { beforeEach, describe, expect, it } from "vitest";
import { createDesktop } from "../../flows/desktop";
import { environmentCheck, FakePlatform } from "../../flows/fakePlatform";
import { DesktopContext } from "../context";
import { testPage } from "../testPage";
import Wizard from "./Wizard";

const page = testPage();
const { $, settle, click } = page;
let platform: FakePlatform;

const check = (conflicts: string[]) => environmentCheck("/home/u/.tallowick", conflicts);

beforeEach(() => {
  platform = new FakePlatform();
  Object.assign(platform.commands, {
    list_workspaces: () => [{ id: "default", name: "默认工作区", path: "/home/u/.tallowick/workspaces/default", isCurrent: true }],
    get_current_workspace_id: () => "default",
    check_backend_availability: () => ({ bundled: false, venvReady: false, exePath: "", bundledChecked: "", venvChecked: "" }),
  });
});

async function show() {
  const desktop = createDesktop(platform, "zh");
  page.render(
    <DesktopContext.Provider value={desktop}>
      <Wizard logo="" />
    </DesktopContext.Provider>,
  );
  await settle(3000);
}

describe("the welcome page's environment card", () => {
  it.each([
    [[], null],
    [["已清理旧版 venv"], "环境清理完成"],
    [["检测到 2 个后端进程"], "检测到环境异常"],
  ])("with conflicts %j shows the heading %s", async (conflicts, heading) => {
    platform.commands.check_environment = () => check(conflicts);
    await show();
    expect($(".ob-env-head strong")?.textContent ?? null).toBe(heading);
    expect($(".ob-env-path")?.textContent).toBe("检查路径: /home/u/.tallowick");
  });
});

describe("the agreement page", () => {
  it("has the focus in its input when it opens", async () => {
    platform.commands.check_environment = () => check([]);
    await show();
    await click("#ob-start");
    expect($("#ob-agreement")).not.toBeNull();
    expect(document.activeElement?.id).toBe("ob-agreement-input");
  });
});

// The models page, past the agreement, with one endpoint's form open.
async function openEndpointForm() {
  platform.commands.check_environment = () => check([]);
  await show();
  await click("#ob-start");
  await page.type("#ob-agreement-input", "我已知晓");
  await click("#ob-agree");
  await click("#ob-add-endpoint");
}

describe("the models page", () => {
  // A key variable no .env can hold would have the run save the endpoint and
  // lose the key typed for it: the page holds the user until it is renamed.
  it.each([
    ["MY KEY", false],
    ["KEY=1", false],
    ["#KEY", false],
    ["MY_KEY", true],
  ])("with the key variable %j lets the user go on: %s", async (name, goesOn) => {
    await openEndpointForm();
    await page.type(".endpoint-form input[placeholder=primary]", "main");
    await page.type(".endpoint-form input[placeholder=gpt-4o-mini]", "gpt-x");
    await page.type(".endpoint-form input[placeholder=OPENAI_API_KEY]", name);
    expect(($("#ob-llm-next") as HTMLButtonElement).disabled).toBe(!goesOn);
    expect($("#ob-llm-bad-key")?.textContent ?? null).toBe(goesOn ? null : `密钥变量名「${name}」不能包含“=”、“#”、空白或换行，请修改后继续。`);
  });
});

describe("the models page's key", () => {
  it("stays typed when its variable's name is corrected afterwards", async () => {
    await openEndpointForm();
    await page.type(".endpoint-form input[placeholder=OPENAI_API_KEY]", "OPENAI_API_KE");
    await page.type(".endpoint-form input[type=password]", "sk-typed");
    await page.type(".endpoint-form input[placeholder=OPENAI_API_KEY]", "OPENAI_API_KEY");
    expect(($(".endpoint-form input[type=password]") as HTMLInputElement).value).toBe("sk-typed");
  });
});
