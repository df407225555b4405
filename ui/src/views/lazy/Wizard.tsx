// The first-run wizard: welcome, agreement, models, channels, terminal
// commands, the run and its end.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { Desktop } from "../../flows/desktop";
import { CHANNELS } from "../../flows/channels";
import { ENDPOINT_LISTS, type EndpointList } from "../../flows/settings";
import type { Endpoint } from "../../flows/state";
import {
  badKeyName,
  CHOICE_PAGES,
  conflictText,
  createWizard,
  endpointCount,
  environmentHeading,
  isEndpoint,
  keysAfterRename,
  pipStageText,
  taskLabel,
  type Task,
  type Wizard as WizardFlow,
  type WizardPage,
} from "../../flows/wizard";
import { Badge, Button, Path, radioKeys, radioTab, Switch, wrapAtSeparators } from "../../ui/controls";
import { carryFocus, useFocusAfterWork } from "../../ui/focus";
import { Icon } from "../../ui/icons";
import { useDesktop, useDesktopState, useT } from "../context";
import { navigate } from "../hashRoute";
import { LanguageButton, ThemeButton } from "../TopBar";
import { ChannelCard } from "./ImSettings";
import { afterEndpointRemoval, EndpointForm, useProviders } from "./LlmSettings";
import { useSetupT } from "./setupText";
import "./setup.css";

function useWizardState<T>(w: WizardFlow, select: (s: ReturnType<WizardFlow["store"]["get"]>) => T): T {
  return useSyncExternalStore(w.store.subscribe, () => select(w.store.get()));
}

// The dots say where the user is in words too: the group is named by the
// step and the number of steps, and the current dot is marked as the step.
function Dots({ page }: { page: WizardPage }) {
  const t = useSetupT();
  const at = (CHOICE_PAGES as readonly string[]).indexOf(page);
  if (at < 0) return null;
  return (
    <div className="ob-dots" role="group" aria-label={t("ob.steps", { n: at + 1, count: CHOICE_PAGES.length })}>
      {CHOICE_PAGES.map((p, i) => (
        <span
          key={p}
          className={`ob-dot${i === at ? " is-current" : i < at ? " is-done" : ""}`}
          aria-current={i === at ? "step" : undefined}
        />
      ))}
    </div>
  );
}

function Frame(props: { w: WizardFlow; page: WizardPage; title: string; intro?: string; children: React.ReactNode; foot?: React.ReactNode; wide?: boolean }) {
  return (
    <div className={`ob-card${props.wide ? " is-wide" : ""}`} id={props.page} data-page={props.page}>
      <Dots page={props.page} />
      <h1 className="ob-title" id={`${props.page}-title`} tabIndex={-1}>
        {props.title}
      </h1>
      {props.intro && <p className="muted ob-intro">{props.intro}</p>}
      <div className="ob-content">{props.children}</div>
      {props.foot && <div className="ob-foot">{props.foot}</div>}
    </div>
  );
}

function Welcome({ w, logo }: { w: WizardFlow; logo: string }) {
  const t = useSetupT();
  const s = useWizardState(w, (x) => x);
  const [rootOpen, setRootOpen] = useState(false);
  const [starting, setStarting] = useState(false);
  // Opened again over a set-up that has its workspace, the wizard can be left.
  const known = useDesktopState((d) => d.workspaces.length > 0);
  const env = s.environment;
  const heading = env ? environmentHeading(env) : null;
  // From the keyboard, a use of the default folder that takes its button
  // away leaves the focus in the folder's field.
  const press = useFocusAfterWork();
  return (
    <Frame
      w={w}
      page="ob-welcome"
      title={t("ob.welcome.title")}
      intro={t("ob.welcome.intro")}
      foot={
        <>
          {known && (
            <Button kind="ghost" id="ob-leave" disabled={starting} onClick={carryFocus(w.leave)}>
              {t("ob.leave")}
            </Button>
          )}
          <Button
            kind="primary"
            icon="play"
            id="ob-start"
            disabled={starting}
            onClick={async () => {
              setStarting(true);
              try {
                await w.begin();
              } finally {
                setStarting(false);
              }
            }}
          >
            {t("ob.start")}
          </Button>
        </>
      }
    >
      <img className="ob-logo" src={logo} alt="" width={64} height={64} />
      <section className={`ob-env${heading === "ob.env.problem" ? " is-bad" : heading ? " is-warn" : ""}`} id="ob-env">
        {heading && (
          <div className="ob-env-head">
            <Icon name={heading === "ob.env.problem" ? "alert" : "check"} />
            <strong>{t(heading)}</strong>
            <Button small kind="ghost" icon="refresh" disabled={s.checkingEnvironment} onClick={() => void w.checkEnvironment()} id="ob-recheck">
              {t("ob.env.recheck")}
            </Button>
          </div>
        )}
        {env && env.conflicts.length > 0 && (
          <ul className="ob-conflicts">
            {env.conflicts.map((c, i) => (
              <li key={i}>{conflictText(c, t)}</li>
            ))}
          </ul>
        )}
        {!env && s.checkingEnvironment ? (
          <div className="ob-env-path">
            <span className="spinner" /> {t("ob.env.checking")}
          </div>
        ) : (
          <div className="ob-env-path">
            {t("ob.env.path")}
            <Path path={env?.tallowickRoot || t("ob.env.unknown")} />
          </div>
        )}
      </section>
      {s.detected && (
        <section className="ob-detected" id="ob-detected">
          <div>
            <strong>{t("ob.detected.title")}</strong>
            <p className="muted">{t("ob.detected.body", { version: s.detected.version })}</p>
          </div>
          <Button icon="link" id="ob-connect" onClick={carryFocus(w.connectExisting)}>
            {t("ob.detected.connect")}
          </Button>
        </section>
      )}
      <details
        className="ob-root"
        open={s.rootUnfolded}
        onToggle={(e) => {
          if ((e.target as HTMLDetailsElement).open && !rootOpen) {
            setRootOpen(true);
            void w.loadRoot();
          }
        }}
      >
        <summary>{t("ob.root.title")}</summary>
        {s.rootInfo && <p className="muted">{wrapAtSeparators(t("ob.root.current", { path: s.rootInfo.currentRoot }))}</p>}
        <div className="ob-root-row">
          <input
            id="ob-root-input"
            value={s.rootInput}
            placeholder={t("ob.root.placeholder")}
            onChange={(e) => w.setRootInput(e.target.value)}
          />
          <Button disabled={!s.rootInput.trim() || s.rootApplied || s.rootBusy} onClick={() => void w.applyRoot()} id="ob-root-apply">
            {t("ob.root.apply")}
          </Button>
        </div>
        <label className="ob-check">
          <input type="checkbox" checked={s.choices.migrate} onChange={(e) => w.setChoices({ migrate: e.target.checked })} />
          {t("ob.root.migrate")}
        </label>
        {s.rootMessage && (
          <p className={s.rootMessage.ok ? "ob-ok" : "ob-bad"} role={s.rootMessage.ok ? "status" : "alert"}>
            {s.rootMessage.text}
          </p>
        )}
        {s.rootApplied && (
          <button
            type="button"
            className="link-btn"
            disabled={s.rootBusy}
            onClick={press(w.useDefaultRoot, (pressed) => [pressed, document.getElementById("ob-root-input")])}
          >
            {t("ob.root.useDefault")}
          </button>
        )}
      </details>
    </Frame>
  );
}

function Agreement({ w }: { w: WizardFlow }) {
  const t = useSetupT();
  const error = useWizardState(w, (s) => s.agreementError);
  const [typed, setTyped] = useState("");
  const phrase = t("ob.agreement.phrase");
  const points = [1, 2, 3, 4, 5] as const;
  return (
    <Frame
      w={w}
      page="ob-agreement"
      title={t("ob.agreement.title")}
      foot={
        <>
          <Button kind="ghost" onClick={() => w.go("ob-welcome")}>
            {t("ob.back")}
          </Button>
          <Button kind="primary" id="ob-agree" onClick={() => w.confirmAgreement(typed)}>
            {t("ob.agreement.confirm")}
          </Button>
        </>
      }
    >
      <div className="ob-notice">
        <p>{t("ob.agreement.intro")}</p>
        {points.map((n) => (
          <div key={n} className="ob-point">
            <strong>{t(`ob.agreement.p${n}`)}</strong>
            <p>{t(`ob.agreement.p${n}.body`)}</p>
          </div>
        ))}
      </div>
      <form
        className="ob-confirm"
        onSubmit={(e) => {
          e.preventDefault();
          w.confirmAgreement(typed);
        }}
      >
        <label htmlFor="ob-agreement-input">{t("ob.agreement.prompt", { phrase })}</label>
        <input
          id="ob-agreement-input"
          value={typed}
          placeholder={phrase}
          autoComplete="off"
          onChange={(e) => {
            setTyped(e.target.value);
            w.editAgreement();
          }}
        />
        {error && (
          <p className="ob-bad" role="alert">
            {error}
          </p>
        )}
      </form>
    </Frame>
  );
}

const LIST_LABEL = { endpoints: "llm.chat", compiler_endpoints: "llm.compiler", stt_endpoints: "llm.stt" } as const;

function Models({ w }: { w: WizardFlow }) {
  const t = useSetupT();
  const tt = useT();
  const choices = useWizardState(w, (s) => s.choices);
  const [list, setList] = useState<EndpointList>("endpoints");
  const providers = useProviders();
  const endpoints = choices.endpoints[list];
  const update = (next: Endpoint[]) => w.setChoices({ endpoints: { ...choices.endpoints, [list]: next } });
  const any = endpointCount(choices) > 0;
  const badKey = badKeyName(choices);
  const press = useFocusAfterWork();
  return (
    <Frame
      w={w}
      page="ob-llm"
      wide
      title={t("ob.llm.title")}
      intro={t("ob.llm.intro")}
      foot={
        <>
          <Button kind="ghost" onClick={() => w.go("ob-agreement")}>
            {t("ob.back")}
          </Button>
          <Button kind="primary" id="ob-llm-next" disabled={badKey !== null} onClick={() => w.go("ob-im")}>
            {any ? t("ob.next") : t("ob.llm.skip")}
          </Button>
        </>
      }
    >
      <div className="segmented segmented-tabs" role="radiogroup" aria-labelledby="ob-llm-title" onKeyDown={radioKeys}>
        {ENDPOINT_LISTS.map((l) => (
          <button key={l} type="button" role="radio" aria-checked={l === list} tabIndex={radioTab(l === list)} className={l === list ? "is-on" : ""} onClick={() => setList(l)}>
            {tt(LIST_LABEL[l])} <span className="count">{choices.endpoints[l].length}</span>
          </button>
        ))}
      </div>
      <div className="ob-endpoints">
        {endpoints.map((e, i) => (
          <EndpointForm
            key={i}
            endpoint={e}
            providers={providers}
            keySet={false}
            keyValue={(e.api_key_env && choices.endpointKeys[e.api_key_env]) || ""}
            listKey={(e.api_key_env && choices.endpointKeys[e.api_key_env]) || ""}
            onChange={(next) => {
              update(endpoints.map((x, j) => (j === i ? next : x)));
              w.setChoices({ endpointKeys: keysAfterRename(choices.endpointKeys, e.api_key_env, next.api_key_env) });
            }}
            onKey={(value) => e.api_key_env && w.setChoices({ endpointKeys: { ...choices.endpointKeys, [e.api_key_env]: value } })}
            onRemove={press(() => update(endpoints.filter((_, j) => j !== i)), afterEndpointRemoval("#ob-add-endpoint"))}
          />
        ))}
        <Button icon="plus" id="ob-add-endpoint" onClick={() => update([...endpoints, { name: "", api_type: "openai", priority: endpoints.length + 1 }])}>
          {tt("llm.add")}
        </Button>
        {badKey !== null && (
          <p className="ob-bad" id="ob-llm-bad-key" role="alert">
            {t("ob.llm.badKeyName", { name: badKey })}
          </p>
        )}
        {endpoints.some((e) => !isEndpoint(e)) && (
          <p className="muted ob-hint" id="ob-llm-incomplete">
            {t("ob.llm.incomplete")}
          </p>
        )}
      </div>
    </Frame>
  );
}

function Channels({ w }: { w: WizardFlow }) {
  const t = useSetupT();
  const imEnv = useWizardState(w, (s) => s.choices.imEnv);
  return (
    <Frame
      w={w}
      page="ob-im"
      wide
      title={t("ob.im.title")}
      intro={t("ob.im.intro")}
      foot={
        <>
          <Button kind="ghost" onClick={() => w.go("ob-llm")}>
            {t("ob.back")}
          </Button>
          <Button kind="primary" id="ob-im-next" onClick={() => w.go("ob-cli")}>
            {t("ob.next")}
          </Button>
        </>
      }
    >
      <div className="grid-2 ob-channels">
        {CHANNELS.map((def) => (
          <ChannelCard key={def.id} def={def} env={{}} draft={imEnv} onDraft={(k, v) => w.setChoices({ imEnv: { ...imEnv, [k]: v } })} />
        ))}
      </div>
    </Frame>
  );
}

function Commands({ w }: { w: WizardFlow }) {
  const t = useSetupT();
  const c = useWizardState(w, (s) => s.choices);
  const examples: [string, string][] = [
    ...(c.cliShort ? ([["tk serve", t("ob.cli.example.serve")], ["tk status", t("ob.cli.example.status")], [`tk run "${t("ob.cli.example.runTask")}"`, t("ob.cli.example.run")]] as [string, string][]) : []),
    ...(c.cliFull ? ([["tallowick init", t("ob.cli.example.init")], ["tallowick serve", t("ob.cli.example.serve")]] as [string, string][]) : []),
  ];
  return (
    <Frame
      w={w}
      page="ob-cli"
      title={t("ob.cli.title")}
      intro={t("ob.cli.intro")}
      foot={
        <>
          <Button kind="ghost" onClick={() => w.go("ob-im")}>
            {t("ob.back")}
          </Button>
          <Button kind="primary" icon="download" id="ob-install" onClick={() => void w.run()}>
            {t("ob.cli.install")}
          </Button>
        </>
      }
    >
      <div className="ob-switches">
        <Switch id="ob-cli-full" label="tallowick" hint={t("ob.cli.full")} checked={c.cliFull} onChange={(on) => w.setChoices({ cliFull: on })} />
        <Switch id="ob-cli-short" label="tk" hint={t("ob.cli.short")} checked={c.cliShort} onChange={(on) => w.setChoices({ cliShort: on })} tag={<Badge tone="info">{t("ob.cli.recommended")}</Badge>} />
        <Switch id="ob-cli-path" label={t("ob.cli.path")} hint={t("ob.cli.pathHint")} checked={c.addToPath} onChange={(on) => w.setChoices({ addToPath: on })} />
        <Switch id="ob-autostart" label={t("ob.cli.autostart")} hint={t("ob.cli.autostartHint")} checked={c.autostart} onChange={(on) => w.setChoices({ autostart: on })} tag={<Badge tone="info">{t("ob.cli.recommended")}</Badge>} />
      </div>
      {examples.length > 0 && (
        <div className="ob-examples">
          <div className="muted">{t("ob.cli.examples")}</div>
          {examples.map(([cmd, what]) => (
            <div key={cmd} className="ob-example">
              <code>$ {cmd}</code>
              <span className="muted">{what}</span>
            </div>
          ))}
        </div>
      )}
    </Frame>
  );
}

function TaskRow({ task, label }: { task: Task; label: string }) {
  const t = useSetupT();
  // A mark says the task's state in words too, for those who do not see it;
  // a running task's words follow its label.
  const named = (status: "done" | "error" | "skipped" | "pending") => ({ role: "img", "aria-label": t(`ob.task.${status}`) });
  const mark =
    task.status === "done" ? (
      <span className="ob-task-mark is-done" {...named("done")}>
        <Icon name="check" size={14} />
      </span>
    ) : task.status === "running" ? (
      <span className="spinner" />
    ) : task.status === "error" ? (
      <span className="ob-task-mark is-error" {...named("error")}>
        <Icon name="x" size={14} />
      </span>
    ) : task.status === "skipped" ? (
      <span className="ob-task-mark is-skipped" {...named("skipped")}>
        –
      </span>
    ) : (
      <span className="ob-task-mark is-pending" {...named("pending")} />
    );
  return (
    <li className={`ob-task is-${task.status}`} data-task={task.id} data-status={task.status}>
      {mark}
      <span className="ob-task-label">{label}</span>
      {task.status === "running" && <span className="ob-task-running">{t("ob.progress.running")}</span>}
      {task.detail && <span className="ob-task-detail">{task.detail}</span>}
    </li>
  );
}

export function lineTone(text: string): "warn" | "ok" | "muted" | "" {
  if (text.includes("⚠") || text.includes("失败")) return "warn";
  if (text.includes("✓")) return "ok";
  if (text.includes("---")) return "muted";
  return "";
}

function Progress({ w }: { w: WizardFlow }) {
  const t = useSetupT();
  const s = useWizardState(w, (x) => x);
  const logRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = logRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [s.lines.length]);
  const installing = s.tasks.some((x) => x.id === "backend-check" && x.status === "running") && s.pip !== null;
  return (
    <Frame w={w} page="ob-progress" wide title={t("ob.progress.title")} intro={t("ob.progress.intro")}>
      <div className="ob-progress">
        <ul className="ob-tasks">
          {s.tasks.map((task) => (
            <TaskRow key={task.id} task={task} label={taskLabel(task.id, s.choices, t)} />
          ))}
        </ul>
        {installing && s.pip && (
          <div className="ob-pip" id="ob-pip">
            <div className="ob-pip-head">
              <span>{t("ob.progress.pip")}</span>
              <span className="muted">{pipStageText(s.pip, t)}</span>
              <span>{s.pip.percent}%</span>
            </div>
            <div className="boot-bar">
              <div className="ob-pip-fill" style={{ width: `${s.pip.percent}%` }} />
            </div>
            {s.pip.line && <code className="ob-pip-line">{s.pip.line}</code>}
          </div>
        )}
        <div className="ob-log-title">{t("ob.progress.log")}</div>
        <div className="ob-log" ref={logRef} id="ob-log" tabIndex={0} role="region" aria-label={t("ob.progress.log")}>
          {s.lines.length === 0 && <div className="muted">{t("ob.progress.waiting")}</div>}
          {s.lines.map((l, i) => (
            <div key={i} className={`ob-log-line ${lineTone(l.text)}`}>
              <span className="ob-log-time">[{l.time}]</span> {l.text}
            </div>
          ))}
          {s.running && s.lines.length > 0 && <div className="muted ob-log-busy">{t("ob.progress.busy")}</div>}
        </div>
      </div>
    </Frame>
  );
}

// The steps that failed, each with its reason, and where the whole log is.
function Failures({ w, failed }: { w: WizardFlow; failed: Task[] }) {
  const t = useSetupT();
  const choices = useWizardState(w, (s) => s.choices);
  const logPath = useWizardState(w, (s) => s.logPath);
  return (
    <div className="ob-failures">
      <ul id="ob-failed">
        {failed.map((task) => (
          <li key={task.id} data-task={task.id} title={task.detail}>
            <strong>{taskLabel(task.id, choices, t)}</strong>
            {task.detail && <span className="muted"> · {task.detail}</span>}
          </li>
        ))}
      </ul>
      {logPath && (
        <div className="ob-done-log">
          {t("ob.done.log")}
          <Path path={logPath} id="ob-log-path" />
        </div>
      )}
    </div>
  );
}

function Done({ w }: { w: WizardFlow }) {
  const t = useSetupT();
  const errors = useWizardState(w, (s) => s.errors);
  const tasks = useWizardState(w, (s) => s.tasks);
  const failed = tasks.filter((task) => task.status === "error");
  const [leaving, setLeaving] = useState(false);
  return (
    <Frame
      w={w}
      page="ob-done"
      title={t("ob.done.title")}
      foot={
        <Button
          kind="primary"
          icon="play"
          id="ob-enter"
          disabled={leaving}
          onClick={carryFocus(() => {
            setLeaving(true);
            return w.finish();
          })}
        >
          {t("ob.done.enter")}
        </Button>
      }
    >
      <div className={`ob-done-mark${errors ? " is-warn" : ""}`}>
        <Icon name={errors ? "alert" : "check"} size={36} />
      </div>
      {errors ? (
        <div className="alert alert-warn" id="ob-partial">
          <div>
            <strong>{t("ob.done.partialTitle")}</strong>
            <div>{t("ob.done.partial")}</div>
            {failed.length > 0 && <Failures w={w} failed={failed} />}
          </div>
        </div>
      ) : failed.length > 0 ? (
        // A step whose failure the run does not count as an error still says so.
        <div className="ob-failures-quiet">
          <div>{t("ob.done.someFailed")}</div>
          <Failures w={w} failed={failed} />
        </div>
      ) : (
        <p className="muted">{t("ob.done.body")}</p>
      )}
    </Frame>
  );
}

// The wizard last shown, whose run may outlive the view: the tray's status
// item shows the status panel in the middle of a run, and the wizard opened
// again then shows that run, rather than its first page and a second run
// beside the first.
let lastShown: { desktop: Desktop; w: WizardFlow } | null = null;

export default function Wizard({ logo }: { logo: string }) {
  const desktop = useDesktop();
  const w = useMemo(() => {
    if (lastShown?.desktop === desktop && lastShown.w.store.get().running) return lastShown.w;
    const w = createWizard(desktop.ctx, desktop.heartbeat, () => {
      desktop.store.set({ screen: "main" });
      navigate("status");
    });
    lastShown = { desktop, w };
    return w;
  }, [desktop]);
  const page = useWizardState(w, (s) => s.page);
  const running = useWizardState(w, (s) => s.running);

  // A page the wizard turns to has the focus on its heading, whatever turned
  // it: the button pressed went with the page before, which left the focus
  // nowhere, and a screen reader now says which page this is. The page stays
  // where it was scrolled, as before.
  const view = useRef<HTMLDivElement>(null);
  const pageShown = useRef(page);
  useEffect(() => {
    if (pageShown.current === page) return;
    pageShown.current = page;
    view.current?.querySelector<HTMLElement>(".ob-title")?.focus({ preventScroll: true });
  }, [page]);

  useEffect(() => {
    if (!w.store.get().running) void w.open();
    // Ctrl+Shift+O goes back to the first page (not in the middle of a run).
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.shiftKey && e.key.toLowerCase() === "o" && !w.store.get().running) void w.enter();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [w]);

  return (
    <div className="wizard ob" id="wizard" data-running={running} ref={view}>
      <div className="ob-toolbar">
        <ThemeButton />
        <LanguageButton />
      </div>
      {page === "ob-welcome" && <Welcome w={w} logo={logo} />}
      {page === "ob-agreement" && <Agreement w={w} />}
      {page === "ob-llm" && <Models w={w} />}
      {page === "ob-im" && <Channels w={w} />}
      {page === "ob-cli" && <Commands w={w} />}
      {page === "ob-progress" && <Progress w={w} />}
      {page === "ob-done" && <Done w={w} />}
    </div>
  );
}
