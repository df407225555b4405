import { describe, expect, it } from "vitest";
import { FakePlatform, fakeCtx } from "./fakePlatform";
import { checkForUpdate, dismissUpdate, DISMISSED_KEY, installUpdate } from "./updater";
import { setAutoUpdate } from "./switches";

function withUpdate(version: string | null) {
  const platform = new FakePlatform();
  platform.commands["plugin:updater|check"] = () => (version ? { version, currentVersion: "1.27.5" } : null);
  return { platform, ctx: fakeCtx(platform, { desktopVersion: "1.27.5" }) };
}

describe("updates", () => {
  it("offers a new version unless it was dismissed, and a failing check shows nothing", async () => {
    const { platform, ctx } = withUpdate("1.28.0");
    await checkForUpdate(ctx);
    expect(ctx.store.get().update).toMatchObject({ phase: "available", version: "1.28.0", current: "1.27.5" });
    dismissUpdate(ctx);
    expect(platform.storage.get(DISMISSED_KEY)).toBe("1.28.0");
    await checkForUpdate(ctx);
    expect(ctx.store.get().update).toBeNull();

    platform.commands["plugin:updater|check"] = () => {
      throw "network down";
    };
    platform.storage.remove(DISMISSED_KEY);
    await checkForUpdate(ctx);
    expect(ctx.store.get().update).toBeNull();
    expect(ctx.store.get().notices).toEqual([]);
  });

  it("counts the download's progress from its chunks", async () => {
    const { platform, ctx } = withUpdate("1.28.0");
    await checkForUpdate(ctx);
    const percents: number[] = [];
    ctx.store.subscribe(() => {
      const u = ctx.store.get().update;
      if (u?.phase === "downloading" && percents[percents.length - 1] !== u.percent) percents.push(u.percent);
    });
    platform.commands["plugin:updater|download_and_install"] = () => {
      const send = platform.channels[platform.channels.length - 1];
      send({ event: "Started", data: { contentLength: 400 } });
      for (const n of [100, 100, 150, 50]) send({ event: "Progress", data: { chunkLength: n } });
      send({ event: "Finished" });
      return null;
    };
    await installUpdate(ctx);
    expect(percents).toEqual([0, 25, 50, 87, 100]);
    expect(ctx.store.get().update?.phase).toBe("ready");
  });

  it("shows a failed download with its error, and switching updates off drops the notice", async () => {
    const { platform, ctx } = withUpdate("1.28.0");
    await checkForUpdate(ctx);
    platform.commands["plugin:updater|download_and_install"] = () => {
      throw "signature check failed";
    };
    await installUpdate(ctx);
    expect(ctx.store.get().update).toMatchObject({ phase: "failed", error: "signature check failed" });
    platform.commands.set_auto_update = () => null;
    await setAutoUpdate(ctx, false);
    expect(ctx.store.get()).toMatchObject({ update: null, autoUpdate: false });
  });
});
