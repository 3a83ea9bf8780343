// Mock servers: start one from a collection's saved examples or from an OpenAPI file or text,
// with its port, latency, strict matching, an injected fault and scenario steps; the servers of
// this session with their URL to copy, their routes and hit counts, and the live hit log from
// "mock-event" (each hit's reason shown as text); stop, start again and delete.

import Copy from 'lucide-solid/icons/copy';
import Play from 'lucide-solid/icons/play';
import Plus from 'lucide-solid/icons/plus';
import Server from 'lucide-solid/icons/server';
import Square from 'lucide-solid/icons/square';
import Trash from 'lucide-solid/icons/trash';
import { createSignal, onCleanup, onMount, Show } from 'solid-js';
import type { Uuid } from '../../api/types';
import { Badge, Button, EmptyState, FilePicker, FormActions, FormGrid, IconButton, InlineError, NumberField, Page, PageSection, SegmentedControl, Select, Switch, Table, TextField } from '../../kit';
import { absoluteTime, clockTime, errorSentence, formatDuration } from '../../model/format';
import type { AppState } from '../../state';
import { keepCollectionChosen } from '../collections/chosen';
import { keptSetup, validity } from '../../model/run_setup';
import { useCommands } from '../../frame/commands';
import './mocks.css';

type FaultKind =
  | { type: 'status'; status: number }
  | { type: 'malformed_body' }
  | { type: 'truncated_body' }
  | { type: 'dropped_connection' };

interface ScenarioStep {
  from: string;
  method: string;
  path: string;
  to: string;
  status: number;
  body: string;
}

interface MockSettings {
  port: number;
  latency_ms: number;
  fault: { kind: FaultKind; every: number } | null;
  strict: boolean;
  scenario: ScenarioStep[];
}

interface RouteView {
  method: string;
  path: string;
  source: { kind: 'examples'; names: string[] } | { kind: 'definition_example' } | { kind: 'schema' };
  hits: number;
}

interface MockView {
  id: Uuid;
  name: string;
  source: { kind: 'collection'; collection_id: Uuid } | { kind: 'openapi' };
  url: string;
  running: boolean;
  settings: MockSettings;
  routes: RouteView[];
  requests: number;
}

interface MockHit {
  number: number;
  at: string;
  method: string;
  target: string;
  status: number;
  route: number | null;
  example: string | null;
  state: string | null;
  reason: string | null;
  fault: FaultKind | null;
  delay_ms: number;
}

interface MockEvent {
  mock_id: Uuid;
  hit: MockHit;
}

type SourceKind = 'collection' | 'openapi-file' | 'openapi-text';
type FaultChoice = 'none' | FaultKind['type'];

// The server keeps at most this many hits; the page keeps as many.
const KEPT_HITS = 1000;

const routeSource = (r: RouteView) =>
  r.source.kind === 'examples' ? `examples: ${r.source.names.join(', ')}` : r.source.kind === 'schema' ? 'schema' : 'definition example';

const faultLabel = (f: FaultKind | null) => (f === null ? '' : f.type === 'status' ? `Status ${f.status}` : (FAULTS.find((x) => x.value === f.type)?.label ?? f.type));

const FAULTS: { value: FaultChoice; label: string }[] = [
  { value: 'none', label: 'No fault' },
  { value: 'status', label: 'An error status' },
  { value: 'malformed_body', label: 'Malformed body' },
  { value: 'truncated_body', label: 'Truncated body' },
  { value: 'dropped_connection', label: 'Dropped connection' },
];

export function MockScreen(props: { state: AppState; onClose: () => void }) {
  const s = props.state;
  // What a new server serves and how, kept across screens and reloads.
  const [setup, change] = keptSetup('mocks', {
    sourceKind: 'collection' as string,
    collection: (s.collectionList()[0]?.id ?? null) as Uuid | null,
    definition: '',
    port: null as number | null,
    latency: 0,
    strict: false,
    fault: 'none' as string,
    faultStatus: 503,
    every: 1,
    steps: [] as ScenarioStep[],
  });
  const sourceKind = () => setup().sourceKind as SourceKind;
  const setSourceKind = (v: SourceKind) => change({ sourceKind: v });
  const collectionId = () => setup().collection;
  // Until the list has loaded (after a reload) the kept collection stays chosen.
  keepCollectionChosen(s, collectionId, (id) => {
    if (id !== null || s.collectionList().length > 0) change({ collection: id });
  });
  const setCollectionId = (id: Uuid | null) => change({ collection: id });
  const definition = () => setup().definition;
  const setDefinition = (v: string) => change({ definition: v });
  const port = () => setup().port;
  const setPort = (v: number | null) => change({ port: v });
  const latency = () => setup().latency;
  const setLatency = (v: number) => change({ latency: v });
  const strict = () => setup().strict;
  const setStrict = (v: boolean) => change({ strict: v });
  const fault = () => setup().fault as FaultChoice;
  const setFault = (v: FaultChoice) => change({ fault: v });
  const faultStatus = () => setup().faultStatus;
  const setFaultStatus = (v: number) => change({ faultStatus: v });
  const every = () => setup().every;
  const setEvery = (v: number) => change({ every: v });
  const steps = () => setup().steps;
  const setSteps = (f: ScenarioStep[] | ((list: ScenarioStep[]) => ScenarioStep[])) => change({ steps: typeof f === 'function' ? f(setup().steps) : f });
  const form = validity();
  const [error, setError] = createSignal<string | null>(null);

  const [mocks, setMocks] = createSignal<MockView[]>([]);
  const [selected, setSelected] = createSignal<Uuid | null>(null);
  const [log, setLog] = createSignal<MockHit[]>([]);
  const [copied, setCopied] = createSignal(false);

  const current = () => mocks().find((m) => m.id === selected()) ?? null;
  const replace = (view: MockView) =>
    setMocks((list) => (list.some((m) => m.id === view.id) ? list.map((m) => (m.id === view.id ? view : m)) : [...list, view]));

  const settings = (): MockSettings => {
    const f = fault();
    const kind: FaultKind | null =
      f === 'none' ? null : f === 'status' ? { type: 'status', status: faultStatus() } : ({ type: f } as FaultKind);
    return {
      port: port() ?? 0,
      latency_ms: latency(),
      fault: kind ? { kind, every: every() } : null,
      strict: strict(),
      scenario: steps(),
    };
  };

  const refresh = async () => {
    try {
      setMocks(await s.client.call<MockView[]>('mocks_list'));
    } catch (e) {
      setError(errorSentence(e));
    }
  };

  // Events of other servers only move their counters; those of the shown one also join its log.
  const stop = s.client.listen('mock', (payloads) => {
    for (const p of payloads as MockEvent[]) {
      setMocks((list) =>
        list.map((m) => {
          if (m.id !== p.mock_id) return m;
          const routes = m.routes.map((r, i) => (i === p.hit.route ? { ...r, hits: r.hits + 1 } : r));
          return { ...m, requests: m.requests + 1, routes };
        }),
      );
      // A hit the log already holds (read by mock_get while its event was on its way) is not added twice.
      if (p.mock_id === selected())
        setLog((hits) => ((hits.at(-1)?.number ?? 0) >= p.hit.number ? hits : [...hits, p.hit].slice(-KEPT_HITS)));
    }
  });
  onCleanup(stop);
  onMount(() => void refresh());

  const select = async (id: Uuid) => {
    setSelected(id);
    setCopied(false);
    try {
      const got = await s.client.call<{ mock: MockView; log: MockHit[] }>('mock_get', { id });
      replace(got.mock);
      if (selected() === id) setLog(got.log);
    } catch (e) {
      setError(errorSentence(e));
    }
  };

  const start = async () => {
    setError(null);
    const kind = sourceKind();
    const source =
      kind === 'collection' ? { kind: 'collection', collection_id: collectionId() } : { kind: 'openapi', text: definition() };
    try {
      const view = await s.client.call<MockView>('mock_start', { id: null, source, settings: settings() });
      replace(view);
      setLog([]);
      setSelected(view.id);
    } catch (e) {
      setError(errorSentence(e));
    }
  };

  const startable = () => form.valid() && (sourceKind() === 'collection' ? !!collectionId() : definition().trim() !== '');
  useCommands(() => [
    { id: 'mocks:start', title: 'Start a mock server', group: 'Mock servers', icon: Play, shortcut: 'screen-start', run: () => void start(), enabled: startable },
    ...mocks()
      .filter((m) => m.running)
      .map((m) => ({ id: `mocks:stop:${m.id}`, title: `Stop ${m.name} at ${m.url}`, group: 'Mock servers', run: () => void stopMock(m) })),
  ]);

  const startAgain = async (m: MockView) => {
    setError(null);
    try {
      // The settings it last ran with; the port it had is asked for again.
      const view = await s.client.call<MockView>('mock_start', { id: m.id, source: null, settings: m.settings });
      replace(view);
      if (selected() === m.id) setLog([]);
    } catch (e) {
      setError(errorSentence(e));
    }
  };

  const stopMock = async (m: MockView) => {
    setError(null);
    try {
      await s.client.call<boolean>('mock_stop', { id: m.id });
      replace({ ...m, running: false });
    } catch (e) {
      setError(errorSentence(e));
    }
  };

  const remove = async (m: MockView) => {
    setError(null);
    try {
      await s.client.call('mock_delete', { id: m.id });
      setMocks((list) => list.filter((x) => x.id !== m.id));
      if (selected() === m.id) {
        setSelected(null);
        setLog([]);
      }
    } catch (e) {
      setError(errorSentence(e));
    }
  };

  const copy = async (url: string) => {
    try {
      await navigator.clipboard.writeText(url);
      setCopied(true);
    } catch {
      setError('The address could not be copied; select it and copy it by hand.');
    }
  };

  const openFile = async (file: File) => setDefinition(await file.text());

  const setStep = (i: number, patch: Partial<ScenarioStep>) =>
    setSteps((list) => list.map((step, j) => (j === i ? { ...step, ...patch } : step)));

  const answeredBy = (m: MockView, h: MockHit) =>
    h.route !== null
      ? `${m.routes[h.route]?.method ?? ''} ${m.routes[h.route]?.path ?? ''}${h.example ? ` (${h.example})` : ''}`
      : h.state !== null
        ? `Scenario step in ${h.state}`
        : 'No route';

  return (
    <Page title="Mock servers" subtitle="Serve a collection's saved examples or an OpenAPI definition on this machine, with latency, faults and scenarios." onClose={props.onClose} closeTestId="mocks-close" testId="mocks">
      <PageSection title="Start a mock server">
        <SegmentedControl
          label="Answers from"
          labelHidden={false}
          options={[
            { value: 'collection', label: 'Collection examples' },
            { value: 'openapi-file', label: 'OpenAPI file' },
            { value: 'openapi-text', label: 'OpenAPI text' },
          ]}
          value={sourceKind()}
          onChange={setSourceKind}
          testId="mock-source"
        />
        <FormGrid min="190px">
          <Show when={sourceKind() === 'collection'}>
            <Select label="Collection" options={s.collectionList().map((c) => ({ value: c.id, label: c.name }))} value={collectionId()} onChange={setCollectionId} placeholder="No collection yet" testId="mock-collection" />
          </Show>
          <Show when={sourceKind() === 'openapi-file'}>
            <FilePicker label="OpenAPI file (JSON or YAML)" accept=".json,.yaml,.yml" onFile={(f) => void openFile(f)} testId="mock-file" />
          </Show>
          <NumberField label="Port" integer min={1} max={65535} placeholder="Any free port" value={port()} onChange={setPort} onValidity={form.field('port')} testId="mock-port" />
          <NumberField label="Latency" integer min={0} max={30000} unit="ms" value={latency()} onChange={(v) => setLatency(v ?? 0)} onValidity={form.field('latency')} testId="mock-latency" />
          <Select label="Fault" options={FAULTS} value={fault()} onChange={setFault} testId="mock-fault" />
          <Show when={fault() === 'status'}>
            <NumberField label="Fault status" integer min={100} max={599} value={faultStatus()} onChange={(v) => setFaultStatus(v ?? 503)} onValidity={form.field('faultStatus')} testId="mock-fault-status" />
          </Show>
          <Show when={fault() !== 'none'}>
            <NumberField label="One request in" integer min={1} value={every()} onChange={(v) => setEvery(v ?? 1)} onValidity={form.field('every')} testId="mock-fault-every" />
          </Show>
        </FormGrid>
        <Switch label="Strict matching" description="Only requests that match a route's headers and body too are answered." checked={strict()} onChange={setStrict} testId="mock-strict" />
        <Show when={sourceKind() === 'openapi-text' || (sourceKind() === 'openapi-file' && definition() !== '')}>
          <TextField label="Definition" multiline rows={8} mono placeholder="Paste an OpenAPI 3 or Swagger 2 definition (JSON or YAML)" value={definition()} onInput={setDefinition} testId="mock-definition" />
        </Show>
      </PageSection>
      <PageSection
        title="Scenario"
        description="Steps that answer by state: a request in the step's state gets its status and body, and the server moves to the next state."
        actions={
          <Button
            variant="quiet"
            icon={Plus}
            onClick={() => setSteps((list) => [...list, { from: list.at(-1)?.to || 'start', method: 'GET', path: '/', to: '', status: 200, body: '' }])}
            testId="mock-add-step"
          >
            Add step
          </Button>
        }
      >
        <Show when={steps().length > 0}>
          <Table
            label="Scenario steps"
            dense
            testId="mock-steps"
            rowTestId="mock-step"
            rows={steps()}
            columns={[
              { key: 'from', header: 'In state', width: '16%', cell: (step, i) => <TextField label="In state" labelHidden size="sm" value={step.from} onInput={(v) => setStep(i, { from: v })} /> },
              { key: 'method', header: 'Method', width: '11%', cell: (step, i) => <TextField label="Method" labelHidden size="sm" mono value={step.method} onInput={(v) => setStep(i, { method: v })} /> },
              { key: 'path', header: 'Path', cell: (step, i) => <TextField label="Path" labelHidden size="sm" mono value={step.path} onInput={(v) => setStep(i, { path: v })} /> },
              { key: 'to', header: 'Goes to', width: '16%', cell: (step, i) => <TextField label="Goes to" labelHidden size="sm" value={step.to} onInput={(v) => setStep(i, { to: v })} /> },
              { key: 'status', header: 'Status', width: '90px', cell: (step, i) => <NumberField label="Status" labelHidden size="sm" integer min={100} max={599} value={step.status} onChange={(v) => setStep(i, { status: v ?? 200 })} /> },
              { key: 'body', header: 'Body', width: '20%', cell: (step, i) => <TextField label="Body" labelHidden size="sm" mono value={step.body} onInput={(v) => setStep(i, { body: v })} /> },
              { key: 'remove', header: '', width: '44px', align: 'end', cell: (_, i) => <IconButton label={`Remove step ${i + 1}`} icon={Trash} variant="danger" size="sm" onClick={() => setSteps((list) => list.filter((_, j) => j !== i))} /> },
            ]}
          />
        </Show>
      </PageSection>
      <FormActions>
        <Button variant="primary" icon={Play} onClick={() => void start()} disabled={!startable()} testId="mock-start">
          Start server
        </Button>
      </FormActions>
      <Show when={error()}>
        <InlineError testId="mock-error">{error()}</InlineError>
      </Show>
      <PageSection title="Servers">
        <Table
          label="Servers"
          testId="mock-list"
          rowTestId="mock-item"
          rows={mocks()}
          rowKey={(m) => m.id}
          selected={(m) => m.id === selected()}
          onRowClick={(m) => void select(m.id)}
          columns={[
            { key: 'name', header: 'Name', text: (m) => m.name },
            { key: 'url', header: 'Address', width: '32%', mono: true, text: (m) => m.url },
            { key: 'state', header: 'State', width: '110px', text: (m) => (m.running ? 'Running' : 'Stopped'), cell: (m) => <Badge kind="state" tone={m.running ? 'good' : 'neutral'} dot>{m.running ? 'Running' : 'Stopped'}</Badge> },
            { key: 'requests', header: 'Requests', width: '100px', align: 'end', text: (m) => String(m.requests) },
          ]}
          empty={<EmptyState compact icon={Server} title="No mock servers yet." text="Start one above; it answers on this machine until you stop it or close the app." />}
        />
      </PageSection>
      <Show when={current()}>
        {(m) => (
          <PageSection
            title={m().name}
            testId="mock-detail"
            actions={
              <>
                <Badge kind="state" tone={m().running ? 'good' : 'neutral'} dot testId="mock-running">
                  {m().running ? 'Running' : 'Stopped'}
                </Badge>
                <Show when={m().running} fallback={<Button variant="secondary" size="sm" icon={Play} onClick={() => void startAgain(m())} testId="mock-start-again">Start again</Button>}>
                  <Button variant="secondary" size="sm" icon={Square} onClick={() => void stopMock(m())} testId="mock-stop">Stop</Button>
                </Show>
                <Button variant="danger" size="sm" icon={Trash} onClick={() => void remove(m())} testId="mock-delete">Delete</Button>
              </>
            }
          >
            <div class="mock-address">
              <code data-testid="mock-url">{m().url}</code>
              <IconButton label={copied() ? 'Copied' : 'Copy the address'} icon={Copy} size="sm" onClick={() => void copy(m().url)} testId="mock-copy" />
            </div>
            <Table
              label="Routes"
              dense
              testId="mock-routes"
              rowTestId="mock-route"
              rows={m().routes}
              columns={[
                { key: 'method', header: 'Method', width: '90px', text: (r) => r.method, cell: (r) => <Badge kind="method" method={r.method} /> },
                { key: 'path', header: 'Path', mono: true, text: (r) => r.path },
                { key: 'source', header: 'Answers from', width: '30%', text: routeSource },
                { key: 'hits', header: 'Hits', width: '70px', align: 'end', text: (r) => String(r.hits), cell: (r) => <span data-testid="mock-route-hits">{r.hits}</span> },
              ]}
            />
            <Table
              label="Hits"
              dense
              testId="mock-log"
              rowTestId="mock-hit"
              rows={log()}
              rowTone={(h) => (h.status >= 400 ? 'bad' : undefined)}
              columns={[
                { key: 'number', header: '#', width: '52px', align: 'end', text: (h) => String(h.number) },
                { key: 'at', header: 'Time', width: '116px', text: (h) => absoluteTime(h.at), cell: (h) => <span class="mock-hit-time">{clockTime(h.at)}</span> },
                { key: 'method', header: 'Method', width: '80px', text: (h) => h.method },
                { key: 'target', header: 'Target', mono: true, text: (h) => h.target },
                { key: 'status', header: 'Status', width: '70px', text: (h) => String(h.status), cell: (h) => <span data-testid="mock-hit-status">{h.status}</span> },
                { key: 'by', header: 'Answered by', width: '20%', text: (h) => answeredBy(m(), h) },
                { key: 'reason', header: 'Why', width: '22%', wrap: true, text: (h) => h.reason ?? '', cell: (h) => <span data-testid="mock-hit-reason">{h.reason ?? ''}</span> },
                { key: 'extra', header: 'Fault or delay', width: '120px', text: (h) => [faultLabel(h.fault), h.delay_ms > 0 ? `${formatDuration(h.delay_ms)} late` : ''].filter(Boolean).join(', ') },
              ]}
              empty={<EmptyState compact title="No requests yet." text={`Send a request to ${m().url} and it shows here.`} />}
            />
          </PageSection>
        )}
      </Show>
    </Page>
  );
}
