// What the desktop flows know and the views show.
import { LOCAL_API } from "../host";
import type { Language, MessageKey, Params, Translate } from "../i18n";
import type { Platform } from "../platform";
import type { FrontendLog } from "./frontendLog";
import type { SignIns } from "./signIn";
import type { PlatformInfo, ProcessInfo, ServiceStatus, WorkspaceListItem } from "../generated/protocol";
import type { Store } from "./store";

export { LOCAL_API } from "../host";
export const API_BASE_KEY = "tallowick_apiBaseUrl";

export type Mode = "local" | "remote";
export type HeartbeatState = "alive" | "suspect" | "degraded" | "dead";
export type Screen = "loading" | "wizard" | "main";

export interface Endpoint {
  name: string;
  provider?: string;
  api_type?: string;
  base_url?: string;
  model?: string;
  api_key_env?: string;
  priority?: number;
  [extra: string]: unknown;
}

export interface EndpointsConfig {
  endpoints: Endpoint[];
  compiler_endpoints: Endpoint[];
  stt_endpoints: Endpoint[];
  settings: Record<string, unknown>;
  [extra: string]: unknown;
}

export interface EndpointHealth {
  status: "checking" | "healthy" | "unhealthy";
  latencyMs?: number | null;
  error?: string | null;
}

export interface Skill {
  name: string;
  description?: string;
  enabled?: boolean;
}

export interface ChannelState {
  id: string;
  name: string;
  configured: boolean;
  enabled: boolean;
  status: string;
}

export type NoticeKind = "info" | "success" | "warn" | "error" | "busy";

export interface Notice {
  id: number;
  kind: NoticeKind;
  text: string;
  // How the program wrote the text, so that it follows a switch of the
  // language while the notice is up; none for a text that holds words of the
  // server or the system.
  write?: (t: Translate, language: Language) => string;
}

export interface Conflict {
  pid: number | null;
  version: string;
}

export interface Overlay {
  text: string;
  phase: "busy" | "done" | "failed";
}

export interface UpdateState {
  phase: "available" | "downloading" | "installing" | "ready" | "failed";
  version: string;
  current: string;
  percent: number;
  error?: string;
  note?: string;
}

// The sign-in page of a server that demands one before it is connected;
// its error is kept as a text key, so that it follows a change of language.
export interface SignInPage {
  base: string;
  busy: boolean;
  error: { key: MessageKey; params?: Params } | null;
}

export interface DesktopState {
  language: Language;
  mode: Mode;
  apiBase: string;
  screen: Screen;
  platformInfo: PlatformInfo | null;
  workspaces: WorkspaceListItem[];
  currentWorkspaceId: string | null;
  // Whether the start-up knows by now if the server runs.
  statusKnown: boolean;
  service: ServiceStatus | null;
  // Whether a server answers at the interface's server address.
  serverRunning: boolean;
  // In local mode, the workspace whose server that is, when known; null
  // when unknown (a server someone else started, one found running).
  serverWorkspace: string | null;
  heartbeat: HeartbeatState;
  autostart: boolean | null;
  autoUpdate: boolean | null;
  backendVersion: string | null;
  desktopVersion: string | null;
  serverPackageVersion: string | null;
  processes: ProcessInfo[];
  env: Record<string, string>;
  endpoints: EndpointsConfig | null;
  keyPresent: Record<string, boolean>;
  endpointHealth: Record<string, EndpointHealth>;
  skills: Skill[];
  channels: ChannelState[];
  disabledViews: string[];
  busy: string | null;
  starting: boolean;
  notices: Notice[];
  conflict: Conflict | null;
  overlay: Overlay | null;
  mismatch: { backend: string; desktop: string } | null;
  update: UpdateState | null;
  signIn: SignInPage | null;
}

// What the views know of one workspace's server configuration: empty at the
// start and again whenever another workspace is chosen.
export function workspaceViewCleared(): Pick<
  DesktopState,
  "env" | "endpoints" | "keyPresent" | "endpointHealth" | "skills" | "channels"
> {
  return { env: {}, endpoints: null, keyPresent: {}, endpointHealth: {}, skills: [], channels: [] };
}

export function initialState(platform: Platform, language: Language = "zh"): DesktopState {
  return {
    language,
    mode: platform.desktop ? "local" : "remote",
    apiBase: platform.storage.get(API_BASE_KEY) || LOCAL_API,
    screen: "loading",
    platformInfo: null,
    workspaces: [],
    currentWorkspaceId: null,
    statusKnown: false,
    service: null,
    serverRunning: false,
    serverWorkspace: null,
    heartbeat: "dead",
    autostart: null,
    autoUpdate: null,
    backendVersion: null,
    desktopVersion: null,
    serverPackageVersion: null,
    processes: [],
    ...workspaceViewCleared(),
    disabledViews: [],
    busy: null,
    starting: false,
    notices: [],
    conflict: null,
    overlay: null,
    mismatch: null,
    update: null,
    signIn: null,
  };
}

// Everything a flow needs: the platform (its requests carry the sign-ins'
// tokens), the state, the texts, the log and the sign-ins.
export interface Ctx {
  platform: Platform;
  store: Store<DesktopState>;
  t: Translate;
  log: FrontendLog;
  signIns: SignIns;
}

// The server the heartbeat, the log view and the settings talk to: the local
// one in local mode, whatever the API base says.
export function serverBase(s: DesktopState): string {
  return s.mode === "local" ? LOCAL_API : s.apiBase;
}

// `<venv>` of the default data root: every command that takes a venvDir
// gets this one, also when another data root is in use.
export function venvDir(s: DesktopState): string {
  const root = s.platformInfo?.tallowickRootDir ?? "";
  return root ? `${root.replace(/\/+$/, "")}/venv` : "";
}

// Whether the server that answers serves the chosen workspace: not when it
// is the server of another workspace on the local address.
export function runsHere(s: DesktopState): boolean {
  return s.serverRunning && otherServerWorkspace(s) === null;
}

// The other workspace whose server answers on the local address, or null.
export function otherServerWorkspace(s: DesktopState): string | null {
  const other = s.serverRunning && s.mode === "local" && s.serverWorkspace !== null && s.serverWorkspace !== s.currentWorkspaceId;
  return other ? s.serverWorkspace : null;
}

export function currentWorkspace(s: DesktopState): WorkspaceListItem | null {
  return s.workspaces.find((w) => w.id === s.currentWorkspaceId) ?? null;
}
