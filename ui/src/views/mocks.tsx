// Mock servers: start one from a collection's saved examples or from an OpenAPI file or text,
// with its port, latency, strict matching, an injected fault and scenario steps; the servers of
// this session with their URL to copy, their routes and hit counts, and the live hit log from
// "mock-event" (each hit's reason shown as text); stop, start again and delete.

import { createSignal, For, onCleanup, onMount, Show } from 'solid-js';
import { describe } from '../api/errors';
import type { Uuid } from '../api/types';
import type { AppState } from '../state';
import { keepCollectionChosen } from './chosen';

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

const faultLabel = (f: FaultKind | null) => (f === null ? '' : f.type === 'status' ? `status ${f.status}` : f.type.replace('_', ' '));

export function MockScreen(props: { state: AppState; onClose: () => void }) {
  const s = props.state;
  const [sourceKind, setSourceKind] = createSignal<SourceKind>('collection');
  const [collectionId, setCollectionId] = createSignal<Uuid | null>(s.collectionList()[0]?.id ?? null);
  keepCollectionChosen(s, collectionId, setCollectionId);
  const [definition, setDefinition] = createSignal('');
  const [port, setPort] = createSignal('');
  const [latency, setLatency] = createSignal(0);
  const [strict, setStrict] = createSignal(false);
  const [fault, setFault] = createSignal<FaultChoice>('none');
  const [faultStatus, setFaultStatus] = createSignal(503);
  const [every, setEvery] = createSignal(1);
  const [steps, setSteps] = createSignal<ScenarioStep[]>([]);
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
      port: port().trim() === '' ? 0 : Number(port()),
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
      setError(describe(e));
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
      setError(describe(e));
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
      setError(describe(e));
    }
  };

  const startAgain = async (m: MockView) => {
    setError(null);
    try {
      // The settings it last ran with; the port it had is asked for again.
      const view = await s.client.call<MockView>('mock_start', { id: m.id, source: null, settings: m.settings });
      replace(view);
      if (selected() === m.id) setLog([]);
    } catch (e) {
      setError(describe(e));
    }
  };

  const stopMock = async (m: MockView) => {
    setError(null);
    try {
      await s.client.call<boolean>('mock_stop', { id: m.id });
      replace({ ...m, running: false });
    } catch (e) {
      setError(describe(e));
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
      setError(describe(e));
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

  const openFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    if (file) setDefinition(await file.text());
  };

  const setStep = (i: number, patch: Partial<ScenarioStep>) =>
    setSteps((list) => list.map((step, j) => (j === i ? { ...step, ...patch } : step)));

  return (
    <section class="runner" data-testid="mocks">
      <header class="runner-bar">
        <h2>Mock servers</h2>
        <span class="spacer" />
        <button onClick={() => props.onClose()} data-testid="mocks-close">Close</button>
      </header>
      <div class="runner-form">
        <label>
          Source
          <select value={sourceKind()} onChange={(e) => setSourceKind(e.currentTarget.value as SourceKind)} data-testid="mock-source">
            <option value="collection">Collection examples</option>
            <option value="openapi-file">OpenAPI file</option>
            <option value="openapi-text">OpenAPI text</option>
          </select>
        </label>
        <Show when={sourceKind() === 'collection'}>
          <label>
            Collection
            <select value={collectionId() ?? ''} onChange={(e) => setCollectionId(e.currentTarget.value || null)} data-testid="mock-collection">
              <For each={s.collectionList()}>{(c) => <option value={c.id}>{c.name}</option>}</For>
            </select>
          </label>
        </Show>
        <Show when={sourceKind() === 'openapi-file'}>
          <label>
            OpenAPI file (JSON or YAML)
            <input type="file" accept=".json,.yaml,.yml" onChange={(e) => void openFile(e.currentTarget)} data-testid="mock-file" />
          </label>
        </Show>
        <label>
          Port (empty: any free port)
          <input inputmode="numeric" value={port()} onInput={(e) => setPort(e.currentTarget.value.replace(/[^0-9]/g, ''))} data-testid="mock-port" />
        </label>
        <label>
          Latency (ms)
          <input type="number" min="0" max="30000" value={latency()} onInput={(e) => setLatency(Math.max(0, Number(e.currentTarget.value) || 0))} data-testid="mock-latency" />
        </label>
        <label>
          <input type="checkbox" checked={strict()} onChange={(e) => setStrict(e.currentTarget.checked)} data-testid="mock-strict" /> Strict matching
        </label>
        <label>
          Fault
          <select value={fault()} onChange={(e) => setFault(e.currentTarget.value as FaultChoice)} data-testid="mock-fault">
            <option value="none">None</option>
            <option value="status">Status</option>
            <option value="malformed_body">Malformed body</option>
            <option value="truncated_body">Truncated body</option>
            <option value="dropped_connection">Dropped connection</option>
          </select>
        </label>
        <Show when={fault() === 'status'}>
          <label>
            Fault status
            <input type="number" min="100" max="599" value={faultStatus()} onInput={(e) => setFaultStatus(Number(e.currentTarget.value) || 0)} data-testid="mock-fault-status" />
          </label>
        </Show>
        <Show when={fault() !== 'none'}>
          <label>
            One request in
            <input type="number" min="1" value={every()} onInput={(e) => setEvery(Math.max(0, Number(e.currentTarget.value) || 0))} data-testid="mock-fault-every" />
          </label>
        </Show>
      </div>
      <Show when={sourceKind() === 'openapi-text' || (sourceKind() === 'openapi-file' && definition() !== '')}>
        <textarea placeholder="Paste an OpenAPI 3 or Swagger 2 definition (JSON or YAML)" value={definition()} onInput={(e) => setDefinition(e.currentTarget.value)} data-testid="mock-definition" />
      </Show>
      <h3>Scenario</h3>
      <table class="runner-results" data-testid="mock-steps">
        <thead>
          <tr><th>In state</th><th>Method</th><th>Path</th><th>Goes to</th><th>Status</th><th>Body</th><th /></tr>
        </thead>
        <tbody>
          <For each={steps()}>
            {(step, i) => (
              <tr data-testid="mock-step">
                <td><input value={step.from} onInput={(e) => setStep(i(), { from: e.currentTarget.value })} aria-label="In state" /></td>
                <td><input value={step.method} onInput={(e) => setStep(i(), { method: e.currentTarget.value })} aria-label="Method" /></td>
                <td><input value={step.path} onInput={(e) => setStep(i(), { path: e.currentTarget.value })} aria-label="Path" /></td>
                <td><input value={step.to} onInput={(e) => setStep(i(), { to: e.currentTarget.value })} aria-label="Goes to" /></td>
                <td><input type="number" value={step.status} onInput={(e) => setStep(i(), { status: Number(e.currentTarget.value) || 0 })} aria-label="Status" /></td>
                <td><input value={step.body} onInput={(e) => setStep(i(), { body: e.currentTarget.value })} aria-label="Body" /></td>
                <td><button onClick={() => setSteps((list) => list.filter((_, j) => j !== i()))}>Remove</button></td>
              </tr>
            )}
          </For>
        </tbody>
      </table>
      <div class="runner-actions">
        <button
          onClick={() => setSteps((list) => [...list, { from: list.at(-1)?.to || 'start', method: 'GET', path: '/', to: '', status: 200, body: '' }])}
          data-testid="mock-add-step"
        >
          Add step
        </button>
        <button
          onClick={() => void start()}
          disabled={sourceKind() === 'collection' ? !collectionId() : definition().trim() === ''}
          data-testid="mock-start"
        >
          Start
        </button>
      </div>
      <Show when={error()}>
        <p class="field-error" data-testid="mock-error">{error()}</p>
      </Show>
      <h3>Servers</h3>
      <ul class="runner-past" data-testid="mock-list">
        <For each={mocks()}>
          {(m) => (
            <li classList={{ on: m.id === selected() }} onClick={() => void select(m.id)} data-testid="mock-item">
              {m.name} · {m.url} · {m.running ? 'running' : 'stopped'} · {m.requests} requests
            </li>
          )}
        </For>
      </ul>
      <Show when={current()}>
        {(m) => (
          <div class="runner-detail" data-testid="mock-detail">
            <h3>{m().name}</h3>
            <p>
              <code data-testid="mock-url">{m().url}</code>{' '}
              <button onClick={() => void copy(m().url)} data-testid="mock-copy">{copied() ? 'Copied' : 'Copy URL'}</button>{' '}
              <span data-testid="mock-running">{m().running ? 'Running' : 'Stopped'}</span>{' '}
              <Show when={m().running} fallback={<button onClick={() => void startAgain(m())} data-testid="mock-start-again">Start again</button>}>
                <button onClick={() => void stopMock(m())} data-testid="mock-stop">Stop</button>
              </Show>{' '}
              <button onClick={() => void remove(m())} data-testid="mock-delete">Delete</button>
            </p>
            <table class="runner-results" data-testid="mock-routes">
              <thead>
                <tr><th>Method</th><th>Path</th><th>Answers from</th><th>Hits</th></tr>
              </thead>
              <tbody>
                <For each={m().routes}>
                  {(r) => (
                    <tr data-testid="mock-route">
                      <td>{r.method}</td>
                      <td>{r.path}</td>
                      <td>{routeSource(r)}</td>
                      <td data-testid="mock-route-hits">{r.hits}</td>
                    </tr>
                  )}
                </For>
              </tbody>
            </table>
            <h3>Hits</h3>
            <table class="runner-results" data-testid="mock-log">
              <thead>
                <tr><th>#</th><th>Method</th><th>Target</th><th>Status</th><th>Answered by</th><th>Reason</th><th>Fault</th></tr>
              </thead>
              <tbody>
                <For each={log()}>
                  {(h) => (
                    <tr data-testid="mock-hit">
                      <td>{h.number}</td>
                      <td>{h.method}</td>
                      <td>{h.target}</td>
                      <td data-testid="mock-hit-status">{h.status}</td>
                      <td>{h.route !== null ? `${m().routes[h.route]?.method ?? ''} ${m().routes[h.route]?.path ?? ''}${h.example ? ` (${h.example})` : ''}` : h.state !== null ? `scenario: ${h.state}` : '—'}</td>
                      <td data-testid="mock-hit-reason">{h.reason ?? ''}</td>
                      <td>{faultLabel(h.fault)}</td>
                    </tr>
                  )}
                </For>
              </tbody>
            </table>
          </div>
        )}
      </Show>
    </section>
  );
}
