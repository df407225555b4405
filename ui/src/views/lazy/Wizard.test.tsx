import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createDesktop } from "../../flows/desktop";
import { environmentCheck, FakePlatform } from "../../flows/fakePlatform";
import { DesktopContext } from "../context";
import { radioGroup, testPage } from "../testPage";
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

describe("the welcome page's way out", () => {
  it.each([
    ["a first run", [], false],
    ["a set-up with its workspace", [{ id: "default", name: "默认工作区", path: "/w", isCurrent: true }], true],
  ])("on %s is offered: %s", async (_, workspaces, offered) => {
    platform.commands.check_environment = () => check([]);
    const desktop = createDesktop(platform, "zh");
    desktop.store.set({ screen: "wizard", workspaces });
    page.render(
      <DesktopContext.Provider value={desktop}>
        <Wizard logo="" />
      </DesktopContext.Provider>,
    );
    await settle(3000);
    expect($("#ob-leave") !== null).toBe(offered);
    if (!offered) return;
    await click("#ob-leave");
    expect(desktop.store.get().screen).toBe("main");
    expect(platform.called("create_workspace")).toHaveLength(0);
  });
});

describe("a page the wizard turns to", () => {
  // The control pressed from the keyboard, which has the focus as it is pressed.
  async function press(css: string) {
    $(css)!.focus();
    await click(css);
  }
  const focused = () => {
    const e = document.activeElement;
    return e?.tagName === "H1" ? `${e.closest("[data-page]")?.id} ${e.textContent}` : e?.id || e?.tagName;
  };

  it("has the focus on its heading, forward, back and as the run goes on", async () => {
    platform.commands.check_environment = () => check([]);
    let pythonFound = (_: unknown[]) => {};
    platform.commands.detect_python = () => new Promise((found) => (pythonFound = found));
    await show();
    await press("#ob-start");
    expect(focused()).toBe("ob-agreement 使用风险须知");
    await page.type("#ob-agreement-input", "我已知晓");
    await press("#ob-agree");
    expect(focused()).toBe("ob-llm 配置 AI 模型");
    await press("#ob-llm-next");
    expect(focused()).toBe("ob-im IM 通道（可选）");
    await press("#ob-im .ob-foot .btn-ghost");
    expect(focused()).toBe("ob-llm 配置 AI 模型");
    await press("#ob-llm .ob-foot .btn-ghost");
    expect(focused()).toBe("ob-agreement 使用风险须知");
    await page.type("#ob-agreement-input", "我已知晓");
    await press("#ob-agree");
    await press("#ob-llm-next");
    await press("#ob-im-next");
    expect(focused()).toBe("ob-cli 终端命令与系统设置");
    // The run turns the pages itself.
    await press("#ob-install");
    expect(focused()).toBe("ob-progress 正在安装");
    pythonFound([]);
    await settle(10000);
    expect($("#ob-done")).not.toBeNull();
    expect(focused()).toBe("ob-done 配置完成！");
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
    expect($("#ob-llm-bad-key[role=alert]")?.textContent ?? null).toBe(goesOn ? null : `密钥变量名「${name}」不能包含“=”、“#”、空白或换行，请修改后继续。`);
  });
});

// Controls that go when pressed from the keyboard, which has the focus.
describe("a control that goes when pressed from the keyboard", () => {
  it("the only endpoint's 删除 leaves the focus on the add button", async () => {
    await openEndpointForm();
    $(".endpoint-actions > button")!.focus();
    await click(".endpoint-actions > button");
    expect($(".endpoint-form")).toBeNull();
    expect(document.activeElement?.id).toBe("ob-add-endpoint");
  });

  it("the default folder's button leaves the focus in the folder's field", async () => {
    platform.commands.check_environment = () => check([]);
    const info = (customRoot: string | null) => ({ currentRoot: customRoot ?? "/home/u/.tallowick", defaultRoot: "/home/u/.tallowick", customRoot });
    platform.commands.get_root_dir_info = () => info("/data/tk");
    platform.commands.set_custom_root_dir = ({ path }) => info(path as string | null);
    await show();
    const details = $(".ob-root") as HTMLDetailsElement;
    details.open = true;
    details.dispatchEvent(new Event("toggle"));
    await settle();
    const button = () => [...document.querySelectorAll<HTMLElement>(".ob-root .link-btn")][0];
    await vi.waitFor(() => expect(button()).toBeDefined());
    button().focus();
    act(() => button().click());
    await settle();
    expect(platform.called("set_custom_root_dir")[0].args).toEqual({ path: null, migrate: false });
    expect(button()).toBeUndefined();
    expect(document.activeElement?.id).toBe("ob-root-input");
  });
});

describe("the models page's lists", () => {
  it("tell a screen reader which list is shown, under the page's heading, and are chosen with the arrows", async () => {
    await openEndpointForm();
    const checked = () => [...document.querySelectorAll("#ob-llm [role=radiogroup] [role=radio]")].map((b) => b.getAttribute("aria-checked"));
    expect(checked()).toEqual(["true", "false", "false"]);
    await click("#ob-llm [role=radio]:nth-child(2)");
    expect(checked()).toEqual(["false", "true", "false"]);
    expect(radioGroup("#ob-llm [role=radiogroup]")).toEqual({
      name: "配置 AI 模型",
      radios: [
        ["对话模型 1", "false", false],
        ["编译模型 0", "true", true],
        ["语音识别 0", "false", false],
      ],
    });
    $("#ob-llm [role=radio][aria-checked=true]")!.focus();
    await page.key("ArrowRight");
    expect([checked(), document.activeElement?.textContent]).toEqual([["false", "false", "true"], "语音识别 0"]);
    // Round from the last to the first.
    await page.key("ArrowDown");
    expect([checked(), document.activeElement?.textContent]).toEqual([["true", "false", "false"], "对话模型 1"]);
    await page.key("ArrowLeft");
    expect(checked()).toEqual(["false", "false", "true"]);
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

// The provider's models for the endpoint being entered: the server's bridge
// lists them with the key typed, which travels as an argument of its own.
describe("the models page's model list", () => {
  async function fetchModels() {
    await openEndpointForm();
    await page.type(".endpoint-form input[placeholder='https://api.openai.com/v1']", "https://api.example/v1");
    await page.type(".endpoint-form input[placeholder=OPENAI_API_KEY]", "EX_KEY");
    await page.type(".endpoint-form input[type=password]", "sk-typed");
    await click(".model-picker button");
  }

  it("offers the models listed and puts the one clicked in the model field", async () => {
    platform.commands.get_platform_info = () => ({ os: "linux", arch: "x86_64", homeDir: "/home/u", tallowickRootDir: "/home/u/.tallowick" });
    platform.commands.tallowick_list_models = () => JSON.stringify([{ id: "m-large" }, { id: "m-small" }, "m-small"]);
    await fetchModels();
    expect(platform.called("tallowick_list_models")[0].args).toEqual({
      venvDir: "/home/u/.tallowick/venv",
      apiType: "openai",
      baseUrl: "https://api.example/v1",
      providerSlug: null,
      apiKey: "sk-typed",
    });
    const chips = [...document.querySelectorAll(".model-chip")];
    expect(chips.map((c) => c.textContent)).toEqual(["m-large", "m-small"]);
    await click(".model-chip:nth-child(2)");
    expect(($(".endpoint-form input[placeholder=gpt-4o-mini]") as HTMLInputElement).value).toBe("m-small");
    // The chip of the model in the field is pressed, for a screen reader as on screen.
    expect(chips.map((c) => c.getAttribute("aria-pressed"))).toEqual(["false", "true"]);
  });

  it.each([
    ["python failed: exit code: 1\nstdout:\n\nstderr:\nerror: missing API key\n", "获取模型列表失败：error: missing API key"],
    ["failed to run python: No such file or directory (os error 2)", "获取模型列表失败：failed to run python: No such file or directory (os error 2)"],
  ])("says why a failed list failed: %j", async (error, shown) => {
    platform.commands.tallowick_list_models = () => {
      throw error;
    };
    await fetchModels();
    expect($(".model-picker .models-error[role=alert]")?.textContent).toBe(shown);
  });

  // The forms go by their place in the list: an endpoint that moves into
  // the form of one removed above it is offered nothing another provider
  // listed, nor is an endpoint whose address was changed since.
  it.each([
    ["the endpoint above it removed", async () => click(".endpoint-actions > button")],
    ["its address changed", async () => page.type(".endpoint-form input[placeholder='https://api.openai.com/v1']", "https://other.example/v1")],
  ])("offers no model listed for another endpoint: %s", async (_, change) => {
    platform.commands.tallowick_list_models = () => JSON.stringify(["m-large"]);
    await fetchModels();
    await click("#ob-add-endpoint");
    expect(document.querySelectorAll(".endpoint-form")).toHaveLength(2);
    expect([...document.querySelectorAll(".model-chip")].map((c) => c.textContent)).toEqual(["m-large"]);
    await change();
    expect(document.querySelectorAll(".model-chip")).toHaveLength(0);
  });

  it("asks for the address before it asks the provider", async () => {
    await openEndpointForm();
    await click(".model-picker button");
    expect($(".model-picker .models-error[role=alert]")?.textContent).toBe("请先填写 Base URL 或选择服务商");
    expect(platform.called("tallowick_list_models")).toHaveLength(0);
  });
});

describe("a run under way", () => {
  it("is what the wizard shows again after the window showed the status meanwhile, never a second run", async () => {
    platform.commands.check_environment = () => check([]);
    platform.commands.detect_python = () => new Promise(() => {});
    const desktop = createDesktop(platform, "zh");
    desktop.store.set({ screen: "wizard" });
    const wizard = (
      <DesktopContext.Provider value={desktop}>
        <Wizard logo="" />
      </DesktopContext.Provider>
    );
    page.render(wizard);
    await settle(3000);
    await click("#ob-start");
    await page.type("#ob-agreement-input", "我已知晓");
    for (const next of ["#ob-agree", "#ob-llm-next", "#ob-im-next", "#ob-install"]) await click(next);
    await settle(1000);
    expect(platform.called("detect_python")).toHaveLength(1);
    // The tray's status item, and the wizard opened again.
    page.render(<div />);
    page.render(wizard);
    await settle(3000);
    expect($("#ob-progress")).not.toBeNull();
    expect($("#ob-welcome")).toBeNull();
    expect(platform.called("detect_python")).toHaveLength(1);
  });
});

describe("the run's list of tasks", () => {
  // A run without Python, whose command registration never ends.
  async function run() {
    platform.commands.check_environment = () => check([]);
    platform.commands.detect_python = () => [];
    platform.commands.register_cli = () => new Promise(() => {});
    await show();
    await click("#ob-start");
    await page.type("#ob-agreement-input", "我已知晓");
    for (const next of ["#ob-agree", "#ob-llm-next", "#ob-im-next", "#ob-install"]) await click(next);
  }

  it("says each task's state in words, not by its mark alone", async () => {
    await run();
    await settle(3000);
    const words: Record<string, string> = { done: "已完成", error: "失败", skipped: "已跳过", pending: "等待中", running: "进行中" };
    const rows = [...document.querySelectorAll<HTMLElement>("#ob-progress li[data-status]")].map((li) => [
      li.dataset.status!,
      li.querySelector(".ob-task-mark[role=img]")?.getAttribute("aria-label") ?? li.querySelector(".ob-task-running")?.textContent,
    ]);
    expect(rows.map(([status]) => status)).toEqual(expect.arrayContaining(["done", "error"]));
    for (const [status, said] of rows) expect(said).toBe(words[status!]);
  });

  it("comes with a log that the keyboard reaches to scroll, named for a screen reader", async () => {
    await run();
    const log = $("#ob-log")!;
    expect([log.tabIndex, log.getAttribute("role"), log.getAttribute("aria-label")]).toEqual([0, "region", "安装日志"]);
  });
});
