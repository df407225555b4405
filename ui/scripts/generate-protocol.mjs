// Writes src/generated/protocol.ts, the interface's types of the program's
// commands, from the protocol listing src/shell/protocol.json: for every
// command its argument object and its result, and the records they name.
// The file is written only when its text changes.
//
//   node scripts/generate-protocol.mjs [listing] [output]
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const listingPath = resolve(process.argv[2] ?? `${here}/../../src/shell/protocol.json`);
const outputPath = resolve(process.argv[3] ?? `${here}/../src/generated/protocol.ts`);

// Argument kinds: the TypeScript type, and whether the key may be left out.
const ARG_KINDS = {
  text: ["string", false],
  optional_text: ["string | null", true],
  boolean: ["boolean", false],
  port: ["number", false],
  optional_count: ["number | null", true],
  text_list: ["string[]", false],
  env_entry_list: ["(EnvEntry | [string, string])[]", false],
  optional_header_map: ["HeaderMap | null", true],
  event_channel: [null, false],
};
// Arguments that the program takes from the request, not from the payload.
const FROM_REQUEST = new Set(["application_handle", "calling_window"]);

export function generate(listing) {
  const out = [
    "// Generated from src/shell/protocol.json by scripts/generate-protocol.mjs: do not edit.",
    'import type { BridgeChannel } from "../framework/bridge";',
    "",
    "export type JsonObject = { [key: string]: unknown };",
    "export type HeaderMap = Record<string, string>;",
  ];
  for (const [name, fields] of Object.entries(listing.records)) {
    out.push("", `export interface ${name} {`);
    for (const [key, type] of fields) out.push(`  ${key}: ${type};`);
    out.push("}");
  }
  for (const [name, { tag, content, variants }] of Object.entries(listing.tagged)) {
    out.push("", `export type ${name} =`);
    variants.forEach(([variant, fields], i) => {
      const data = fields ? `; ${content}: { ${fields.map(([k, t]) => `${k}: ${t}`).join("; ")} }` : "";
      out.push(`  | { ${tag}: ${JSON.stringify(variant)}${data} }${i === variants.length - 1 ? ";" : ""}`);
    });
  }
  out.push("", "export interface Commands {");
  for (const command of listing.commands) {
    const args = [];
    for (const arg of command.args) {
      if (FROM_REQUEST.has(arg.kind)) continue;
      const kind = ARG_KINDS[arg.kind];
      if (!kind) throw new Error(`${command.name}: unknown argument kind ${arg.kind}`);
      const type = arg.kind === "event_channel" ? `BridgeChannel<${arg.carries ?? "unknown"}>` : kind[0];
      args.push(`${arg.key}${kind[1] ? "?" : ""}: ${type}`);
    }
    const argType = args.length ? `{ ${args.join("; ")} }` : "Record<string, never>";
    if (!command.registered) out.push("  /** Not registered in the program yet. */");
    out.push(`  ${command.name}: { args: ${argType}; result: ${command.result} };`);
  }
  out.push(
    "}",
    "",
    "export type CommandName = keyof Commands;",
    'export type CommandArgs<C extends CommandName> = Commands[C]["args"];',
    'export type CommandResult<C extends CommandName> = Commands[C]["result"];',
    "// The arguments as a parameter list: optional when the command needs none.",
    "export type CommandArgsParam<C extends CommandName> =",
    "  {} extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];",
    "",
  );
  return out.join("\n");
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const text = generate(JSON.parse(readFileSync(listingPath, "utf8")));
  let old = null;
  try {
    old = readFileSync(outputPath, "utf8");
  } catch {
    // not generated yet
  }
  if (old !== text) {
    mkdirSync(dirname(outputPath), { recursive: true });
    writeFileSync(outputPath, text);
  }
}
