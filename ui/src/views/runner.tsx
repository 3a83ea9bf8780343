// The collection runner: pick a collection or one of its folders, the environment, a data set
// (a CSV or JSON file opened or pasted), iterations, delay, bail, keep values and save responses;
// Start; live progress from "run-event"; the results with their tests, each row opening the whole
// stored result; Cancel; the past runs, and each finished one exported as JUnit, JSON or HTML.

import { createSignal, For, onMount, Show } from 'solid-js';
import { describe } from '../api/errors';
import type { Uuid } from '../api/types';
import type { AppState } from '../state';
import { keepCollectionChosen } from './chosen';
import { followRun } from './follow';
import { placesFor } from './places';
import { saveExport, type ExportAnswer } from './save';

interface RunSummary {
  id: Uuid;
  collection_id: Uuid;
  folder_id: Uuid | null;
  name: string;
  environment_name: string | null;
  status: 'running' | 'passed' | 'failed' | 'errored' | 'cancelled';
  started_at: string;
  finished_at: string | null;
  iterations: number;
  planned: number;
  passed: number;
  failed: number;
  /** Why the run ended errored when the store refused one of its writes. */
  error?: string;
}

interface TestView {
  name: string;
  passed: boolean;
  message: string | null;
}

interface ResultView {
  iteration: number;
  request_id: Uuid;
  name: string;
  status: string;
  request: { method: string; url: string } | null;
  response: { status: number; duration_ms: number; body: { text: string } } | null;
  tests: TestView[];
  console: string[];
  error: string | null;
}

type RunEvent =
  | { run_id: Uuid; type: 'request'; iteration: number; request_id: Uuid; name: string }
  | { run_id: Uuid; type: 'result'; result: ResultView }
  | { run_id: Uuid; type: 'finished'; summary: RunSummary };

const passedTests = (r: ResultView) => r.tests.filter((t) => t.passed).length;

export function RunnerScreen(props: { state: AppState; onClose: () => void }) {
  const s = props.state;
  const [collectionId, setCollectionId] = createSignal<Uuid | null>(s.collectionList()[0]?.id ?? null);
  const [folderId, setFolderId] = createSignal<Uuid | null>(null);
  const [environmentId, setEnvironmentId] = createSignal<Uuid | null>(null);
  const [iterations, setIterations] = createSignal(1);
  const [delay, setDelay] = createSignal(0);
  const [bail, setBail] = createSignal(false);
  const [keepValues, setKeepValues] = createSignal(false);
  const [saveResponses, setSaveResponses] = createSignal(true);
  const [data, setData] = createSignal('');
  const [error, setError] = createSignal<string | null>(null);

  const [run, setRun] = createSignal<RunSummary | null>(null);
  const [current, setCurrent] = createSignal<string | null>(null);
  const [results, setResults] = createSignal<ResultView[]>([]);
  const [detail, setDetail] = createSignal<ResultView | null>(null);
  const [past, setPast] = createSignal<RunSummary[]>([]);

  // The tree of the chosen collection, for its folders and requests.
  const { places, place, load } = placesFor(s, collectionId, folderId, (e) => setError(describe(e)));
  const running = () => run()?.status === 'running';
  const passed = () => results().filter((r) => r.status === 'passed' && r.tests.every((t) => t.passed)).length;
  const failed = () => results().length - passed();

  const refreshPast = async () => {
    try {
      setPast(await s.client.call<RunSummary[]>('runs_list', {}));
    } catch (e) {
      setError(describe(e));
    }
  };

  const apply = (e: RunEvent) => {
    if (e.type === 'request') setCurrent(`${e.name} (iteration ${e.iteration + 1})`);
    else if (e.type === 'result') setResults((list) => [...list, e.result]);
    else {
      setRun(e.summary);
      setCurrent(null);
      void refreshPast();
    }
  };
  const events = followRun<RunEvent>(s.client, 'run', (e) => e.run_id, apply);
  const chooseCollection = (id: Uuid | null) => {
    setCollectionId(id);
    setFolderId(null);
    load(id);
  };
  keepCollectionChosen(s, collectionId, chooseCollection);
  onMount(() => {
    load(collectionId());
    void refreshPast();
  });

  const start = async () => {
    const c = collectionId();
    if (!c) return;
    setError(null);
    setResults([]);
    setDetail(null);
    events.reset();
    try {
      const text = data().trim() === '' ? null : data();
      const summary = await s.client.call<RunSummary>('run_start', {
        collection_id: c,
        folder_id: folderId(),
        environment_id: environmentId(),
        iterations: iterations(),
        data_file: null,
        data: text,
        delay_ms: delay(),
        bail: bail(),
        keep_values: keepValues(),
        save_responses: saveResponses(),
        request_ids: null,
      });
      setRun(summary);
      events.follow(summary.id);
    } catch (e) {
      setError(describe(e));
    }
  };

  const cancel = async () => {
    const r = run();
    if (!r) return;
    try {
      await s.client.call<boolean>('run_cancel', { id: r.id });
    } catch (e) {
      setError(describe(e));
    }
  };

  const open = async (r: ResultView) => {
    const id = run()?.id;
    if (!id) return;
    try {
      setDetail(await s.client.call<ResultView>('run_result_get', { id, iteration: r.iteration, request_id: r.request_id }));
    } catch (e) {
      setError(describe(e));
    }
  };

  const show = async (summary: RunSummary) => {
    setError(null);
    setDetail(null);
    try {
      const got = await s.client.call<{ summary: RunSummary; results: ResultView[] }>('run_get', { id: summary.id });
      events.follow(got.summary.id);
      setRun(got.summary);
      setResults(got.results);
    } catch (e) {
      setError(describe(e));
    }
  };

  const exportRun = async (format: 'junit' | 'json' | 'html') => {
    const r = run();
    if (!r) return;
    setError(null);
    try {
      const file = await s.client.call<ExportAnswer>('run_export', { id: r.id, format });
      await saveExport(s.client, file, format === 'junit' ? 'application/xml' : format === 'json' ? 'application/json' : 'text/html');
    } catch (e) {
      setError(describe(e));
    }
  };

  const openFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    if (file) setData(await file.text());
  };

  return (
    <section class="runner" data-testid="runner">
      <header class="runner-bar">
        <h2>Collection runner</h2>
        <span class="spacer" />
        <button onClick={() => props.onClose()} data-testid="runner-close">Close</button>
      </header>
      <div class="runner-form">
        <label>
          Collection
          <select
            value={collectionId() ?? ''}
            onChange={(e) => chooseCollection(e.currentTarget.value || null)}
            data-testid="runner-collection"
          >
            <For each={s.collectionList()}>{(c) => <option value={c.id}>{c.name}</option>}</For>
          </select>
        </label>
        <label>
          Folder
          <select value={folderId() ?? ''} onChange={(e) => setFolderId(e.currentTarget.value || null)} data-testid="runner-folder">
            <For each={places()}>{(p) => <option value={p.id ?? ''}>{p.id ? p.label : 'Whole collection'}</option>}</For>
          </select>
        </label>
        <label>
          Environment
          <select value={environmentId() ?? ''} onChange={(e) => setEnvironmentId(e.currentTarget.value || null)} data-testid="runner-environment">
            <option value="">No environment</option>
            <For each={s.environments()}>{(env) => <option value={env.id}>{env.name}</option>}</For>
          </select>
        </label>
        <label>
          Iterations
          <input type="number" min="1" value={iterations()} onInput={(e) => setIterations(Math.max(0, Number(e.currentTarget.value) || 0))} data-testid="runner-iterations" />
        </label>
        <label>
          Delay (ms)
          <input type="number" min="0" value={delay()} onInput={(e) => setDelay(Math.max(0, Number(e.currentTarget.value) || 0))} data-testid="runner-delay" />
        </label>
        <label>
          <input type="checkbox" checked={bail()} onChange={(e) => setBail(e.currentTarget.checked)} data-testid="runner-bail" /> Stop at the first failure
        </label>
        <label>
          <input type="checkbox" checked={keepValues()} onChange={(e) => setKeepValues(e.currentTarget.checked)} data-testid="runner-keep" /> Keep variable values
        </label>
        <label>
          <input type="checkbox" checked={saveResponses()} onChange={(e) => setSaveResponses(e.currentTarget.checked)} data-testid="runner-save" /> Save responses
        </label>
        <label>
          Data file (CSV or JSON)
          <input type="file" accept=".csv,.json,text/csv,application/json" onChange={(e) => void openFile(e.currentTarget)} data-testid="runner-data-file" />
        </label>
        <textarea placeholder="or paste CSV or JSON rows here" value={data()} onInput={(e) => setData(e.currentTarget.value)} data-testid="runner-data" />
        <Show when={place()}>
          <ul class="runner-requests" data-testid="runner-requests">
            <For each={place()!.requests}>{(r) => <li>{r.name}</li>}</For>
          </ul>
        </Show>
        <div class="runner-actions">
          <button onClick={() => void start()} disabled={!collectionId() || running()} data-testid="runner-start">Start</button>
          <button onClick={() => void cancel()} disabled={!running()} data-testid="runner-cancel">Cancel</button>
        </div>
      </div>
      <Show when={error()}>
        <p class="field-error" data-testid="runner-error">{error()}</p>
      </Show>
      <Show when={run()}>
        {(r) => (
          <div class="runner-progress" data-testid="runner-progress">
            <span data-testid="runner-status">{r().status}</span>{' '}
            <span data-testid="runner-count">{results().length} of {r().planned}</span>{' '}
            <span data-testid="runner-passed">{passed()} passed</span>{' '}
            <span data-testid="runner-failed">{failed()} failed</span>
            <Show when={current()}>
              {' '}<span data-testid="runner-current">Sending {current()}</span>
            </Show>
            <progress max={Math.max(r().planned, 1)} value={results().length} />
            <Show when={r().error}>
              {(e) => <p class="field-error" role="alert" data-testid="runner-run-error">{e()}</p>}
            </Show>
            <Show when={!running()}>
              <div class="runner-export">
                <button onClick={() => void exportRun('junit')} data-testid="export-junit">Export JUnit</button>
                <button onClick={() => void exportRun('json')} data-testid="export-json">Export JSON</button>
                <button onClick={() => void exportRun('html')} data-testid="export-html">Export HTML</button>
              </div>
            </Show>
          </div>
        )}
      </Show>
      <table class="runner-results" data-testid="runner-results">
        <thead>
          <tr>
            <th>Iteration</th>
            <th>Request</th>
            <th>Status</th>
            <th>Time</th>
            <th>Tests</th>
          </tr>
        </thead>
        <tbody>
          <For each={results()}>
            {(r) => (
              <tr class={`run-${r.status}`} onClick={() => void open(r)} data-testid="runner-result">
                <td>{r.iteration + 1}</td>
                <td>{r.name}</td>
                <td data-testid="runner-result-status">{r.status}</td>
                <td>{r.response ? `${r.response.duration_ms} ms` : '—'}</td>
                <td>
                  {passedTests(r)}/{r.tests.length}
                  <For each={r.tests.filter((t) => !t.passed)}>
                    {(t) => <div class="test-failed" data-testid="runner-test-failed">{t.name}{t.message ? `: ${t.message}` : ''}</div>}
                  </For>
                </td>
              </tr>
            )}
          </For>
        </tbody>
      </table>
      <Show when={detail()}>
        {(d) => (
          <div class="runner-detail" data-testid="runner-detail">
            <h3>
              {d().name} (iteration {d().iteration + 1}): {d().status}
            </h3>
            <Show when={d().request}>{(req) => <p>{req().method} {req().url}</p>}</Show>
            <Show when={d().error}><p class="field-error">{d().error}</p></Show>
            <ul>
              <For each={d().tests}>{(t) => <li class={t.passed ? 'test-passed' : 'test-failed'}>{t.passed ? '✓' : '✗'} {t.name}</li>}</For>
            </ul>
            <Show when={d().console.length > 0}>
              <pre>{d().console.join('\n')}</pre>
            </Show>
            <pre data-testid="runner-detail-body">{d().response?.body.text ?? ''}</pre>
          </div>
        )}
      </Show>
      <h3>Past runs</h3>
      <ul class="runner-past" data-testid="runner-past">
        <For each={past()}>
          {(p) => (
            <li onClick={() => void show(p)} data-testid="runner-past-run">
              {p.name} · {p.status} · {p.passed} passed, {p.failed} failed · {p.started_at}
            </li>
          )}
        </For>
      </ul>
    </section>
  );
}
