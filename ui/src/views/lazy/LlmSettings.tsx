// The settings step "LLM endpoints": the three endpoint lists, their keys,
// saved server first and applied by a restart of the server.
import { useState } from "react";
import { normaliseEndpoints } from "../../flows/config";
import { bridgeMessage, errorText } from "../../flows/errors";
import {
  ENDPOINT_LISTS,
  listModels,
  loadLlmSettings,
  loadProviders,
  saveLlmSettings,
  type EndpointList,
  type Provider,
} from "../../flows/settings";
import type { Endpoint, EndpointsConfig } from "../../flows/state";
import { Button, Card, Empty, radioKeys, radioTab, TrimmedInput } from "../../ui/controls";
import { useFocusAfterWork } from "../../ui/focus";
import { useDesktop, useDesktopState, useT } from "../context";
import { SettingsPage, useLoaded } from "./SettingsPage";

const LIST_LABEL = { endpoints: "llm.chat", compiler_endpoints: "llm.compiler", stt_endpoints: "llm.stt" } as const;

// The providers to choose from (none while they load or when none answers).
export function useProviders(): Provider[] {
  const desktop = useDesktop();
  const [providers] = useLoaded(() => loadProviders(desktop.ctx), () => [], [desktop]);
  return providers ?? [];
}

// What the provider answered for an endpoint's models.
type ModelsState = { busy: true } | { busy: false; models: string[] } | { busy: false; error: string } | { busy: false; needUrl: true };

// Whom a model list was asked of: an endpoint's type, address and provider.
function modelSource(e: Endpoint): string {
  return JSON.stringify([e.api_type || "openai", (e.base_url ?? "").trim(), e.provider || null]);
}

// The provider's models for the endpoint as it stands, to pick one from: the
// desktop asks the server's bridge with the key typed (or kept) for it.
function ModelPicker(props: { endpoint: Endpoint; apiKey: string; onPick: (model: string) => void }) {
  const desktop = useDesktop();
  const t = useT();
  // The form is kept by its place in the list, so another endpoint can move
  // into it (when one above is removed, or another list is shown): what was
  // asked of another provider or address is not this endpoint's to pick from.
  const [asked, setAsked] = useState<{ source: string; state: ModelsState } | null>(null);
  if (!desktop.ctx.platform.desktop) return null;
  const source = modelSource(props.endpoint);
  const state = asked?.source === source ? asked.state : null;
  const fetchModels = async () => {
    const set = (s: ModelsState) => setAsked({ source, state: s });
    if (!props.endpoint.base_url?.trim()) {
      set({ busy: false, needUrl: true });
      return;
    }
    set({ busy: true });
    try {
      set({ busy: false, models: await listModels(desktop.ctx, props.endpoint, props.apiKey) });
    } catch (e) {
      set({ busy: false, error: bridgeMessage(errorText(e)) });
    }
  };
  let shown: React.ReactNode = null;
  if (state?.busy) shown = <span className="muted">{t("llm.fetchingModels")}</span>;
  else if (state && "needUrl" in state)
    shown = (
      <span className="models-error" role="alert">
        {t("llm.modelsNeedUrl")}
      </span>
    );
  else if (state && "error" in state)
    shown = (
      <span className="models-error" role="alert">
        {t("llm.modelsFailed", { error: state.error })}
      </span>
    );
  else if (state && state.models.length === 0) shown = <span className="muted">{t("llm.modelsNone")}</span>;
  else if (state)
    shown = (
      <>
        <span className="muted">{t(state.models.length === 1 ? "llm.modelFound" : "llm.modelsFound", { n: state.models.length })}</span>
        <span className="model-chips">
          {state.models.map((m) => (
            <button
              key={m}
              type="button"
              className={`model-chip${m === props.endpoint.model ? " is-on" : ""}`}
              aria-pressed={m === props.endpoint.model}
              onClick={() => props.onPick(m)}
            >
              {m}
            </button>
          ))}
        </span>
      </>
    );
  return (
    <div className="model-picker" data-models={state && !state.busy && "models" in state ? state.models.length : undefined}>
      <Button small icon="refresh" disabled={state?.busy === true} onClick={() => void fetchModels()}>
        {t("llm.fetchModels")}
      </Button>
      {shown}
    </div>
  );
}

export function EndpointForm(props: {
  endpoint: Endpoint;
  providers: Provider[];
  keySet: boolean;
  keyValue: string;
  // The key to list the provider's models with: the one typed, else the one kept.
  listKey: string;
  onChange: (e: Endpoint) => void;
  onKey: (value: string) => void;
  onRemove: () => void;
}) {
  const t = useT();
  const e = props.endpoint;
  // A key variable's name is looked up as typed: it is trimmed here, where
  // it is entered, so that a stray space cannot part an endpoint from its key.
  const field = (k: keyof Endpoint, label: string, placeholder?: string) => (
    <label className="field">
      <span>{label}</span>
      {k === "api_key_env" ? (
        <TrimmedInput value={String(e[k] ?? "")} placeholder={placeholder} onChange={(v) => props.onChange({ ...e, [k]: v })} />
      ) : (
        <input value={String(e[k] ?? "")} placeholder={placeholder} onChange={(ev) => props.onChange({ ...e, [k]: ev.target.value })} />
      )}
    </label>
  );
  return (
    <div className="endpoint-form">
      <div className="form-grid">
        {field("name", t("llm.name"), "primary")}
        <label className="field">
          <span>{t("llm.provider")}</span>
          <select
            value={e.provider ?? ""}
            onChange={(ev) => {
              const p = props.providers.find((x) => x.slug === ev.target.value);
              props.onChange({
                ...e,
                provider: ev.target.value,
                api_type: e.api_type || p?.api_type || "",
                base_url: e.base_url || p?.base_url || "",
              });
            }}
          >
            <option value="">—</option>
            {props.providers.map((p) => (
              <option key={p.slug} value={p.slug}>
                {p.name}
              </option>
            ))}
            {e.provider && !props.providers.some((p) => p.slug === e.provider) && <option value={e.provider}>{e.provider}</option>}
          </select>
        </label>
        <label className="field">
          <span>{t("llm.apiType")}</span>
          <select value={e.api_type ?? "openai"} onChange={(ev) => props.onChange({ ...e, api_type: ev.target.value })}>
            <option value="openai">openai</option>
            <option value="anthropic">anthropic</option>
          </select>
        </label>
        {field("model", t("llm.model"), "gpt-4o-mini")}
        <div className="field-wide">{field("base_url", t("llm.baseUrl"), "https://api.openai.com/v1")}</div>
        {field("api_key_env", t("llm.keyEnv"), "OPENAI_API_KEY")}
        <label className="field">
          <span>{t("llm.apiKey")}</span>
          <input
            type="password"
            autoComplete="off"
            value={props.keyValue}
            placeholder={props.keySet ? t("llm.apiKeyKeep") : "sk-..."}
            onChange={(ev) => props.onKey(ev.target.value)}
            disabled={!e.api_key_env?.trim()}
          />
        </label>
        <label className="field">
          <span>{t("llm.priority")}</span>
          <input
            type="number"
            min={1}
            value={e.priority ?? ""}
            onChange={(ev) => props.onChange({ ...e, priority: ev.target.value === "" ? undefined : Number(ev.target.value) })}
          />
        </label>
      </div>
      <div className="endpoint-actions">
        <ModelPicker endpoint={e} apiKey={props.listKey} onPick={(model) => props.onChange({ ...e, model })} />
        <Button small kind="ghost" icon="trash" onClick={props.onRemove}>
          {t("llm.remove")}
        </Button>
      </div>
    </div>
  );
}

// Where the focus goes once an endpoint's "删除" pressed from the keyboard
// has removed it. The forms are the list's places: the next endpoint takes
// the removed one's form, whose button keeps the focus; the last one's form
// goes, and the focus goes to the "删除" of the one before, else to the
// list's add button (`add`).
export function afterEndpointRemoval(add: string) {
  return (pressed: HTMLElement) => {
    const before = pressed.closest(".endpoint-form")?.previousElementSibling;
    return [pressed, before?.matches(".endpoint-form") ? before.querySelector(".endpoint-actions > button") : null, document.querySelector(add)];
  };
}

// The step of the chosen workspace: what another one's step loaded or held
// of edits goes with a switch, as a save would write it into this one.
export default function LlmSettings() {
  const workspace = useDesktopState((s) => s.currentWorkspaceId);
  return <WorkspaceLlmSettings key={workspace ?? ""} />;
}

function WorkspaceLlmSettings() {
  const desktop = useDesktop();
  const t = useT();
  const [loaded, error] = useLoaded(
    () => loadLlmSettings(desktop.ctx),
    () => ({ config: normaliseEndpoints({}), env: {} }),
    [desktop],
  );
  const [edited, setConfig] = useState<EndpointsConfig | null>(null);
  const [keys, setKeys] = useState<Record<string, string>>({});
  const providers = useProviders();
  const [list, setList] = useState<EndpointList>("endpoints");
  const [saving, setSaving] = useState(false);
  const press = useFocusAfterWork();

  const config = edited ?? loaded?.config ?? null;
  const env: Record<string, string> = loaded?.env ?? {};
  if (!config)
    return (
      <SettingsPage id="settings-llm" title={t("llm.title")} error={error} loading>
        {null}
      </SettingsPage>
    );
  const endpoints = config[list];
  const update = (next: Endpoint[]) => setConfig({ ...config, [list]: next });

  return (
    <SettingsPage id="settings-llm" title={t("llm.title")} intro={t("llm.intro")} error={error} loading={false}>
      <div className="segmented segmented-tabs" role="radiogroup" aria-labelledby="settings-llm-title" onKeyDown={radioKeys}>
        {ENDPOINT_LISTS.map((l) => (
          <button key={l} type="button" role="radio" aria-checked={l === list} tabIndex={radioTab(l === list)} className={l === list ? "is-on" : ""} onClick={() => setList(l)}>
            {t(LIST_LABEL[l])} <span className="count">{config[l].length}</span>
          </button>
        ))}
      </div>
      <Card>
        {endpoints.length === 0 && <Empty>{t("llm.empty")}</Empty>}
        {endpoints.map((e, i) => (
          <EndpointForm
            key={i}
            endpoint={e}
            providers={providers}
            keySet={Boolean(e.api_key_env && env[e.api_key_env])}
            keyValue={(e.api_key_env && keys[e.api_key_env]) || ""}
            listKey={(e.api_key_env && (keys[e.api_key_env] || env[e.api_key_env])) || ""}
            onChange={(next) => update(endpoints.map((x, j) => (j === i ? next : x)))}
            onKey={(value) => e.api_key_env && setKeys({ ...keys, [e.api_key_env.trim()]: value })}
            onRemove={press(() => update(endpoints.filter((_, j) => j !== i)), afterEndpointRemoval("#llm-add"))}
          />
        ))}
        <div className="form-foot">
          <Button
            icon="plus"
            id="llm-add"
            onClick={() => update([...endpoints, { name: "", api_type: "openai", priority: endpoints.length + 1 }])}
          >
            {t("llm.add")}
          </Button>
          <div className="topbar-spacer" />
          <Button
            kind="primary"
            icon="check"
            disabled={saving}
            id="settings-save"
            onClick={async () => {
              setSaving(true);
              try {
                if (await saveLlmSettings(desktop.ctx, config, keys)) setKeys({});
              } finally {
                setSaving(false);
              }
            }}
          >
            {saving ? t("settings.saving") : t("settings.save")}
          </Button>
        </div>
      </Card>
    </SettingsPage>
  );
}
