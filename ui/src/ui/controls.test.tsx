import { useState } from "react";
import { describe, expect, it } from "vitest";
import { testPage } from "../views/testPage";
import { Switch, TrimmedInput } from "./controls";

// The owner takes the switch's new position, or does not (a command that
// failed, or one that has not answered yet).
function OwnedSwitch({ takes }: { takes: boolean }) {
  const [on, setOn] = useState(false);
  return <Switch id="s" label="s" checked={on} onChange={(next) => takes && setOn(next)} />;
}

function Trimmed() {
  const [value, setValue] = useState("");
  return <TrimmedInput id="t" value={value} onChange={setValue} />;
}

describe("controls show their state", () => {
  const page = testPage();
  const box = () => page.$("#s") as HTMLInputElement;
  const field = () => page.$("#t") as HTMLInputElement;

  it.each([
    [true, true],
    [false, false],
  ])("a switch whose owner takes the click (%s) shows %s", async (takes, shown) => {
    page.render(<OwnedSwitch takes={takes} />);
    await page.click("#s");
    expect(box().checked).toBe(shown);
  });

  it.each([
    [["a", "a "], "a"],
    [["a", " a"], "a"],
    [["a", "a b"], "a b"],
    [["", " "], ""],
  ])("a trimmed field typed as %j shows %j", async (typed, shown) => {
    page.render(<Trimmed />);
    for (const value of typed) await page.type("#t", value);
    expect(field().value).toBe(shown);
  });
});
