// The flows: the workspace's flows; the editor of one, its steps an ordered, indented list in
// which if steps hold a then and an else list and loops hold their body (steps are added, moved
// and removed in place), and the flow's own variables; a run with an environment that streams
// each step as "flow-event" sends it, a request row opening its whole stored result; Stop; the
// past runs, and each finished one exported as JSON or HTML.

import { createSignal, For, Index, onCleanup, onMount, Show, type JSX } from 'solid-js';
import { createStore, produce, reconcile } from 'solid-js/store';
import { describe } from '../api/errors';
import type { CollectionJson, FolderJson, RequestNodeJson, Uuid } from '../api/types';
import type { AppState } from '../state';
import { saveExport } from './save';

type Op = 'equals' | 'not-equals' | 'contains' | 'greater-than' | 'less-than' | 'exists' | 'missing';
const OPS: Op[] = ['equals', 'not-equals', 'contains', 'greater-than', 'less-than', 'exists', 'missing'];

type Extract =
  | { variable: string; from: 'body'; pointer: string }
  | { variable: string; from: 'header'; name: string }
  | { variable: string; from: 'status' };

type Step =
  | { step: 'request'; node: RequestNodeJson; extract: Extract[] }
  | { step: 'if'; id: Uuid; condition: { variable: string; op: Op; value: string }; then: Step[]; else: Step[] }
  | { step: 'for-each'; id: Uuid; over: string; item: string; steps: Step[] }
  | { step: 'set-variable'; id: Uuid; name: string; value: string }
  | { step: 'delay'; id: Uuid; duration_ms: number };

interface Flow {
  id: Uuid;
  name: string;
  variables: Record<string, string>;
  steps: Step[];
}

interface FlowEntry {
  id: Uuid;
  name: string;
  updated_at: string;
}

interface FlowRunSummary {
  id: Uuid;
  flow_id: Uuid;
  name: string;
  environment_name: string | null;
  status: 'running' | 'passed' | 'failed' | 'errored' | 'cancelled';
  started_at: string;
  finished_at: string | null;
  passed: number;
  failed: number;
  /** Why the run ended errored when the store refused one of its writes. */
  error?: string;
}

interface ResultView {
  name: string;
  status: string;
  request: { method: string; url: string } | null;
  response: { status: number; body: { text: string } } | null;
  error: string | null;
}

interface Assigned {
  name: string;
  value: string;
}

type StepView = { position: number; step_id: Uuid | null; depth: number } & (
  | { kind: 'request'; result: ResultView; set: Assigned[]; duration_ms: number }
  | { kind: 'branch'; condition: { variable: string; op: Op; value: string }; held: boolean; actual: string | null }
  | { kind: 'loop'; over: string; item: string; count: number }
  | { kind: 'item'; index: number; set: Assigned }
  | { kind: 'set'; set: Assigned }
  | { kind: 'delay'; duration_ms: number }
  | { kind: 'stopped'; message: string }
);

type FlowEvent =
  | { run_id: Uuid; type: 'step'; step: StepView }
  | { run_id: Uuid; type: 'finished'; summary: FlowRunSummary };

// A version 4 UUID from the page's random source.
function newId(): Uuid {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = ((b[6] ?? 0) & 0x0f) | 0x40;
  b[8] = ((b[8] ?? 0) & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// Every request of a collection with its place, in tree order.
function requestsOf(collection: CollectionJson): { label: string; node: RequestNodeJson }[] {
  const out: { label: string; node: RequestNodeJson }[] = [];
  const walk = (f: FolderJson, prefix: string) => {
    for (const sub of f.folders ?? []) walk(sub, `${prefix}${sub.name} / `);
    for (const r of f.requests ?? []) out.push({ label: `${prefix}${r.name}`, node: r });
  };
  walk(collection, '');
  return out;
}

const freshStep = (kind: Step['step']): Step => {
  switch (kind) {
    case 'request':
      return { step: 'request', node: { id: newId(), name: '', request: { method: 'GET', url: '' } as RequestNodeJson['request'] }, extract: [] };
    case 'if':
      return { step: 'if', id: newId(), condition: { variable: '', op: 'equals', value: '' }, then: [], else: [] };
    case 'for-each':
      return { step: 'for-each', id: newId(), over: '', item: 'item', steps: [] };
    case 'set-variable':
      return { step: 'set-variable', id: newId(), name: '', value: '' };
    case 'delay':
      return { step: 'delay', id: newId(), duration_ms: 0 };
  }
};

const KIND_LABELS: Record<Step['step'], string> = {
  request: 'Request',
  if: 'If',
  'for-each': 'For each',
  'set-variable': 'Set variable',
  delay: 'Delay',
};

// Changes a list of steps in the flow being edited; nested lists pass on a narrowed one.
type Mutate = (change: (steps: Step[]) => void) => void;

function StepList(props: { steps: Step[]; mutate: Mutate; depth: number; state: AppState; testId: string }) {
  const s = props.state;
  return (
    <div class="flow-steps" data-testid={props.testId} data-depth={props.depth}>
      <Index each={props.steps}>
        {(step, i) => {
          const change = (f: (st: Step) => void) =>
            props.mutate((list) => {
              const at = list[i];
              if (at) f(at);
            });
          const move = (by: number) =>
            props.mutate((list) => {
              const to = i + by;
              if (to < 0 || to >= list.length) return;
              const [taken] = list.splice(i, 1);
              if (taken) list.splice(to, 0, taken);
            });
          const nested =
            (pick: (st: Step) => Step[]): Mutate =>
            (f) =>
              props.mutate((list) => {
                const at = list[i];
                if (at) f(pick(at));
              });
          // The value as an accessor: read in the attribute's own effect, so typing never rebuilds
          // the step's body (and never takes the focus away).
          const input = (value: () => string, set: (v: string) => void, testId: string, placeholder = '') => (
            <input value={value()} placeholder={placeholder} onInput={(e) => set(e.currentTarget.value)} data-testid={testId} />
          );
          const body = (): JSX.Element => {
            const st = step();
            switch (st.step) {
              case 'request': {
                const [collectionId, setCollectionId] = createSignal<Uuid | null>(null);
                const choices = () => {
                  const id = collectionId();
                  const c = id ? s.collectionViews().get(id)?.collection : undefined;
                  return c ? requestsOf(c) : [];
                };
                return (
                  <>
                    <span class="flow-request-name" data-testid="flow-request-name">
                      {st.node.name || 'No request picked'} {st.node.request?.url ?? ''}
                    </span>
                    <select
                      value={collectionId() ?? ''}
                      onChange={(e) => {
                        const id = e.currentTarget.value || null;
                        setCollectionId(id);
                        if (id && !s.collectionViews().has(id)) void s.collections.get(id).catch(() => undefined);
                      }}
                      data-testid="flow-request-collection"
                    >
                      <option value="">Collection…</option>
                      <For each={s.collectionList()}>{(c) => <option value={c.id}>{c.name}</option>}</For>
                    </select>
                    <select
                      value=""
                      onChange={(e) => {
                        const picked = choices().find((r) => r.node.id === e.currentTarget.value);
                        if (!picked) return;
                        // A fresh id: the same request may be picked twice, and step ids are unique.
                        const node = { ...structuredClone(picked.node), id: newId() };
                        change((x) => {
                          if (x.step === 'request') x.node = node;
                        });
                      }}
                      data-testid="flow-request-pick"
                    >
                      <option value="">Request…</option>
                      <For each={choices()}>{(r) => <option value={r.node.id}>{r.label}</option>}</For>
                    </select>
                    <div class="flow-extracts">
                      <Index each={st.extract}>
                        {(ex, j) => {
                          const setEx = (f: (e: Extract) => void) =>
                            change((x) => {
                              const at = x.step === 'request' ? x.extract[j] : undefined;
                              if (at) f(at);
                            });
                          return (
                            <div class="flow-extract" data-testid="flow-extract">
                              {input(() => ex().variable, (v) => setEx((e) => (e.variable = v)), 'flow-extract-variable', 'variable')}
                              <select
                                value={ex().from}
                                onChange={(e) => {
                                  const from = e.currentTarget.value as Extract['from'];
                                  change((x) => {
                                    if (x.step !== 'request') return;
                                    const variable = x.extract[j]?.variable ?? '';
                                    x.extract[j] =
                                      from === 'body' ? { variable, from, pointer: '' } : from === 'header' ? { variable, from, name: '' } : { variable, from };
                                  });
                                }}
                                data-testid="flow-extract-from"
                              >
                                <option value="body">body</option>
                                <option value="header">header</option>
                                <option value="status">status</option>
                              </select>
                              <Show when={ex().from === 'body'}>
                                {input(() => (ex() as { pointer: string }).pointer, (v) => setEx((e) => ((e as { pointer: string }).pointer = v)), 'flow-extract-pointer', '/pointer')}
                              </Show>
                              <Show when={ex().from === 'header'}>
                                {input(() => (ex() as { name: string }).name, (v) => setEx((e) => ((e as { name: string }).name = v)), 'flow-extract-header', 'header')}
                              </Show>
                              <button
                                onClick={() =>
                                  change((x) => {
                                    if (x.step === 'request') x.extract.splice(j, 1);
                                  })
                                }
                              >
                                Remove
                              </button>
                            </div>
                          );
                        }}
                      </Index>
                      <button
                        onClick={() =>
                          change((x) => {
                            if (x.step === 'request') x.extract.push({ variable: '', from: 'body', pointer: '' });
                          })
                        }
                        data-testid="flow-add-extract"
                      >
                        Keep a value
                      </button>
                    </div>
                  </>
                );
              }
              case 'if':
                return (
                  <>
                    {input(() => st.condition.variable, (v) => change((x) => x.step === 'if' && (x.condition.variable = v)), 'flow-if-variable', 'variable')}
                    <select value={st.condition.op} onChange={(e) => change((x) => x.step === 'if' && (x.condition.op = e.currentTarget.value as Op))} data-testid="flow-if-op">
                      <For each={OPS}>{(op) => <option value={op}>{op}</option>}</For>
                    </select>
                    {input(() => st.condition.value, (v) => change((x) => x.step === 'if' && (x.condition.value = v)), 'flow-if-value', 'value')}
                    <div class="flow-branch">
                      <span>Then</span>
                      <StepList steps={st.then} mutate={nested((x) => (x as { then: Step[] }).then)} depth={props.depth + 1} state={s} testId="flow-then" />
                      <span>Else</span>
                      <StepList steps={st.else} mutate={nested((x) => (x as { else: Step[] }).else)} depth={props.depth + 1} state={s} testId="flow-else" />
                    </div>
                  </>
                );
              case 'for-each':
                return (
                  <>
                    {input(() => st.over, (v) => change((x) => x.step === 'for-each' && (x.over = v)), 'flow-loop-over', 'list variable')}
                    {input(() => st.item, (v) => change((x) => x.step === 'for-each' && (x.item = v)), 'flow-loop-item', 'item variable')}
                    <StepList steps={st.steps} mutate={nested((x) => (x as { steps: Step[] }).steps)} depth={props.depth + 1} state={s} testId="flow-loop-body" />
                  </>
                );
              case 'set-variable':
                return (
                  <>
                    {input(() => st.name, (v) => change((x) => x.step === 'set-variable' && (x.name = v)), 'flow-set-name', 'name')}
                    {input(() => st.value, (v) => change((x) => x.step === 'set-variable' && (x.value = v)), 'flow-set-value', 'value')}
                  </>
                );
              case 'delay':
                return (
                  <input
                    type="number"
                    min="0"
                    value={st.duration_ms}
                    onInput={(e) => change((x) => x.step === 'delay' && (x.duration_ms = Math.max(0, Number(e.currentTarget.value) || 0)))}
                    data-testid="flow-delay-ms"
                  />
                );
            }
          };
          return (
            <div class="flow-step" style={{ 'margin-left': `${props.depth ? 1 : 0}rem` }} data-testid="flow-step" data-kind={step().step}>
              <div class="flow-step-head">
                <strong>{KIND_LABELS[step().step]}</strong>
                <button onClick={() => move(-1)} disabled={i === 0} data-testid="flow-step-up">Up</button>
                <button onClick={() => move(1)} disabled={i === props.steps.length - 1} data-testid="flow-step-down">Down</button>
                <button onClick={() => props.mutate((list) => list.splice(i, 1))} data-testid="flow-step-remove">Remove</button>
              </div>
              <div class="flow-step-body">{body()}</div>
            </div>
          );
        }}
      </Index>
      <div class="flow-add" data-testid="flow-add">
        <For each={Object.keys(KIND_LABELS) as Step['step'][]}>
          {(kind) => (
            <button onClick={() => props.mutate((list) => list.push(freshStep(kind)))} data-testid={`flow-add-${kind}`}>
              + {KIND_LABELS[kind]}
            </button>
          )}
        </For>
      </div>
    </div>
  );
}

// One line of a step view, by kind.
function stepText(v: StepView): string {
  switch (v.kind) {
    case 'request':
      return `${v.result.request?.method ?? ''} ${v.result.name}`.trim();
    case 'branch':
      return `If ${v.condition.variable} ${v.condition.op} ${v.condition.value} → ${v.held ? 'Then' : 'Else'} (${v.actual ?? 'not set'})`;
    case 'loop':
      return `For each ${v.item} in ${v.over} (${v.count} items)`;
    case 'item':
      return `Item ${v.index + 1}: ${v.set.name} = ${v.set.value}`;
    case 'set':
      return `Set ${v.set.name} = ${v.set.value}`;
    case 'delay':
      return `Delay ${v.duration_ms} ms`;
    case 'stopped':
      return v.message;
  }
}

const stepStatus = (v: StepView): string =>
  v.kind === 'request' ? v.result.status : v.kind === 'stopped' ? 'stopped' : v.kind === 'branch' ? (v.held ? 'then' : 'else') : '';

export function FlowsScreen(props: { state: AppState; onClose: () => void }) {
  const s = props.state;
  const [flows, setFlows] = createSignal<FlowEntry[]>([]);
  const [flow, setFlow] = createStore<{ current: Flow | null }>({ current: null });
  const [newName, setNewName] = createSignal('');
  const [error, setError] = createSignal<string | null>(null);
  const [saved, setSaved] = createSignal(false);
  const [environmentId, setEnvironmentId] = createSignal<Uuid | null>(null);
  const [run, setRun] = createSignal<FlowRunSummary | null>(null);
  const [steps, setSteps] = createSignal<StepView[]>([]);
  const [detail, setDetail] = createSignal<ResultView | null>(null);
  const [past, setPast] = createSignal<FlowRunSummary[]>([]);
  const running = () => run()?.status === 'running';

  const guard = async (f: () => Promise<void>) => {
    setError(null);
    try {
      await f();
    } catch (e) {
      setError(describe(e));
    }
  };
  const refresh = () =>
    guard(async () => {
      setFlows(await s.client.call<FlowEntry[]>('flows_list', {}));
    });
  const refreshPast = (id: Uuid) =>
    guard(async () => {
      setPast(await s.client.call<FlowRunSummary[]>('flow_runs_list', { flow_id: id }));
    });

  let runId: Uuid | null = null;
  const early: FlowEvent[] = [];
  const apply = (e: FlowEvent) => {
    if (e.type === 'step') setSteps((list) => [...list, e.step]);
    else {
      setRun(e.summary);
      void refreshPast(e.summary.flow_id);
    }
  };
  const stop = s.client.listen('flow', (payloads) => {
    for (const p of payloads as FlowEvent[]) {
      if (runId === null) early.push(p);
      else if (p.run_id === runId) apply(p);
    }
  });
  onCleanup(stop);
  onMount(() => void refresh());

  const open = (id: Uuid) =>
    guard(async () => {
      const got = await s.client.call<Flow>('flow_get', { id });
      setFlow('current', reconcile(got));
      setSaved(false);
      setRun(null);
      setSteps([]);
      setDetail(null);
      void refreshPast(id);
    });
  const create = () =>
    guard(async () => {
      const made = await s.client.call<Flow>('flow_create', { name: newName() });
      setNewName('');
      await refresh();
      await open(made.id);
    });
  const mutateTop: Mutate = (change) => {
    setSaved(false);
    setFlow('current', produce((f) => f && change(f.steps)));
  };
  const save = () =>
    guard(async () => {
      const f = flow.current;
      if (!f) return;
      await s.client.call('flow_update', { flow: JSON.parse(JSON.stringify(f)) });
      setSaved(true);
      await refresh();
    });
  const remove = () =>
    guard(async () => {
      const f = flow.current;
      if (!f) return;
      await s.client.call('flow_delete', { id: f.id });
      setFlow('current', null);
      await refresh();
    });
  const start = () =>
    guard(async () => {
      const f = flow.current;
      if (!f) return;
      setSteps([]);
      setDetail(null);
      runId = null;
      early.length = 0;
      const summary = await s.client.call<FlowRunSummary>('flow_run', { id: f.id, environment_id: environmentId() });
      runId = summary.id;
      setRun(summary);
      for (const e of early.splice(0)) if (e.run_id === runId) apply(e);
    });
  const cancel = () =>
    guard(async () => {
      const r = run();
      if (r) await s.client.call<boolean>('flow_cancel', { id: r.id });
    });
  const showPast = (p: FlowRunSummary) =>
    guard(async () => {
      const got = await s.client.call<{ summary: FlowRunSummary; steps: StepView[] }>('flow_run_get', { id: p.id });
      runId = got.summary.id;
      setRun(got.summary);
      setSteps(got.steps);
      setDetail(null);
    });
  const openResult = (v: StepView) =>
    guard(async () => {
      const r = run();
      if (!r || v.kind !== 'request') return;
      setDetail(await s.client.call<ResultView>('flow_result_get', { run_id: r.id, position: v.position }));
    });
  const exportRun = (format: 'json' | 'html') =>
    guard(async () => {
      const r = run();
      if (!r) return;
      const file = await s.client.call<{ file_name: string; content: string }>('flow_export', { id: r.id, format });
      await saveExport(s.client, file, format === 'json' ? 'application/json' : 'text/html');
    });

  const variables = () => Object.entries(flow.current?.variables ?? {});
  const setVariables = (entries: [string, string][]) => {
    setSaved(false);
    setFlow('current', 'variables', reconcile(Object.fromEntries(entries)));
  };

  return (
    <section class="flows" data-testid="flows">
      <header class="runner-bar">
        <h2>Flows</h2>
        <span class="spacer" />
        <button onClick={() => props.onClose()} data-testid="flows-close">Close</button>
      </header>
      <Show when={error()}>
        <p class="field-error" data-testid="flows-error">{error()}</p>
      </Show>
      <div class="flows-main">
        <nav class="flows-list">
          <ul data-testid="flows-list">
            <For each={flows()}>
              {(f) => (
                <li classList={{ on: flow.current?.id === f.id }} onClick={() => void open(f.id)} data-testid="flows-item">
                  {f.name}
                </li>
              )}
            </For>
          </ul>
          <input aria-label="New flow name" value={newName()} placeholder="New flow name" onInput={(e) => setNewName(e.currentTarget.value)} data-testid="flows-new-name" />
          <button onClick={() => void create()} data-testid="flows-create">Create</button>
        </nav>
        <Show when={flow.current}>
          {(f) => (
            <div class="flow-editor" data-testid="flow-editor">
              <input value={f().name} onInput={(e) => (setSaved(false), setFlow('current', 'name', e.currentTarget.value))} data-testid="flow-name" />
              <h3>Variables</h3>
              <div class="flow-variables" data-testid="flow-variables">
                <Index each={variables()}>
                  {(entry, i) => (
                    <div class="flow-variable" data-testid="flow-variable">
                      <input
                        value={entry()[0]}
                        onChange={(e) => setVariables(variables().map((v, j) => (j === i ? [e.currentTarget.value, v[1]] : v)))}
                        data-testid="flow-variable-name"
                      />
                      <input
                        value={entry()[1]}
                        onChange={(e) => setVariables(variables().map((v, j) => (j === i ? [v[0], e.currentTarget.value] : v)))}
                        data-testid="flow-variable-value"
                      />
                      <button onClick={() => setVariables(variables().filter((_, j) => j !== i))}>Remove</button>
                    </div>
                  )}
                </Index>
                <button
                  onClick={() => {
                    let n = 1;
                    while (`variable${n}` in (flow.current?.variables ?? {})) n++;
                    setVariables([...variables(), [`variable${n}`, '']]);
                  }}
                  data-testid="flow-add-variable"
                >
                  Add variable
                </button>
              </div>
              <h3>Steps</h3>
              <StepList steps={f().steps} mutate={mutateTop} depth={0} state={s} testId="flow-top" />
              <div class="runner-actions">
                <button onClick={() => void save()} data-testid="flow-save">Save</button>
                <Show when={saved()}>
                  <span data-testid="flow-saved">Saved</span>
                </Show>
                <button onClick={() => void remove()} data-testid="flow-delete">Delete</button>
                <select value={environmentId() ?? ''} onChange={(e) => setEnvironmentId(e.currentTarget.value || null)} data-testid="flow-environment">
                  <option value="">No environment</option>
                  <For each={s.environments()}>{(env) => <option value={env.id}>{env.name}</option>}</For>
                </select>
                <button onClick={() => void start()} disabled={running()} data-testid="flow-run">Run</button>
                <button onClick={() => void cancel()} disabled={!running()} data-testid="flow-stop">Stop</button>
              </div>
              <Show when={run()}>
                {(r) => (
                  <div class="runner-progress" data-testid="flow-progress">
                    <span data-testid="flow-status">{r().status}</span> · <span>{r().passed} passed</span> · <span>{r().failed} failed</span>{' '}
                    <Show when={r().error}>
                      {(e) => <p class="field-error" role="alert" data-testid="flow-run-error">{e()}</p>}
                    </Show>
                    <Show when={!running()}>
                      <button onClick={() => void exportRun('json')} data-testid="flow-export-json">Export JSON</button>
                      <button onClick={() => void exportRun('html')} data-testid="flow-export-html">Export HTML</button>
                    </Show>
                  </div>
                )}
              </Show>
              <table class="runner-results" data-testid="flow-trace">
                <thead>
                  <tr>
                    <th>#</th>
                    <th>Kind</th>
                    <th>Step</th>
                    <th>Status</th>
                    <th>Time</th>
                  </tr>
                </thead>
                <tbody>
                  <For each={steps()}>
                    {(v) => (
                      <tr class={`run-${stepStatus(v)}`} onClick={() => void openResult(v)} data-testid="flow-trace-row" data-kind={v.kind}>
                        <td>{v.position + 1}</td>
                        <td>{v.kind}</td>
                        <td style={{ 'padding-left': `${0.6 + v.depth}rem` }}>{stepText(v)}</td>
                        <td data-testid="flow-trace-status">{stepStatus(v)}</td>
                        <td>{v.kind === 'request' || v.kind === 'delay' ? `${v.duration_ms} ms` : ''}</td>
                      </tr>
                    )}
                  </For>
                </tbody>
              </table>
              <Show when={detail()}>
                {(d) => (
                  <div class="runner-detail" data-testid="flow-detail">
                    <h3>
                      {d().name}: {d().status}
                    </h3>
                    <Show when={d().request}>{(req) => <p>{req().method} {req().url}</p>}</Show>
                    <Show when={d().error}><p class="field-error">{d().error}</p></Show>
                    <pre data-testid="flow-detail-body">{d().response?.body.text ?? ''}</pre>
                  </div>
                )}
              </Show>
              <h3>Past runs</h3>
              <ul class="runner-past" data-testid="flow-past">
                <For each={past()}>
                  {(p) => (
                    <li onClick={() => void showPast(p)} data-testid="flow-past-run">
                      {p.name} · {p.status} · {p.passed} passed, {p.failed} failed · {p.started_at}
                    </li>
                  )}
                </For>
              </ul>
            </div>
          )}
        </Show>
      </div>
    </section>
  );
}
