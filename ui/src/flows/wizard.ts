// The first-run wizard: five pages of choices, one run of tasks that
// carries them out (with its on-screen log and the onboarding log file),
// and the hand-over to the status panel.
import type { EnvironmentCheck, RootDirInfo } from "../generated/protocol";
import { translator } from "../i18n";
import { cliErrorText, cliRegisteredText, holdRefusalText, setupTranslator, type SetupKey, type SetupT } from "../i18n/setup";
import { sleep } from "../platform";
import { saveEndpointsToFile } from "./config";
import { earlierAnswer } from "./earlierCalls";
import { errorText } from "./errors";
import type { Heartbeat } from "./heartbeat";
import { healthPid, healthVersion, probeHealth, requestJson } from "./http";
import { CHANNELS } from "./channels";
import { ENDPOINT_LISTS, type EndpointList } from "./settings";
import { rootErrorText } from "./maintenance";
import { cutOffRootChange, endRootChange, keepRootChange, type RootChange } from "./rootChange";
import { endedText, serverEnded, startErrorText } from "./service";
import { loadMachine } from "./startup";
import { LOCAL_API, otherServerWorkspace, venvDir, type Ctx, type Endpoint } from "./state";
import { checkEndpointsOnConnect, refreshStatus } from "./status";
import { createStore, type Store } from "./store";
import { endRun, interruptedRun, keepRun, type KeptRun } from "./wizardRun";
import { ensureWorkspace } from "./workspaces";

export const WIZARD_PAGES = ["ob-welcome", "ob-agreement", "ob-llm", "ob-im", "ob-cli", "ob-progress", "ob-done"] as const;
export type WizardPage = (typeof WIZARD_PAGES)[number];
// The pages the row of dots counts.
export const CHOICE_PAGES = WIZARD_PAGES.slice(0, 5);

export type EndpointLists = Record<EndpointList, Endpoint[]>;

export interface WizardChoices {
  cliFull: boolean;
  cliShort: boolean;
  addToPath: boolean;
  autostart: boolean;
  migrate: boolean;
  endpoints: EndpointLists;
  // The values typed for the endpoints' key names, by key name.
  endpointKeys: Record<string, string>;
  // The messaging channels' environment values, by key.
  imEnv: Record<string, string>;
}

export function defaultChoices(): WizardChoices {
  return {
    cliFull: true,
    cliShort: true,
    addToPath: true,
    autostart: true,
    migrate: false,
    endpoints: { endpoints: [], compiler_endpoints: [], stt_endpoints: [] },
    endpointKeys: {},
    imEnv: {},
  };
}

export type TaskId =
  | "workspace"
  | "backend-check"
  | "cli"
  | "autostart"
  | "service-start"
  | "http-wait"
  | "llm-config"
  | "env-save";
export type TaskStatus = "pending" | "running" | "done" | "error" | "skipped";

export interface Task {
  id: TaskId;
  label: string;
  status: TaskStatus;
  detail?: string;
}

export interface LogLine {
  time: string;
  text: string;
}

export interface PipProgress {
  stage: string;
  percent: number;
  line: string;
}

export interface WizardState {
  page: WizardPage;
  environment: EnvironmentCheck | null;
  checkingEnvironment: boolean;
  detected: { version: string; pid: number | null } | null;
  rootInfo: RootDirInfo | null;
  // The custom root section shown open: a change of the folder that a reload
  // cut off opens it.
  rootUnfolded: boolean;
  rootInput: string;
  rootApplied: boolean;
  rootBusy: boolean;
  rootMessage: { ok: boolean; text: string } | null;
  choices: WizardChoices;
  agreementError: string | null;
  tasks: Task[];
  lines: LogLine[];
  running: boolean;
  errors: boolean;
  logPath: string | null;
  pip: PipProgress | null;
}

export function initialWizardState(): WizardState {
  return {
    page: "ob-welcome",
    environment: null,
    checkingEnvironment: false,
    detected: null,
    rootInfo: null,
    rootUnfolded: false,
    rootInput: "",
    rootApplied: false,
    rootBusy: false,
    rootMessage: null,
    choices: defaultChoices(),
    agreementError: null,
    tasks: [],
    lines: [],
    running: false,
    errors: false,
    logPath: null,
    pip: null,
  };
}

// ---- Pure parts -------------------------------------------------------------

// The environment card's heading: problems when a conflict speaks of a
// failure or a process, else a finished clean-up; null without conflicts.
export function environmentHeading(check: EnvironmentCheck): SetupKey | null {
  if (check.conflicts.length === 0) return null;
  return check.conflicts.some((c) => c.includes("失败") || c.includes("进程")) ? "ob.env.problem" : "ob.env.cleaned";
}

// The environment check's conflict in the interface's language: the program
// words it in Chinese, and it is the one text it has.
export function conflictText(conflict: string, t: SetupT): string {
  const running = /^检测到 (\d+) 个正在运行的 Tallowick 进程$/.exec(conflict);
  return running ? t("ob.env.running", { n: running[1] }) : conflict;
}

// pip's stage in the interface's language, known by its percentage; the
// program's own words for any other.
export function pipStageText(pip: PipProgress, t: SetupT): string {
  const key = PIP_STAGES[pip.percent];
  return key ? t(key) : pip.stage;
}

const PIP_STAGES: Record<number, SetupKey> = { 40: "pip.upgrade", 70: "pip.install", 95: "pip.verify", 100: "pip.done" };

// A failed install whose index pip never reached (no network, a name that
// does not resolve, a proxy that refuses) ends in pip's retries and "from
// versions: none", which reads as if the package did not exist: the run says
// first what went wrong, then pip's own words.
export function pipFailureText(error: string, t: SetupT): string {
  if (!error.startsWith("pip install failed: ") || !error.includes("(from versions: none)")) return error;
  const broken = /after connection broken by '(\w+)/.exec(error);
  if (!broken) return error;
  return `${t(broken[1] === "ProxyError" ? "run.indexProxyFailed" : "run.indexUnreachable")}\n${error}`;
}

// The agreement is confirmed by its phrase exactly, surrounding spaces aside.
export function agreementAccepted(typed: string, phrase: string): boolean {
  return typed.trim() === phrase;
}

// The chosen command names, the full one first.
export function chosenCommands(c: WizardChoices): string[] {
  return [...(c.cliFull ? ["tallowick"] : []), ...(c.cliShort ? ["tk"] : [])];
}

// An endpoint has a name and a model: a form left blank, or half filled,
// is none, and the run leaves it out rather than write it over the
// workspace's configured endpoints.
export function isEndpoint(e: Endpoint): boolean {
  return Boolean(e.name?.trim() && e.model?.trim());
}

// A name the workspace's .env can hold as a key: the program and the server
// refuse "=", "#", white space, line breaks and NUL in one.
export function isEnvKeyName(name: string): boolean {
  return name !== "" && !/[=#\s\0\x1c-\x1f\x85]/u.test(name);
}

// The first key variable name of the entered endpoints that no .env can
// hold: the run would save such an endpoint and then lose the key typed
// for it, so the page asks for another name first.
export function badKeyName(c: WizardChoices): string | null {
  const lists = enteredEndpoints(c);
  for (const l of ENDPOINT_LISTS) {
    for (const e of lists[l]) if (e.api_key_env && !isEnvKeyName(e.api_key_env)) return e.api_key_env;
  }
  return null;
}

// The typed keys once an endpoint's key variable is renamed: the key typed
// under the old name goes along, unless the new name has one already.
export function keysAfterRename(keys: Record<string, string>, from = "", to = ""): Record<string, string> {
  if (!from || !to || from === to || !keys[from] || keys[to]) return keys;
  return { ...keys, [to]: keys[from] };
}

function enteredEndpoints(c: WizardChoices): EndpointLists {
  return Object.fromEntries(ENDPOINT_LISTS.map((l) => [l, c.endpoints[l].filter(isEndpoint)])) as EndpointLists;
}

// The typed keys of the entered endpoints, by their key names.
function endpointKeys(c: WizardChoices): Record<string, string> {
  const keys: Record<string, string> = {};
  const lists = enteredEndpoints(c);
  for (const l of ENDPOINT_LISTS) {
    for (const e of lists[l]) {
      const value = e.api_key_env ? c.endpointKeys[e.api_key_env] : undefined;
      if (e.api_key_env && value?.trim()) keys[e.api_key_env] = value;
    }
  }
  return keys;
}

export function endpointCount(c: WizardChoices): number {
  const lists = enteredEndpoints(c);
  return ENDPOINT_LISTS.reduce((n, l) => n + lists[l].length, 0);
}

// A task's label in the language `t` speaks, so that the list follows a
// change of language.
export function taskLabel(id: TaskId, c: WizardChoices, t: SetupT): string {
  return id === "cli" ? t("task.cli", { names: chosenCommands(c).join(", ") }) : t(`task.${id}`);
}

export function buildTasks(c: WizardChoices, t: SetupT): Task[] {
  const task = (id: TaskId, status: TaskStatus = "pending"): Task => ({ id, label: taskLabel(id, c, t), status });
  return [
    task("workspace"),
    task("backend-check"),
    ...(chosenCommands(c).length > 0 ? [task("cli")] : []),
    ...(c.autostart ? [task("autostart")] : []),
    task("service-start"),
    task("http-wait"),
    task("llm-config", endpointCount(c) === 0 ? "skipped" : "pending"),
    task("env-save"),
  ];
}

const two = (n: number) => String(n).padStart(2, "0");

// The log file's label: the UTC date and time, "YYYY-MM-DD_HH-MM-SS".
export function onboardingLogLabel(now: Date): string {
  return (
    `${now.getUTCFullYear()}-${two(now.getUTCMonth() + 1)}-${two(now.getUTCDate())}_` +
    `${two(now.getUTCHours())}-${two(now.getUTCMinutes())}-${two(now.getUTCSeconds())}`
  );
}

// "[HH:MM:SS] " of a local time of day (milliseconds since midnight), as
// every line after the summary begins.
export function logTimePrefix(timeOfDay: number): string {
  const seconds = Math.floor(timeOfDay / 1000);
  return `[${two(Math.floor(seconds / 3600))}:${two(Math.floor(seconds / 60) % 60)}:${two(seconds % 60)}] `;
}

// A local time of day in the locale's form. The time of day is the
// program's, as the interface log's: the page's own local time can differ (a
// time zone given by a rule such as TZ=CST-8 is UTC to it).
function shownTimeOfDay(timeOfDay: number, locale: string): string {
  return new Date(timeOfDay).toLocaleTimeString(locale, { timeZone: "UTC" });
}

export function taskLogLine(task: Task): string {
  return `[任务] ${task.label}: ${task.status}${task.detail ? ` - ${task.detail}` : ""}`;
}

// The summary block after the log file's header: the chat endpoints, and
// every messaging key with whether a value was typed for it, never a value.
export function summaryLines(c: WizardChoices): string[] {
  const lines = ["", "=== LLM 配置 ==="];
  if (endpointCount(c) === 0) {
    lines.push("  (无)");
  } else {
    for (const e of enteredEndpoints(c).endpoints) {
      lines.push(`  - ${e.name}: base_url=${e.base_url ?? ""}, model=${e.model ?? ""}, api_key_env=${e.api_key_env || "(无)"}`);
    }
  }
  lines.push("", "=== IM 配置（仅键名，不记录密钥值）===");
  const keys = [...new Set([...CHANNELS.flatMap((ch) => ch.fields.map((f) => f.key)), ...Object.keys(c.imEnv)])];
  for (const key of keys) lines.push(`  - ${key}: ${c.imEnv[key]?.trim() ? "(已设置)" : "(未设置)"}`);
  lines.push("", "=== 流程日志 ===");
  return lines;
}

const cut = (text: string, n: number) => (text.length > n ? text.slice(0, n) : text);

interface PipEvent {
  kind?: string;
  stage?: string | null;
  percent?: number | null;
  text?: string | null;
}

// pip's progress after one of its events: a stage moves the bar, output
// shows its last line.
function pipProgress(pip: PipProgress | null, e: PipEvent): Partial<WizardState> {
  const now = pip ?? { stage: "", percent: 0, line: "" };
  if (e.kind === "stage") return { pip: { ...now, stage: e.stage ?? now.stage, percent: e.percent ?? now.percent } };
  const last = (e.text ?? "").split(/\r?\n/).filter((l) => l.trim()).pop();
  return last ? { pip: { ...now, line: last } } : {};
}

// Every typed secret replaced, so that a server or a command that echoes one
// does not bring it into a log.
export function redactor(c: WizardChoices): (text: string) => string {
  const secrets = [...Object.values(c.endpointKeys), ...Object.values(c.imEnv)]
    .map((v) => v.trim())
    .filter((v) => v.length >= 4)
    .sort((a, b) => b.length - a.length);
  return (text) => secrets.reduce((out, s) => out.split(s).join("******"), text);
}

// ---- The controller -------------------------------------------------------------

const HEALTH_ON_ENTRY_MS = 2000;
const EARLY_PROBES = 15;
const EARLY_PROBE_MS = 3000;
const EARLY_GAP_MS = 2000;
const RUN_PROBE_MS = 3000;
const HTTP_WAIT_PASSES = 20;
const HTTP_WAIT_GAP_MS = 2000;
const SERVER_TIMEOUT_MS = 10000;
const HANDOVER_GRACE_MS = 15000;

// One step of the run. It marks its task running, then done unless it gave
// the task another end itself. A step without `failed` ends the whole run
// when it fails; the others log their failure, mark their task and go on.
interface Step {
  task?: TaskId;
  when?: () => boolean;
  failed?: (error: string) => string[];
  // Whether its failure makes the run count as having errors.
  counts?: boolean;
  // Tasks that cannot run once it failed.
  skipsOnFailure?: TaskId[];
  run: () => Promise<void>;
}

// How the run shows and logs what it does.
interface RunReport {
  progress: (text: string) => void;
  // `toLog` false keeps the change off the log file.
  setTask: (id: TaskId, status: TaskStatus, detail?: string, toLog?: boolean) => void;
  statusOf: (id: TaskId) => TaskStatus | undefined;
  noteErrors: () => void;
}

// The run's rules, the same for every step: its task's states, its failure's
// log lines, errors noted, and the end of the run on a failure no step takes.
async function runSteps(steps: Step[], report: RunReport, t: SetupT): Promise<void> {
  try {
    for (const step of steps) {
      if (step.when && !step.when()) continue;
      if (step.task) report.setTask(step.task, "running");
      try {
        await step.run();
        if (step.task && report.statusOf(step.task) === "running") report.setTask(step.task, "done");
      } catch (e) {
        const error = errorText(e);
        if (!step.failed || !step.task) {
          // The run ends here: the step's task says why rather than turn
          // for ever, so that the last page can name what failed.
          if (step.task) report.setTask(step.task, "error", cut(error, 120));
          throw e;
        }
        step.failed(error).forEach(report.progress);
        report.setTask(step.task, "error", cut(error, 120));
        for (const id of step.skipsOnFailure ?? []) report.setTask(id, "skipped");
        if (step.counts) report.noteErrors();
      }
    }
    report.progress(t("run.allDone"));
  } catch (e) {
    report.progress(t("run.failed", { error: errorText(e) }));
    report.noteErrors();
  }
}

export type Wizard = ReturnType<typeof createWizard>;

export function createWizard(ctx: Ctx, heartbeat: Heartbeat, showStatus: () => void) {
  const { platform, store: desktop } = ctx;
  const store: Store<WizardState> = createStore(initialWizardState());
  const t = setupTranslator(() => desktop.get().language);
  const set = (patch: Partial<WizardState> | ((s: WizardState) => Partial<WizardState>)) => store.set(patch);
  const venv = () => venvDir(desktop.get());
  // A count with its noun, one or many.
  const counted = (n: number, one: SetupKey, many: SetupKey) => t(n === 1 ? one : many, { n });

  const checkEnvironment = async () => {
    set({ checkingEnvironment: true });
    try {
      set({ environment: await platform.invoke("check_environment") });
    } catch (e) {
      ctx.log.warn("wizard", "environment check failed", errorText(e));
    } finally {
      set({ checkingEnvironment: false });
    }
  };

  // Entering (first run, the launch-mode event, Ctrl+Shift+O): the first
  // page, a look for a running server, the environment check.
  const enter = async () => {
    set({ page: "ob-welcome", agreementError: null });
    const health = await probeHealth(platform, LOCAL_API, HEALTH_ON_ENTRY_MS);
    set({ detected: health ? { version: healthVersion(health) ?? "unknown", pid: healthPid(health) } : null });
    await checkEnvironment();
  };

  // The workspace whose server the desktop knows to answer on the local
  // address when it is not `ws`'s: the run must not take that server for
  // its own, or it would save this workspace's endpoints and keys into the
  // other one and report this one's server as running.
  const otherServer = (ws: string) => otherServerWorkspace({ ...desktop.get(), currentWorkspaceId: ws });

  const markRunning = (health: Awaited<ReturnType<typeof probeHealth>>) =>
    desktop.set((s) => ({
      mode: "local",
      apiBase: LOCAL_API,
      serverRunning: true,
      statusKnown: true,
      backendVersion: healthVersion(health) ?? s.backendVersion,
    }));

  const connectExisting = async () => {
    try {
      await ensureWorkspace(ctx);
      await loadMachine(ctx);
      const pid = store.get().detected?.pid ?? null;
      desktop.set((s) => ({
        mode: "local",
        apiBase: LOCAL_API,
        serverRunning: true,
        statusKnown: true,
        backendVersion: store.get().detected?.version ?? s.backendVersion,
        service: s.service ?? (pid !== null ? { running: true, pid, pidFile: "", heartbeatPhase: "", heartbeatStale: null, heartbeatAgeSecs: null } : null),
      }));
      showStatus();
      await refreshStatus(ctx, true);
      checkEndpointsOnConnect(ctx);
    } catch (e) {
      ctx.log.warn("wizard", "connecting to the running server failed", errorText(e));
    }
  };

  // The folded custom root section, on its first opening. A change under
  // way says where the root is once it has ended.
  const loadRoot = async () => {
    try {
      const info = await platform.invoke("get_root_dir_info");
      if (store.get().rootBusy) return;
      set({ rootInfo: info, rootInput: info.customRoot ?? "", rootApplied: info.customRoot !== null });
    } catch (e) {
      ctx.log.warn("wizard", "reading the data root failed", errorText(e));
    }
  };

  // A change of the data root to `path` (null: the default root), with the
  // program's answer to it, said in the section; the environment is then
  // checked again.
  const rootChanged = async (path: string | null, answer: Promise<RootDirInfo>) => {
    set({ rootBusy: true, rootMessage: null });
    try {
      const info = await answer;
      if (path === null) {
        set({
          rootInfo: info,
          rootApplied: false,
          rootInput: "",
          rootMessage: { ok: true, text: `${t("ob.root.useDefault")}: ${info.currentRoot}` },
        });
      } else {
        set({ rootInfo: info, rootApplied: true, rootMessage: { ok: true, text: t("ob.root.applied", { path: info.currentRoot }) } });
      }
      await checkEnvironment();
    } catch (e) {
      set({ rootMessage: { ok: false, text: rootErrorText(errorText(e), t) } });
    } finally {
      set({ rootBusy: false });
    }
  };

  // Kept for the window's session until the program answers, so that the
  // wizard of the page after a reload shows the change and its end.
  const changeRoot = (path: string | null, migrate: boolean) => {
    keepRootChange(platform, { by: "wizard", path, migrate });
    return rootChanged(path, platform.invoke("set_custom_root_dir", { path, migrate }).finally(() => endRootChange(platform)));
  };

  const applyRoot = async () => {
    const path = store.get().rootInput.trim();
    if (!path || store.get().rootApplied || store.get().rootBusy) return;
    await changeRoot(path, store.get().choices.migrate);
  };

  const useDefaultRoot = () => changeRoot(null, false);

  // A change of the root that a reload cut off: under way in the open
  // section until the program's answer comes, which the earlier page asked
  // for; the section as it is found when no answer is to come.
  const takeUpRoot = async (change: RootChange) => {
    set((s) => ({
      rootUnfolded: true,
      rootInput: change.path ?? "",
      rootBusy: true,
      choices: { ...s.choices, migrate: change.migrate },
    }));
    const answer = await earlierAnswer(platform, "set_custom_root_dir");
    endRootChange(platform);
    if (answer === null) {
      set({ rootBusy: false });
      await loadRoot();
      return;
    }
    await rootChanged(change.path, answer.ok ? Promise.resolve(answer.value as RootDirInfo) : Promise.reject(answer.error));
  };

  // The early start while the user reads on: only when a backend is ready.
  const earlyStart = async (workspaceId: string) => {
    if (otherServer(workspaceId) !== null) return;
    try {
      const available = await platform.invoke("check_backend_availability", { venvDir: venv() });
      if (!available.bundled && !available.venvReady) return;
      await platform.invoke("tallowick_service_start", { venvDir: venv(), workspaceId });
      desktop.set({ serverWorkspace: workspaceId });
      for (let probe = 0; probe < EARLY_PROBES; probe++) {
        if (probe > 0) await sleep(platform.timers, EARLY_GAP_MS);
        const health = await probeHealth(platform, LOCAL_API, EARLY_PROBE_MS);
        if (health) {
          markRunning(health);
          return;
        }
      }
    } catch (e) {
      ctx.log.warn("wizard", "early server start failed", errorText(e));
    }
  };

  const begin = async () => {
    let workspaceId: string | null = null;
    try {
      workspaceId = (await ensureWorkspace(ctx)).id;
      await loadMachine(ctx);
    } catch (e) {
      ctx.log.warn("wizard", "preparing the workspace failed", errorText(e));
    }
    if (workspaceId !== null) void earlyStart(workspaceId);
    set({ page: "ob-agreement" });
  };

  const confirmAgreement = (typed: string): boolean => {
    if (!agreementAccepted(typed, t("ob.agreement.phrase"))) {
      set({ agreementError: t("ob.agreement.mismatch") });
      return false;
    }
    set({ agreementError: null, page: "ob-llm" });
    return true;
  };

  const setChoices = (patch: Partial<WizardChoices>) => set((s) => ({ choices: { ...s.choices, ...patch } }));
  const go = (page: WizardPage) => set({ page });

  // The run's report: lines on screen and in the onboarding log file, task
  // changes, errors noted; every typed secret replaced.
  const openReport = async (choices: WizardChoices) => {
    const redact = redactor(choices);
    const locale = desktop.get().language === "en" ? "en-US" : "zh-CN";
    const now = () => new Date(platform.timers.now());
    const timeOfDay = () => platform.timers.timeOfDay(platform.timers.now());
    let logPath: string | null = null;
    try {
      logPath = await platform.invoke("start_onboarding_log", { dateLabel: onboardingLogLabel(now()) });
    } catch (e) {
      ctx.log.warn("wizard", "the onboarding log could not be started", errorText(e));
    }
    set({ logPath });
    // Lines reach the file in the order they were written.
    let fileQueue: Promise<unknown> = Promise.resolve();
    const toFile = (line: string | string[]) => {
      if (logPath === null) return;
      const path = logPath;
      fileQueue = fileQueue
        .then(() =>
          Array.isArray(line)
            ? platform.invoke("append_onboarding_log_lines", { logPath: path, lines: line })
            : platform.invoke("append_onboarding_log", { logPath: path, line }),
        )
        .catch(() => {});
    };
    toFile(summaryLines(choices));

    const report: RunReport = {
      progress: (raw) => {
        const text = redact(raw);
        const at = timeOfDay();
        set((s) => ({ lines: [...s.lines, { time: shownTimeOfDay(at, locale), text }] }));
        toFile(logTimePrefix(at) + text);
      },
      setTask: (id, status, detail, toLog = true) => {
        let changed: Task | null = null;
        set((s) => ({
          tasks: s.tasks.map((task) => {
            if (task.id !== id) return task;
            changed = { ...task, status, detail: detail === undefined ? task.detail : redact(detail) };
            return changed;
          }),
        }));
        if (changed && toLog) toFile(logTimePrefix(timeOfDay()) + taskLogLine(changed));
      },
      statusOf: (id) => store.get().tasks.find((task) => task.id === id)?.status,
      noteErrors: () => set({ errors: true }),
    };
    return { report, logPath, written: () => fileQueue };
  };

  // The run's steps in their order, over what earlier ones learn.
  const installSteps = (choices: WizardChoices, report: RunReport): Step[] => {
    const lists = enteredEndpoints(choices);
    const total = endpointCount(choices);
    const names = chosenCommands(choices);
    const keys = endpointKeys(choices);
    let ws = "";
    let answering = false;
    let started = false;
    let startedPid: number | null = null;
    const startFailed = (error: string) => [
      t("run.startFailed", { error: cut(error, 200) }),
      ...(error.length > 200 ? [t("run.detailedError"), error] : []),
    ];
    return [
      {
        task: "workspace",
        run: async () => {
          report.progress(t("run.workspace"));
          const known = desktop.get();
          if (known.currentWorkspaceId !== null && known.workspaces.length > 0) {
            ws = known.currentWorkspaceId;
            report.progress(t("run.workspaceExists"));
            return;
          }
          const chosen = await ensureWorkspace(ctx);
          ws = chosen.id;
          report.progress(t(chosen.created ? "run.workspaceCreated" : "run.workspaceExists"));
          await loadMachine(ctx);
        },
      },
      {
        // The chat endpoints reach their file before anything can fail.
        when: () => lists.endpoints.length > 0,
        run: async () => {
          await saveEndpointsToFile(platform, ws, { endpoints: lists.endpoints });
          report.progress(t("run.llmSaved"));
          report.setTask("llm-config", "pending", counted(lists.endpoints.length, "run.endpoint", "run.endpoints"));
        },
      },
      {
        // A venv with the server package when no backend is ready.
        task: "backend-check",
        failed: (error) => [t("run.backendFailed") + holdRefusalText(t, error)],
        run: async () => {
          const available = await platform.invoke("check_backend_availability", { venvDir: venv() });
          if (available.bundled || available.venvReady) {
            report.progress(t(available.bundled ? "run.bundled" : "run.venv"));
            return;
          }
          report.progress(t("run.noBackend"));
          report.setTask("backend-check", "running", t("run.creatingVenv"));
          const candidates = (await platform.invoke("detect_python")).filter((c) => c.isUsable);
          if (candidates.length === 0) {
            report.progress(t("run.noPython"));
            report.progress(t("run.checkedPaths", { bundled: available.bundledChecked, venv: available.venvChecked }));
            report.setTask("backend-check", "error", t("run.noPythonDetail"));
            return;
          }
          await platform.invoke("create_venv", { pythonCommand: candidates[0].command, venvDir: venv() });
          report.setTask("backend-check", "running", t("run.installing"));
          const stop = await platform.listen<PipEvent>("pip_install_event", (e) => set((s) => pipProgress(s.pip, e)));
          try {
            await platform.invoke("pip_install", { venvDir: venv(), packageSpec: "tallowick" });
          } catch (e) {
            throw new Error(pipFailureText(errorText(e), t));
          } finally {
            stop();
          }
          report.progress(t("run.installed"));
        },
      },
      {
        task: "cli",
        when: () => names.length > 0,
        failed: (error) => [t("run.cliFailed") + error],
        run: async () => {
          report.progress(t("run.cli"));
          await platform.invoke("register_cli", { commands: names, addToPath: choices.addToPath }).catch((e: unknown) => {
            throw new Error(cliErrorText(t, errorText(e)));
          });
          report.progress(cliRegisteredText(t, names, choices.addToPath));
        },
      },
      {
        task: "autostart",
        when: () => choices.autostart,
        failed: (error) => [t("run.autostartFailed") + error],
        run: async () => {
          await platform.invoke("autostart_set_enabled", { enabled: true });
          desktop.set({ autostart: true });
          report.progress(t("run.autostartOn"));
        },
      },
      {
        // A server started early answers already and is not started twice.
        task: "service-start",
        counts: true,
        skipsOnFailure: ["http-wait"],
        failed: startFailed,
        run: async () => {
          const other = otherServer(ws);
          if (other !== null) throw new Error(t("run.otherServer", { id: other }));
          const early = await probeHealth(platform, LOCAL_API, RUN_PROBE_MS);
          if (early) {
            answering = true;
            markRunning(early);
            report.progress(t("run.alreadyRunning"));
            report.setTask("service-start", "done", t("run.alreadyRunningDetail"));
            report.setTask("http-wait", "done", t("run.ready"));
            return;
          }
          report.progress(t("run.starting"));
          const status = await platform
            .invoke("tallowick_service_start", { venvDir: venv(), workspaceId: ws })
            .catch((e: unknown) => {
              throw new Error(startErrorText(errorText(e), translator(desktop.get().language)));
            });
          desktop.set({ service: status, statusKnown: true, serverWorkspace: ws });
          report.progress(t("run.started"));
          started = true;
          startedPid = status.pid;
        },
      },
      {
        // A server that ends before it answers is a failed start, not waited for.
        task: "http-wait",
        when: () => started,
        counts: true,
        failed: startFailed,
        run: async () => {
          for (let pass = 1; pass <= HTTP_WAIT_PASSES; pass++) {
            await sleep(platform.timers, HTTP_WAIT_GAP_MS);
            const seconds = pass * (HTTP_WAIT_GAP_MS / 1000);
            // The first pass's detail stays off the file.
            report.setTask("http-wait", "running", t("run.waited", { s: seconds }), pass >= 2);
            const health = await probeHealth(platform, LOCAL_API, RUN_PROBE_MS);
            if (health) {
              answering = true;
              markRunning(health);
              report.progress(t("run.httpReady"));
              report.setTask("http-wait", "done", `${seconds}s`);
              return;
            }
            if (await serverEnded(ctx, ws)) {
              const said = await endedText(ctx, ws, startedPid);
              throw new Error(said(translator(desktop.get().language)));
            }
            if (pass % 5 === 0) report.progress(t("run.stillWaiting", { s: seconds }));
          }
          report.progress(t("run.httpTimeout"));
          report.setTask("http-wait", "error", t("run.timeout"));
        },
      },
      {
        // Through the server once it answers, else into the file.
        task: "llm-config",
        when: () => total > 0,
        counts: true,
        failed: (error) => [t("run.llmFailed") + error],
        run: async () => {
          if (answering) {
            const base = desktop.get().apiBase;
            for (const list of ENDPOINT_LISTS) {
              for (const endpoint of lists[list]) {
                const key = endpoint.api_key_env ? keys[endpoint.api_key_env] : undefined;
                await requestJson(platform, `${base}/api/config/save-endpoint`, {
                  method: "POST",
                  body: { endpoint, api_key: key ?? null, endpoint_type: list },
                  timeoutMs: SERVER_TIMEOUT_MS,
                });
              }
            }
          } else {
            report.progress(t("run.writeDirect"));
            await saveEndpointsToFile(platform, ws, lists);
          }
          report.progress(t("run.llmSaved"));
          report.setTask("llm-config", "done", counted(total, "run.endpoint", "run.endpoints"));
        },
      },
      {
        // The channels' keys, and the endpoints' keys the server did not
        // take with its endpoints.
        task: "env-save",
        counts: true,
        failed: (error) => [t("run.envFailed") + error],
        run: async () => {
          const entries: Record<string, string> = {};
          for (const [k, v] of Object.entries(choices.imEnv)) if (v.trim()) entries[k] = v;
          if (!answering) Object.assign(entries, keys);
          const count = Object.keys(entries).length;
          if (count === 0) {
            report.setTask("env-save", "skipped");
            return;
          }
          if (answering) {
            await requestJson(platform, `${desktop.get().apiBase}/api/config/env`, {
              method: "POST",
              body: { entries },
              timeoutMs: SERVER_TIMEOUT_MS,
            });
          } else {
            await platform.invoke("workspace_update_env", {
              workspaceId: ws,
              entries: Object.entries(entries).map(([key, value]) => ({ key, value })),
            });
          }
          report.progress(t("run.envSaved"));
          report.setTask("env-save", "done", counted(count, "run.entry", "run.entries"));
        },
      },
    ];

  };

  const run = async (resumes = 0) => {
    const choices = store.get().choices;
    keepRun(platform, { choices, resumes });
    set({ page: "ob-progress", tasks: buildTasks(choices, t), lines: [], running: true, errors: false, logPath: null, pip: null });
    const { report, logPath, written } = await openReport(choices);
    if (resumes > 0) report.progress(t("run.resumed"));
    await runSteps(installSteps(choices, report), report, t);
    if (logPath !== null) report.progress(t("run.logSaved", { path: logPath }));
    await written();
    endRun(platform);
    set({ running: false, page: "ob-done" });
  };

  // A run that a reload of the page cut off is run again with its choices;
  // its steps find done what it had done.
  const resume = (kept: KeptRun) => {
    set({ choices: kept.choices });
    return run(kept.resumes + 1);
  };

  // The wizard shown: a run cut off by a reload is taken up again, else the
  // first page; so is a change of the data root.
  const open = () => {
    const root = cutOffRootChange(platform);
    if (root?.by === "wizard") void takeUpRoot(root);
    const kept = interruptedRun(platform);
    return kept ? resume(kept) : enter();
  };

  // "Enter": the status panel, with a grace for the heartbeat while the
  // server settles, and refreshes as it does.
  const finish = async () => {
    heartbeat.grace(HANDOVER_GRACE_MS);
    heartbeat.resetFailures();
    showStatus();
    await loadMachine(ctx);
    await refreshStatus(ctx, true);
    checkEndpointsOnConnect(ctx);
    for (const delay of [3000, 5000]) {
      await sleep(platform.timers, delay);
      await refreshStatus(ctx, true);
    }
  };

  return {
    store,
    t,
    enter,
    open,
    checkEnvironment,
    connectExisting,
    loadRoot,
    applyRoot,
    useDefaultRoot,
    setRootInput: (rootInput: string) => set({ rootInput, rootApplied: false }),
    begin,
    confirmAgreement,
    // A changed confirmation text is no longer the one found wrong.
    editAgreement: () => store.get().agreementError !== null && set({ agreementError: null }),
    setChoices,
    go,
    run: () => run(),
    finish,
    leave: showStatus,
  };
}
