import { describe, expect, it } from "vitest";
import { FakePlatform, fakeCtx, json, refused } from "./fakePlatform";
import { loadProviders } from "./settings";

// A list of something else once failed the endpoint editor as it drew its
// provider choice.
describe("the providers offered for an endpoint", () => {
  const odd = [null, 5, { slug: 3 }, { slug: "ark", name: { zh: "方舟" }, api_type: 1, base_url: "https://ark.example/v3" }, { slug: "qwen", name: "通义千问", api_type: "openai" }];
  const taken = [
    { slug: "ark", name: "ark", base_url: "https://ark.example/v3" },
    { slug: "qwen", name: "通义千问", api_type: "openai" },
  ];

  it.each<[string, (p: FakePlatform) => void]>([
    ["from the server", (p) => (p.http = () => json({ providers: odd }))],
    [
      "from the bridge",
      (p) => {
        p.http = () => refused();
        p.commands.tallowick_list_providers = () => JSON.stringify(odd);
      },
    ],
  ])("%s are those with a text slug", async (_, answer) => {
    const platform = new FakePlatform();
    answer(platform);
    expect(await loadProviders(fakeCtx(platform))).toEqual(taken);
  });
});
