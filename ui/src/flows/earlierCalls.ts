// The program's word on what the pages before this one asked of it and had
// no answer for (plugin:webview|earlier_calls): the commands still running,
// and the answers that came since, each handed over once.
import { sleep, type Platform } from "../platform";
import type { EarlierAnswer, EarlierCalls } from "../framework/commands";

export const ASK_EVERY_MS = 1000;
// A first ask that the program fails is asked again, up to this many asks in
// all: the work it would have told of would never be shown.
const FIRST_ASKS = 10;

export const askEarlier = (p: Platform, commands: string[]): Promise<EarlierCalls | null> =>
  p.invoke("plugin:webview|earlier_calls", { commands }).catch(() => null);

// The page's first ask; null when the program never answered it.
export async function firstAsk(p: Platform, commands: string[]): Promise<EarlierCalls | null> {
  let calls = await askEarlier(p, commands);
  for (let asks = 1; calls === null && asks < FIRST_ASKS; asks++) {
    await sleep(p.timers, ASK_EVERY_MS);
    calls = await askEarlier(p, commands);
  }
  return calls;
}

// The answer to an earlier page's call of `command`, waited for while the
// call runs; null when no earlier page left one, or the program never said.
export async function earlierAnswer(p: Platform, command: string): Promise<EarlierAnswer | null> {
  let calls = await firstAsk(p, [command]);
  while (calls !== null) {
    const answered = calls.answered.find((c) => c.command === command);
    if (answered) return answered.answer;
    if (!calls.running.includes(command)) return null;
    await sleep(p.timers, ASK_EVERY_MS);
    // An ask that fails is asked again.
    calls = (await askEarlier(p, [command])) ?? calls;
  }
  return null;
}
