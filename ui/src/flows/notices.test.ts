import { describe, expect, it } from "vitest";
import { fakeCtx } from "./fakePlatform";
import { busy } from "./notices";

describe("busy work", () => {
  it("keeps the window busy until the last of overlapping works ends", async () => {
    const ctx = fakeCtx();
    let endBackup!: () => void;
    let endCheck!: () => void;
    const backup = busy(ctx, "正在备份...", () => new Promise<void>((done) => (endBackup = done)));
    const check = busy(ctx, "正在检查...", () => new Promise<void>((done) => (endCheck = done)));
    expect(ctx.store.get().busy).toBe("正在检查...");

    endCheck();
    await check;
    // The backup still runs: its buttons must stay disabled.
    expect(ctx.store.get().busy).toBe("正在备份...");
    expect(ctx.store.get().notices.map((n) => n.text)).toEqual(["正在备份..."]);

    endBackup();
    await backup;
    expect(ctx.store.get().busy).toBeNull();
    expect(ctx.store.get().notices).toEqual([]);
  });

  it("shows the text of the latest work when an earlier one changes its own", async () => {
    const ctx = fakeCtx();
    let endFirst!: () => void;
    let endSecond!: () => void;
    const first = busy(ctx, "一", (handle) => new Promise<void>((done) => ((endFirst = done), setTimeout(() => handle.setText("一，第二步")))));
    const second = busy(ctx, "二", () => new Promise<void>((done) => (endSecond = done)));
    await new Promise((r) => setTimeout(r));
    expect(ctx.store.get().busy).toBe("二");
    endSecond();
    await second;
    expect(ctx.store.get().busy).toBe("一，第二步");
    endFirst();
    await first;
    expect(ctx.store.get().busy).toBeNull();
  });
});
