// The flows: the workspace's flows; the editor of one, its steps an ordered, indented list in
// which if steps hold a then and an else list and loops hold their body (steps are added, moved
// and removed in place), and the flow's own variables; a run with an environment that streams
// each step as "flow-event" sends it, a request row opening its whole stored result; Stop; the
// past runs, and each finished one exported as JSON or HTML.

import ArrowDown from 'lucide-solid/icons/arrow-down';
import ArrowUp from 'lucide-solid/icons/arrow-up';
import Download from 'lucide-solid/icons/download';
import Play from 'lucide-solid/icons/play';
import Plus from 'lucide-solid/icons/plus';
import Square from 'lucide-solid/icons/square';
import Trash from 'lucide-solid/icons/trash';
import Workflow from 'lucide-solid/icons/workflow';
import X from 'lucide-solid/icons/x';
import { createSignal, For, Index, onCleanup, onMount, Show, type JSX } from 'solid-js';
import { createStore, produce, reconcile } from 'solid-js/store';
import type { CollectionJson, FolderJson, RequestNodeJson, Uuid } from '../../api/types';
import { Badge, Button, CodeView, EmptyState, Facts, FormActions, IconButton, InlineError, Note, NumberField, Page, PageSection, Select, Table, TextField } from '../../kit';
import { useCommands } from '../../frame/commands';
import { StatusBadge, statusOf } from './run_status';
import { absoluteTime, errorSentence, formatDuration, plainReason, relativeTime } from '../../model/format';
import type { AppState } from '../../state';
import { saveExport } from './save';
import { environmentOf, keptSetup, NO_ENVIRONMENT } from '../../model/run_setup';
import './flows.css';

type Op = 'equals' | 'not-equals' | 'contains' | 'greater-than' | 'less-than' | 'exists' | 'missing';
// How each comparison reads in a sentence ("greeting equals hello").
const OP_WORDS: Record<Op, string> = {
  equals: 'equals',
  'not-equals': 'does not equal',
  contains: 'contains',
  'greater-than': 'is greater than',
  'less-than': 'is less than',
  exists: 'is set',
  missing: 'is not set',
};
const OPS = (Object.keys(OP_WORDS) as Op[]).map((op) => ({ value: op, label: OP_WORDS[op] }));
const unary = (op: Op) => op === 'exists' || op === 'missing';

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

const NO_COLLECTION = 'no-collection';
const NO_REQUEST = 'no-request';

function RequestStep(props: { st: Step & { step: 'request' }; change: (f: (st: Step) => void) => void; state: AppState }) {
  const s = props.state;
  const [collectionId, setCollectionId] = createSignal<Uuid | null>(null);
  const [picked, setPicked] = createSignal<Uuid | null>(null);
  const choices = () => {
    const id = collectionId();
    const c = id ? s.collectionViews().get(id)?.collection : undefined;
    return c ? requestsOf(c) : [];
  };
  const change = props.change;
  return (
    <>
      <p class="flow-request" data-testid="flow-request-name">
        <Show when={props.st.node.name} fallback={<span class="flow-muted">No request picked yet.</span>}>
          <Badge kind="method" method={props.st.node.request?.method ?? 'GET'} /> <span class="flow-request-title">{props.st.node.name}</span>{' '}
          <span class="flow-request-url">{props.st.node.request?.url ?? ''}</span>
        </Show>
      </p>
      <div class="flow-fields">
        <Select
          label="Collection"
          size="sm"
          value={collectionId() ?? NO_COLLECTION}
          options={[{ value: NO_COLLECTION, label: 'Choose a collection…', disabled: true }, ...s.collectionList().map((c) => ({ value: c.id, label: c.name }))]}
          onChange={(id) => {
            if (id === NO_COLLECTION) return;
            setCollectionId(id);
            setPicked(null);
            if (!s.collectionViews().has(id)) void s.collections.get(id).catch(() => undefined);
          }}
          testId="flow-request-collection"
        />
        <Select
          label="Request"
          size="sm"
          value={picked() ?? NO_REQUEST}
          disabled={collectionId() === null}
          options={[{ value: NO_REQUEST, label: 'Choose a request…', disabled: true }, ...choices().map((r) => ({ value: r.node.id, label: r.label }))]}
          onChange={(id) => {
            const chosen = choices().find((r) => r.node.id === id);
            if (!chosen) return;
            setPicked(id);
            // A fresh id: the same request may be picked twice, and step ids are unique.
            const node = { ...structuredClone(chosen.node), id: newId() };
            change((x) => {
              if (x.step === 'request') x.node = node;
            });
          }}
          testId="flow-request-pick"
        />
      </div>
      <div class="flow-extracts">
        <Index each={props.st.extract}>
          {(ex, j) => {
            const setEx = (f: (e: Extract) => void) =>
              change((x) => {
                const at = x.step === 'request' ? x.extract[j] : undefined;
                if (at) f(at);
              });
            return (
              <div class="flow-fields flow-extract" data-testid="flow-extract">
                <TextField label="Keep as variable" size="sm" mono value={ex().variable} placeholder="token" onInput={(v) => setEx((e) => (e.variable = v))} testId="flow-extract-variable" />
                <Select
                  label="From"
                  size="sm"
                  value={ex().from}
                  options={[
                    { value: 'body', label: 'The body' },
                    { value: 'header', label: 'A header' },
                    { value: 'status', label: 'The status' },
                  ]}
                  onChange={(from) =>
                    change((x) => {
                      if (x.step !== 'request') return;
                      const variable = x.extract[j]?.variable ?? '';
                      x.extract[j] = from === 'body' ? { variable, from, pointer: '' } : from === 'header' ? { variable, from, name: '' } : { variable, from };
                    })
                  }
                  testId="flow-extract-from"
                />
                <Show when={ex().from === 'body'}>
                  <TextField label="JSON pointer" size="sm" mono placeholder="/token" value={(ex() as { pointer: string }).pointer} onInput={(v) => setEx((e) => ((e as { pointer: string }).pointer = v))} testId="flow-extract-pointer" />
                </Show>
                <Show when={ex().from === 'header'}>
                  <TextField label="Header" size="sm" mono placeholder="Location" value={(ex() as { name: string }).name} onInput={(v) => setEx((e) => ((e as { name: string }).name = v))} testId="flow-extract-header" />
                </Show>
                <IconButton
                  label="Stop keeping this value"
                  icon={X}
                  size="sm"
                  onClick={() =>
                    change((x) => {
                      if (x.step === 'request') x.extract.splice(j, 1);
                    })
                  }
                />
              </div>
            );
          }}
        </Index>
        <div>
          <Button
            variant="quiet"
            size="sm"
            icon={Plus}
            onClick={() =>
              change((x) => {
                if (x.step === 'request') x.extract.push({ variable: '', from: 'body', pointer: '' });
              })
            }
            testId="flow-add-extract"
          >
            Keep a value
          </Button>
        </div>
      </div>
    </>
  );
}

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
          // Fields read the step through accessors, so typing never rebuilds the step's body (and
          // never takes the focus away).
          const body = (): JSX.Element => {
            const st = step();
            switch (st.step) {
              case 'request':
                return <RequestStep st={st} change={change} state={s} />;
              case 'if':
                return (
                  <>
                    <div class="flow-fields">
                      <TextField label="Variable" size="sm" mono placeholder="status" value={(step() as typeof st).condition.variable} onInput={(v) => change((x) => x.step === 'if' && (x.condition.variable = v))} testId="flow-if-variable" />
                      <Select label="Test" size="sm" value={(step() as typeof st).condition.op} options={OPS} onChange={(op) => change((x) => x.step === 'if' && (x.condition.op = op))} testId="flow-if-op" />
                      <Show when={!unary((step() as typeof st).condition.op)}>
                        <TextField label="Value" size="sm" mono value={(step() as typeof st).condition.value} onInput={(v) => change((x) => x.step === 'if' && (x.condition.value = v))} testId="flow-if-value" />
                      </Show>
                    </div>
                    <div class="flow-branch">
                      <h4 class="flow-branch-title">Then</h4>
                      <StepList steps={st.then} mutate={nested((x) => (x as { then: Step[] }).then)} depth={props.depth + 1} state={s} testId="flow-then" />
                      <h4 class="flow-branch-title">Else</h4>
                      <StepList steps={st.else} mutate={nested((x) => (x as { else: Step[] }).else)} depth={props.depth + 1} state={s} testId="flow-else" />
                    </div>
                  </>
                );
              case 'for-each':
                return (
                  <>
                    <div class="flow-fields">
                      <TextField label="List variable" size="sm" mono placeholder="items" value={(step() as typeof st).over} onInput={(v) => change((x) => x.step === 'for-each' && (x.over = v))} testId="flow-loop-over" />
                      <TextField label="Each item as" size="sm" mono placeholder="item" value={(step() as typeof st).item} onInput={(v) => change((x) => x.step === 'for-each' && (x.item = v))} testId="flow-loop-item" />
                    </div>
                    <div class="flow-branch">
                      <StepList steps={st.steps} mutate={nested((x) => (x as { steps: Step[] }).steps)} depth={props.depth + 1} state={s} testId="flow-loop-body" />
                    </div>
                  </>
                );
              case 'set-variable':
                return (
                  <div class="flow-fields">
                    <TextField label="Name" size="sm" mono value={(step() as typeof st).name} onInput={(v) => change((x) => x.step === 'set-variable' && (x.name = v))} testId="flow-set-name" />
                    <TextField label="Value" size="sm" mono value={(step() as typeof st).value} onInput={(v) => change((x) => x.step === 'set-variable' && (x.value = v))} testId="flow-set-value" />
                  </div>
                );
              case 'delay':
                return (
                  <div class="flow-fields">
                    <NumberField
                      label="Wait"
                      size="sm"
                      integer
                      min={0}
                      required
                      unit="ms"
                      value={st.duration_ms}
                      onChange={(v) => change((x) => x.step === 'delay' && (x.duration_ms = v ?? 0))}
                      testId="flow-delay-ms"
                    />
                  </div>
                );
            }
          };
          return (
            <div class="flow-step" data-testid="flow-step" data-kind={step().step}>
              <div class="flow-step-head">
                <Badge kind="state" tone={step().step === 'request' ? 'accent' : 'neutral'}>
                  {KIND_LABELS[step().step]}
                </Badge>
                <span class="flow-spacer" />
                <IconButton label="Move up" icon={ArrowUp} size="sm" onClick={() => move(-1)} disabled={i === 0} testId="flow-step-up" />
                <IconButton label="Move down" icon={ArrowDown} size="sm" onClick={() => move(1)} disabled={i === props.steps.length - 1} testId="flow-step-down" />
                <IconButton label="Remove the step" icon={Trash} size="sm" variant="danger" onClick={() => props.mutate((list) => list.splice(i, 1))} testId="flow-step-remove" />
              </div>
              <div class="flow-step-body">{body()}</div>
            </div>
          );
        }}
      </Index>
      <div class="flow-add" data-testid="flow-add">
        <For each={Object.keys(KIND_LABELS) as Step['step'][]}>
          {(kind) => (
            <Button variant="quiet" size="sm" icon={Plus} onClick={() => props.mutate((list) => list.push(freshStep(kind)))} testId={`flow-add-${kind}`}>
              {KIND_LABELS[kind]}
            </Button>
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
      return `If ${v.condition.variable} ${OP_WORDS[v.condition.op] ?? v.condition.op}${unary(v.condition.op) ? '' : ` ${v.condition.value}`} → ${v.held ? 'Then' : 'Else'} (${v.actual ?? 'not set'})`;
    case 'loop':
      return `For each ${v.item} in ${v.over} (${v.count} ${v.count === 1 ? 'item' : 'items'})`;
    case 'item':
      return `Item ${v.index + 1}: ${v.set.name} = ${v.set.value}`;
    case 'set':
      return `Set ${v.set.name} = ${v.set.value}`;
    case 'delay':
      return `Wait ${formatDuration(v.duration_ms)}`;
    case 'stopped':
      return v.message;
  }
}

const VIEW_KINDS: Record<StepView['kind'], string> = { request: 'Request', branch: 'If', loop: 'For each', item: 'Item', set: 'Set', delay: 'Delay', stopped: 'Stopped' };

const stepStatus = (v: StepView): string =>
  v.kind === 'request' ? v.result.status : v.kind === 'stopped' ? 'stopped' : v.kind === 'branch' ? (v.held ? 'then' : 'else') : '';

// How a run's or a step's state reads, and its colour.
const tookOf = (r: FlowRunSummary) => (r.finished_at ? formatDuration(new Date(r.finished_at).getTime() - new Date(r.started_at).getTime()) : 'still running');
const isJson = (text: string) => {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
};

export function FlowsScreen(props: { state: AppState; onClose: () => void }) {
  const s = props.state;
  const [flows, setFlows] = createSignal<FlowEntry[]>([]);
  const [flow, setFlow] = createStore<{ current: Flow | null }>({ current: null });
  const [newName, setNewName] = createSignal('');
  const [error, setError] = createSignal<string | null>(null);
  const [saved, setSaved] = createSignal(false);
  // The environment a run uses, kept across screens and reloads; it follows the active one until another is picked.
  const [setup, change] = keptSetup('flows', { environment: null as string | null });
  const environmentId = () => environmentOf(setup().environment, s.activeEnvironment(), s.environments());
  const [run, setRun] = createSignal<FlowRunSummary | null>(null);
  const [steps, setSteps] = createSignal<StepView[]>([]);
  const [detail, setDetail] = createSignal<ResultView | null>(null);
  const [past, setPast] = createSignal<FlowRunSummary[]>([]);
  const running = () => run()?.status === 'running';

  const guard = async (doing: string, f: () => Promise<void>) => {
    setError(null);
    try {
      await f();
    } catch (e) {
      setError(errorSentence(e, doing));
    }
  };
  const refresh = () =>
    guard('read the flows', async () => {
      setFlows(await s.client.call<FlowEntry[]>('flows_list', {}));
    });
  const refreshPast = (id: Uuid) =>
    guard('read the past runs', async () => {
      setPast(await s.client.call<FlowRunSummary[]>('flow_runs_list', { flow_id: id }));
    });

  let runId: Uuid | null = null;
  const early: FlowEvent[] = [];
  // A batch of events is one change of the trace, not one copy of it per step.
  const apply = (events: FlowEvent[]) => {
    const fresh = events.flatMap((e) => (e.type === 'step' ? [e.step] : []));
    if (fresh.length > 0) setSteps((list) => list.concat(fresh));
    for (const e of events) {
      if (e.type !== 'finished') continue;
      setRun(e.summary);
      void refreshPast(e.summary.flow_id);
    }
  };
  const stop = s.client.listen('flow', (payloads) => {
    if (runId === null) early.push(...(payloads as FlowEvent[]));
    else apply((payloads as FlowEvent[]).filter((p) => p.run_id === runId));
  });
  onCleanup(stop);
  onMount(() => void refresh());

  const open = (id: Uuid) =>
    guard('open the flow', async () => {
      const got = await s.client.call<Flow>('flow_get', { id });
      setFlow('current', reconcile(got));
      setSaved(false);
      setRun(null);
      setSteps([]);
      setDetail(null);
      void refreshPast(id);
    });
  const create = () =>
    guard('create the flow', async () => {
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
    guard('save the flow', async () => {
      const f = flow.current;
      if (!f) return;
      await s.client.call('flow_update', { flow: JSON.parse(JSON.stringify(f)) });
      setSaved(true);
      await refresh();
    });
  const remove = () =>
    guard('delete the flow', async () => {
      const f = flow.current;
      if (!f) return;
      await s.client.call('flow_delete', { id: f.id });
      setFlow('current', null);
      await refresh();
    });
  const start = () =>
    guard('start the run', async () => {
      const f = flow.current;
      if (!f) return;
      setSteps([]);
      setDetail(null);
      runId = null;
      early.length = 0;
      const summary = await s.client.call<FlowRunSummary>('flow_run', { id: f.id, environment_id: environmentId() });
      runId = summary.id;
      setRun(summary);
      apply(early.splice(0).filter((e) => e.run_id === runId));
    });
  useCommands(() => [
    { id: 'flows:run', title: 'Run the flow', group: 'Flows', icon: Play, shortcut: 'screen-start', run: () => void start(), enabled: () => !!flow.current && !running() },
    { id: 'flows:stop', title: 'Stop the flow run', group: 'Flows', icon: Square, shortcut: 'screen-cancel', run: () => void cancel(), enabled: running },
  ]);
  const cancel = () =>
    guard('stop the run', async () => {
      const r = run();
      if (r) await s.client.call<boolean>('flow_cancel', { id: r.id });
    });
  const showPast = (p: FlowRunSummary) =>
    guard('open the run', async () => {
      const got = await s.client.call<{ summary: FlowRunSummary; steps: StepView[] }>('flow_run_get', { id: p.id });
      runId = got.summary.id;
      setRun(got.summary);
      setSteps(got.steps);
      setDetail(null);
    });
  const openResult = (v: StepView) =>
    guard('open the result', async () => {
      const r = run();
      if (!r || v.kind !== 'request') return;
      setDetail(await s.client.call<ResultView>('flow_result_get', { run_id: r.id, position: v.position }));
    });
  const exportRun = (format: 'json' | 'html') =>
    guard('export the run', async () => {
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
    <Page title="Flows" subtitle="Requests in order, with conditions, loops and values passed from one to the next." onClose={props.onClose} closeTestId="flows-close" testId="flows" fill>
      <div class="flows-main">
        <nav class="flows-list" aria-label="Flows">
          <ul class="flows-items" data-testid="flows-list">
            <For each={flows()}>
              {(f) => (
                <li>
                  <button type="button" class="flows-item" classList={{ 'flows-item-on': flow.current?.id === f.id }} aria-current={flow.current?.id === f.id ? 'true' : undefined} onClick={() => void open(f.id)} data-testid="flows-item">
                    <span class="flows-item-name">{f.name}</span>
                    <span class="flows-item-when" title={absoluteTime(f.updated_at)}>
                      changed {relativeTime(f.updated_at)}
                    </span>
                  </button>
                </li>
              )}
            </For>
          </ul>
          <form
            class="flows-new"
            onSubmit={(e) => {
              e.preventDefault();
              if (newName().trim() !== '') void create();
            }}
          >
            <TextField label="New flow name" labelHidden size="sm" placeholder="New flow name" value={newName()} onInput={setNewName} testId="flows-new-name" />
            <Button type="submit" size="sm" icon={Plus} disabled={newName().trim() === ''} testId="flows-create">
              Create
            </Button>
          </form>
        </nav>
        <div class="flows-body">
          <Show when={error()}>
            <InlineError testId="flows-error">{error()}</InlineError>
          </Show>
          <Show
            when={flow.current}
            fallback={
              flows().length === 0 ? (
                <EmptyState icon={Workflow} title="No flows yet." text="A flow sends requests in order, passing values from one to the next. Name one on the left to create it." />
              ) : (
                <EmptyState icon={Workflow} title="Pick a flow." text="Choose a flow on the left to edit and run it, or name a new one." />
              )
            }
          >
            {(f) => (
              <div class="flow-editor" data-testid="flow-editor">
                <div class="flow-bar">
                  <TextField label="Flow name" labelHidden value={f().name} onInput={(v) => (setSaved(false), setFlow('current', 'name', v))} class="flow-name" testId="flow-name" />
                  <Show when={saved()}>
                    <Badge kind="state" tone="good" testId="flow-saved">
                      Saved
                    </Badge>
                  </Show>
                  <Button variant="primary" onClick={() => void save()} testId="flow-save">
                    Save
                  </Button>
                  <Button variant="danger" icon={Trash} onClick={() => void remove()} testId="flow-delete">
                    Delete
                  </Button>
                </div>

                <PageSection title="Variables" description="Values every step can use as {{name}}; steps may set more." testId="flow-variables">
                  <Index each={variables()}>
                    {(entry, i) => (
                      <div class="flow-fields" data-testid="flow-variable">
                        <TextField label="Name" size="sm" mono value={entry()[0]} onChange={(v) => setVariables(variables().map((x, j) => (j === i ? [v, x[1]] : x)))} testId="flow-variable-name" />
                        <TextField label="Value" size="sm" mono value={entry()[1]} onChange={(v) => setVariables(variables().map((x, j) => (j === i ? [x[0], v] : x)))} testId="flow-variable-value" />
                        <IconButton label={`Remove ${entry()[0]}`} icon={X} size="sm" onClick={() => setVariables(variables().filter((_, j) => j !== i))} />
                      </div>
                    )}
                  </Index>
                  <div>
                    <Button
                      variant="quiet"
                      size="sm"
                      icon={Plus}
                      onClick={() => {
                        let n = 1;
                        while (`variable${n}` in (flow.current?.variables ?? {})) n++;
                        setVariables([...variables(), [`variable${n}`, '']]);
                      }}
                      testId="flow-add-variable"
                    >
                      Add variable
                    </Button>
                  </div>
                </PageSection>

                <PageSection title="Steps">
                  <StepList steps={f().steps} mutate={mutateTop} depth={0} state={s} testId="flow-top" />
                </PageSection>

                <PageSection
                  title="Run"
                  actions={
                    <>
                      <Select
                        label="Environment"
                        labelHidden
                        size="sm"
                        value={environmentId() ?? NO_ENVIRONMENT}
                        options={[{ value: NO_ENVIRONMENT, label: 'No environment' }, ...s.environments().map((env) => ({ value: env.id, label: env.name }))]}
                        onChange={(v) => change({ environment: v })}
                        testId="flow-environment"
                      />
                      <Button variant="primary" size="sm" icon={Play} onClick={() => void start()} disabled={running()} testId="flow-run">
                        Run
                      </Button>
                      <Button size="sm" icon={Square} onClick={() => void cancel()} disabled={!running()} testId="flow-stop">
                        Stop
                      </Button>
                    </>
                  }
                >
                  <Show when={run()} fallback={<Note>Save the flow, then run it to see each step here as it goes.</Note>}>
                    {(r) => (
                      <div class="flow-progress" data-testid="flow-progress">
                        <Facts
                          items={[
                            { label: 'State', value: <StatusBadge status={r().status} testId="flow-status" /> },
                            { label: 'Passed', value: r().passed, tone: r().passed > 0 ? 'good' : undefined },
                            { label: 'Failed', value: r().failed, tone: r().failed > 0 ? 'bad' : undefined },
                            { label: 'Started', value: <span title={absoluteTime(r().started_at)}>{relativeTime(r().started_at)}</span> },
                            { label: 'Took', value: tookOf(r()) },
                          ]}
                        />
                        <Show when={r().error}>{(e) => <InlineError testId="flow-run-error">{e()}</InlineError>}</Show>
                        <Show when={!running()}>
                          <FormActions>
                            <Button size="sm" icon={Download} onClick={() => void exportRun('json')} testId="flow-export-json">
                              Export JSON
                            </Button>
                            <Button size="sm" icon={Download} onClick={() => void exportRun('html')} testId="flow-export-html">
                              Export HTML
                            </Button>
                          </FormActions>
                        </Show>
                      </div>
                    )}
                  </Show>
                  <Show when={steps().length > 0}>
                    <Table
                      label="Steps of the run"
                      testId="flow-trace"
                      rowTestId="flow-trace-row"
                      rows={steps()}
                      rowKey={(v) => `${v.position}:${v.kind}`}
                      onRowClick={(v) => void openResult(v)}
                      rowTone={(v) => (v.kind === 'stopped' || (v.kind === 'request' && v.result.status !== 'passed') ? 'bad' : undefined)}
                      columns={[
                        { key: 'n', header: '#', width: '48px', align: 'end', text: (v) => String(v.position + 1) },
                        { key: 'kind', header: 'Kind', width: '96px', text: (v) => VIEW_KINDS[v.kind] },
                        { key: 'step', header: 'Step', text: (v) => stepText(v), cell: (v) => <span class={`flow-depth flow-depth-${Math.min(v.depth, 6)}`}>{stepText(v)}</span> },
                        { key: 'status', header: 'Status', width: '112px', text: (v) => statusOf(stepStatus(v)).text, cell: (v) => (stepStatus(v) ? <StatusBadge status={stepStatus(v)} testId="flow-trace-status" /> : <span data-testid="flow-trace-status" />) },
                        { key: 'time', header: 'Time', width: '88px', align: 'end', text: (v) => (v.kind === 'request' || v.kind === 'delay' ? formatDuration(v.duration_ms) : '') },
                      ]}
                    />
                  </Show>
                </PageSection>

                <Show when={detail()}>
                  {(d) => (
                    <PageSection title={d().name} actions={<StatusBadge status={d().status} />} testId="flow-detail">
                      <Show when={d().request}>
                        {(req) => (
                          <p class="flow-request">
                            <Badge kind="method" method={req().method} /> <span class="flow-request-url">{req().url}</span>
                          </p>
                        )}
                      </Show>
                      <Show when={d().error}>
                        {(e) => <InlineError>{plainReason(e())}</InlineError>}
                      </Show>
                      <Show when={d().response}>
                        {(res) => (
                          <>
                            <div>
                              <Badge kind="status" code={res().status} />
                            </div>
                            <CodeView label="Response body" readOnly value={res().body.text} language={isJson(res().body.text) ? 'json' : 'text'} testId="flow-detail-body" />
                          </>
                        )}
                      </Show>
                    </PageSection>
                  )}
                </Show>

                <PageSection title="Past runs">
                  <Table
                    label="Past runs"
                    testId="flow-past"
                    rowTestId="flow-past-run"
                    rows={past()}
                    rowKey={(p) => p.id}
                    onRowClick={(p) => void showPast(p)}
                    selected={(p) => run()?.id === p.id}
                    columns={[
                      { key: 'started', header: 'Started', width: '150px', text: (p) => absoluteTime(p.started_at), cell: (p) => <span>{relativeTime(p.started_at)}</span> },
                      { key: 'name', header: 'Flow', text: (p) => p.name },
                      { key: 'status', header: 'State', width: '120px', text: (p) => statusOf(p.status).text, cell: (p) => <StatusBadge status={p.status} /> },
                      { key: 'result', header: 'Result', width: '150px', text: (p) => `${p.passed} passed, ${p.failed} failed` },
                      { key: 'environment', header: 'Environment', width: '140px', text: (p) => p.environment_name ?? 'None' },
                    ]}
                    empty={<Note>No runs yet.</Note>}
                  />
                </PageSection>
              </div>
            )}
          </Show>
        </div>
      </div>
    </Page>
  );
}
