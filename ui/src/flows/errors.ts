// The error text of a failed command or request, as the user sees it.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

// What a failed bridge run says of itself: the last line it wrote to its
// error stream, else to its output; any other error as it came.
export function bridgeMessage(error: string): string {
  const run = /^python failed: [^\n]*\nstdout:\n([^]*)\nstderr:\n([^]*)$/.exec(error);
  if (!run) return error;
  const last = (text: string) => text.split(/\r?\n/).map((line) => line.trim()).filter(Boolean).pop();
  return last(run[2]) ?? last(run[1]) ?? error;
}
