// The program's answers that the interface reads (command results).
export interface PlatformInfo {
  os: string;
  arch: string;
  homeDir: string;
  tallowickRootDir: string;
}

export interface WorkspaceListItem {
  id: string;
  name: string;
  path: string;
  isCurrent: boolean;
}

export interface ServiceStatus {
  running: boolean;
  pid: number | null;
  pidFile: string;
  heartbeatPhase?: string;
  heartbeatStale?: boolean | null;
  heartbeatAgeSecs?: number | null;
}

export interface ProcessInfo {
  pid: number;
  cmd: string;
}

export interface ServiceLogTail {
  path: string;
  content: string;
  truncated: boolean;
}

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
