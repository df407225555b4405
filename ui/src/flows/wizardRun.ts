// A run of the first-run wizard lives in the page: a reload of the page (its
// web process ended, or the splash's reload button) cut it off unseen while
// what it had asked of the program went on, and the typed keys it had still
// to save were lost. Its choices are kept for the window's session while it
// runs, so that the page which follows takes the run up again.
import type { Platform } from "../platform";
import type { WizardChoices } from "./wizard";

const RUN_KEY = "tallowick.wizardRun";
// A run that ends its page each time is given up after this many takes.
const MAX_RESUMES = 2;

export interface KeptRun {
  choices: WizardChoices;
  resumes: number;
}

export function keepRun(platform: Platform, run: KeptRun): void {
  platform.session.set(RUN_KEY, JSON.stringify(run));
}

export function endRun(platform: Platform): void {
  platform.session.remove(RUN_KEY);
}

// The run that the last reload cut off, when it is to be taken up again.
export function interruptedRun(platform: Platform): KeptRun | null {
  const text = platform.session.get(RUN_KEY);
  if (text === null) return null;
  try {
    const run = JSON.parse(text) as KeptRun;
    if (typeof run.resumes === "number" && run.resumes < MAX_RESUMES && run.choices) return run;
  } catch {
    // Not ours to read: dropped below.
  }
  endRun(platform);
  return null;
}
