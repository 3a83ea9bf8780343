// The performance screen: pick a collection or one of its folders and which of its requests to
// send, the environment, a data set, the virtual users, ramp-up and duration, and thresholds on
// the whole run and on single requests; Start; live charts from "perf-event" of the latency
// percentiles and of the throughput with the active users and errors; at the end the thresholds
// with their outcome, the status, the statistics of each request and the failure reasons;
// Cancel; the past runs, and each finished one exported as JSON or HTML.

import { createEffect, createSignal, For, onCleanup, onMount, Show } from 'solid-js';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { describe } from '../api/errors';
import type { Uuid } from '../api/types';
import type { AppState } from '../state';
import { keepCollectionChosen } from './chosen';
import { followRun } from './follow';
import { placesFor } from './places';
import { saveExport, type ExportAnswer } from './save';

type Status = 'running' | 'passed' | 'failed' | 'errored' | 'cancelled';
type Metric = 'p50' | 'p90' | 'p95' | 'p99' | 'max' | 'mean' | 'error_rate' | 'requests_per_second';

/** What the engine counts as an error; the same sentence heads the HTML report. */
const ERROR_RULE =
  "A request counts as an error when it can't be sent, a test of it fails, or its response has a status of 400 or above.";

interface Threshold {
  metric: Metric;
  value: number;
}

interface PerfSummary {
  id: Uuid;
  collection_id: Uuid;
  folder_id: Uuid | null;
  name: string;
  environment_name: string | null;
  status: Status;
  started_at: string;
  finished_at: string | null;
  virtual_users: number;
  ramp_up_ms: number;
  duration_ms: number;
  thresholds: Threshold[];
  /** Why the run ended errored when the store refused its final write. */
  error?: string;
}

interface LatencyStats {
  count: number;
  errors: number;
  requestsPerSecond: number;
  errorRate: number;
  meanMs: number;
  p50Ms: number;
  p90Ms: number;
  p95Ms: number;
  p99Ms: number;
  maxMs: number;
}

interface TimelineBucket {
  atSeconds: number;
  activeUsers: number;
  requests: number;
  errors: number;
  p50Ms: number | null;
  p90Ms: number | null;
  p95Ms: number | null;
  p99Ms: number | null;
}

interface ThresholdResult {
  threshold: Threshold;
  actual: number;
  passed: boolean;
}

interface Performance {
  virtualUsers: number;
  rampUpMs: number;
  durationMs: number;
  total: LatencyStats;
  requests: { requestId: Uuid; name: string; stats: LatencyStats; thresholds: ThresholdResult[] }[];
  timeline: TimelineBucket[];
  thresholds: ThresholdResult[];
  errors: { reason: string; count: number }[];
}

type PerfEvent =
  | { perf_id: Uuid; type: 'bucket'; bucket: TimelineBucket; total: LatencyStats }
  | { perf_id: Uuid; type: 'finished'; summary: PerfSummary };

// In the order of the metric words, with the label the page shows.
const METRICS: { metric: Metric; label: string }[] = [
  { metric: 'p50', label: 'p50 (ms)' },
  { metric: 'p90', label: 'p90 (ms)' },
  { metric: 'p95', label: 'p95 (ms)' },
  { metric: 'p99', label: 'p99 (ms)' },
  { metric: 'max', label: 'Max (ms)' },
  { metric: 'mean', label: 'Mean (ms)' },
  { metric: 'error_rate', label: 'Error rate (%)' },
  { metric: 'requests_per_second', label: 'Requests per second' },
];
const metricLabel = (m: Metric) => METRICS.find((x) => x.metric === m)?.label ?? m;

const ms = (v: number) => `${v < 10 ? v.toFixed(2) : v.toFixed(0)} ms`;

// The series of the two charts, as uPlot takes them: x first, then one array per series.
function latencySeries(buckets: TimelineBucket[]): uPlot.AlignedData {
  return [
    buckets.map((b) => b.atSeconds),
    buckets.map((b) => b.p50Ms),
    buckets.map((b) => b.p90Ms),
    buckets.map((b) => b.p95Ms),
    buckets.map((b) => b.p99Ms),
  ];
}

// Each bucket's rate over its own length: one second, the last one up to the run's end.
function throughputSeries(buckets: TimelineBucket[], durationMs: number): uPlot.AlignedData {
  const lengthOf = (i: number) => {
    const at = buckets[i]?.atSeconds ?? 0;
    const next = buckets[i + 1];
    const end = next ? next.atSeconds : Math.max(durationMs / 1000, at + 1e-3);
    return Math.max(end - at, 1e-3);
  };
  return [
    buckets.map((b) => b.atSeconds),
    buckets.map((b, i) => b.requests / lengthOf(i)),
    buckets.map((b) => b.activeUsers),
    buckets.map((b) => b.errors),
  ];
}

// One chart: uPlot drawn into its own box, redrawn with every new bucket. The box carries the
// number of points of each series, which the page's tests read.
function Chart(props: {
  testId: string;
  title: string;
  series: { label: string; stroke: string }[];
  data: () => uPlot.AlignedData;
}) {
  let box!: HTMLDivElement;
  let plot: uPlot | null = null;
  onMount(() => {
    plot = new uPlot(
      {
        title: props.title,
        width: Math.max(box.clientWidth, 320),
        height: 200,
        scales: { x: { time: false } },
        series: [{ label: 's' }, ...props.series.map((s) => ({ label: s.label, stroke: s.stroke, spanGaps: false }))],
      },
      props.data(),
      box,
    );
  });
  createEffect(() => {
    const data = props.data();
    plot?.setData(data);
    const counts = data.slice(1).map((ys) => Array.from(ys as ArrayLike<number | null | undefined>).filter((y) => y !== null && y !== undefined).length);
    box.dataset.points = counts.join(',');
  });
  onCleanup(() => plot?.destroy());
  return <div class="perf-chart" ref={box} data-testid={props.testId} />;
}

interface RequestLimit extends Threshold {
  request_id: Uuid;
}

export function PerfScreen(props: { state: AppState; onClose: () => void }) {
  const s = props.state;
  const [collectionId, setCollectionId] = createSignal<Uuid | null>(s.collectionList()[0]?.id ?? null);
  const [folderId, setFolderId] = createSignal<Uuid | null>(null);
  const [unselected, setUnselected] = createSignal<ReadonlySet<Uuid>>(new Set());
  const [environmentId, setEnvironmentId] = createSignal<Uuid | null>(null);
  const [data, setData] = createSignal('');
  const [users, setUsers] = createSignal(10);
  const [rampUp, setRampUp] = createSignal(0);
  const [duration, setDuration] = createSignal(10_000);
  const [thresholds, setThresholds] = createSignal<Threshold[]>([]);
  const [requestLimits, setRequestLimits] = createSignal<RequestLimit[]>([]);
  const [error, setError] = createSignal<string | null>(null);

  const [run, setRun] = createSignal<PerfSummary | null>(null);
  const [buckets, setBuckets] = createSignal<TimelineBucket[]>([]);
  const [total, setTotal] = createSignal<LatencyStats | null>(null);
  const [report, setReport] = createSignal<Performance | null>(null);
  const [past, setPast] = createSignal<PerfSummary[]>([]);

  const { places, place, load } = placesFor(s, collectionId, folderId, (e) => setError(describe(e)));
  const chosen = () => (place()?.requests ?? []).filter((r) => !unselected().has(r.id));
  const running = () => run()?.status === 'running';

  const refreshPast = async () => {
    try {
      setPast(await s.client.call<PerfSummary[]>('perfs_list', {}));
    } catch (e) {
      setError(describe(e));
    }
  };

  // The stored report of a finished run, with its final summary.
  const fetchRun = async (id: Uuid) => {
    const got = await s.client.call<{ summary: PerfSummary; report: Performance | null }>('perf_get', { id });
    setRun(got.summary);
    setReport(got.report);
    setBuckets(got.report?.timeline ?? []);
    setTotal(got.report?.total ?? null);
  };

  const apply = (e: PerfEvent) => {
    if (e.type === 'bucket') {
      setBuckets((list) => [...list, e.bucket]);
      setTotal(e.total);
      return;
    }
    setRun(e.summary);
    void fetchRun(e.summary.id).catch((x) => setError(describe(x)));
    void refreshPast();
  };
  const events = followRun<PerfEvent>(s.client, 'perf', (e) => e.perf_id, apply);

  const chooseCollection = (id: Uuid | null) => {
    setCollectionId(id);
    setFolderId(null);
    setUnselected(new Set<Uuid>());
    setRequestLimits([]);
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
    setBuckets([]);
    setTotal(null);
    setReport(null);
    events.reset();
    try {
      const all = place()?.requests ?? [];
      const ids = chosen().map((r) => r.id);
      const summary = await s.client.call<PerfSummary>('perf_start', {
        collection_id: c,
        folder_id: folderId(),
        environment_id: environmentId(),
        request_ids: ids.length === all.length ? null : ids,
        virtual_users: users(),
        ramp_up_ms: rampUp(),
        duration_ms: duration(),
        data_file: null,
        data: data().trim() === '' ? null : data(),
        thresholds: thresholds(),
        request_thresholds: requestLimits(),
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
      await s.client.call<boolean>('perf_cancel', { id: r.id });
    } catch (e) {
      setError(describe(e));
    }
  };

  const show = async (summary: PerfSummary) => {
    setError(null);
    events.follow(summary.id);
    try {
      await fetchRun(summary.id);
    } catch (e) {
      setError(describe(e));
    }
  };

  const exportRun = async (format: 'json' | 'html') => {
    const r = run();
    if (!r) return;
    setError(null);
    try {
      const file = await s.client.call<ExportAnswer>('perf_export', { id: r.id, format });
      await saveExport(s.client, file, format === 'json' ? 'application/json' : 'text/html');
    } catch (e) {
      setError(describe(e));
    }
  };

  const openFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    if (file) setData(await file.text());
  };

  const number = (v: string) => Math.max(0, Number(v) || 0);
  const editThreshold = (i: number, patch: Partial<Threshold>) =>
    setThresholds((list) => list.map((t, j) => (j === i ? { ...t, ...patch } : t)));
  const editLimit = (i: number, patch: Partial<RequestLimit>) =>
    setRequestLimits((list) => list.map((t, j) => (j === i ? { ...t, ...patch } : t)));

  const metricSelect = (value: Metric, onChange: (m: Metric) => void, testId: string) => (
    <select value={value} onChange={(e) => onChange(e.currentTarget.value as Metric)} data-testid={testId}>
      <For each={METRICS}>{(m) => <option value={m.metric}>{m.label}</option>}</For>
    </select>
  );

  const thresholdText = (t: ThresholdResult) =>
    `${metricLabel(t.threshold.metric)} ${t.threshold.metric === 'requests_per_second' ? '≥' : '≤'} ${t.threshold.value}: was ${t.actual.toFixed(2)}`;

  return (
    <section class="runner perf" data-testid="perf">
      <header class="runner-bar">
        <h2>Performance</h2>
        <span class="spacer" />
        <button onClick={() => props.onClose()} data-testid="perf-close">Close</button>
      </header>
      <div class="runner-form">
        <label>
          Collection
          <select
            value={collectionId() ?? ''}
            onChange={(e) => chooseCollection(e.currentTarget.value || null)}
            data-testid="perf-collection"
          >
            <For each={s.collectionList()}>{(c) => <option value={c.id}>{c.name}</option>}</For>
          </select>
        </label>
        <label>
          Folder
          <select
            value={folderId() ?? ''}
            onChange={(e) => {
              setFolderId(e.currentTarget.value || null);
              setUnselected(new Set<Uuid>());
              setRequestLimits([]);
            }}
            data-testid="perf-folder"
          >
            <For each={places()}>{(p) => <option value={p.id ?? ''}>{p.id ? p.label : 'Whole collection'}</option>}</For>
          </select>
        </label>
        <Show when={place()}>
          <ul class="runner-requests" data-testid="perf-requests">
            <For each={place()!.requests}>
              {(r) => (
                <li>
                  <label>
                    <input
                      type="checkbox"
                      checked={!unselected().has(r.id)}
                      onChange={(e) => {
                        const next = new Set(unselected());
                        if (e.currentTarget.checked) next.delete(r.id);
                        else next.add(r.id);
                        setUnselected(next);
                      }}
                      data-testid="perf-request"
                    />{' '}
                    {r.name}
                  </label>
                </li>
              )}
            </For>
          </ul>
        </Show>
        <label>
          Environment
          <select value={environmentId() ?? ''} onChange={(e) => setEnvironmentId(e.currentTarget.value || null)} data-testid="perf-environment">
            <option value="">No environment</option>
            <For each={s.environments()}>{(env) => <option value={env.id}>{env.name}</option>}</For>
          </select>
        </label>
        <label>
          Virtual users
          <input type="number" min="1" max="200" value={users()} onInput={(e) => setUsers(number(e.currentTarget.value))} data-testid="perf-users" />
        </label>
        <label>
          Ramp-up (ms)
          <input type="number" min="0" value={rampUp()} onInput={(e) => setRampUp(number(e.currentTarget.value))} data-testid="perf-ramp-up" />
        </label>
        <label>
          Duration (ms)
          <input type="number" min="1000" value={duration()} onInput={(e) => setDuration(number(e.currentTarget.value))} data-testid="perf-duration" />
        </label>
        <label>
          Data file (CSV or JSON)
          <input type="file" accept=".csv,.json,text/csv,application/json" onChange={(e) => void openFile(e.currentTarget)} data-testid="perf-data-file" />
        </label>
        <textarea placeholder="or paste CSV or JSON rows here" value={data()} onInput={(e) => setData(e.currentTarget.value)} data-testid="perf-data" />

        <fieldset data-testid="perf-thresholds">
          <legend>Run thresholds</legend>
          <For each={thresholds()}>
            {(t, i) => (
              <div class="perf-threshold">
                {metricSelect(t.metric, (metric) => editThreshold(i(), { metric }), 'perf-threshold-metric')}
                <input type="number" min="0" step="any" value={t.value} onInput={(e) => editThreshold(i(), { value: Number(e.currentTarget.value) })} data-testid="perf-threshold-value" />
                <button onClick={() => setThresholds((list) => list.filter((_, j) => j !== i()))} data-testid="perf-threshold-remove">Remove</button>
              </div>
            )}
          </For>
          <button onClick={() => setThresholds((list) => [...list, { metric: 'p95', value: 500 }])} data-testid="perf-threshold-add">Add threshold</button>
        </fieldset>

        <fieldset data-testid="perf-request-thresholds">
          <legend>Request thresholds</legend>
          <For each={requestLimits()}>
            {(t, i) => (
              <div class="perf-threshold">
                <select value={t.request_id} onChange={(e) => editLimit(i(), { request_id: e.currentTarget.value })} data-testid="perf-limit-request">
                  <For each={chosen()}>{(r) => <option value={r.id}>{r.name}</option>}</For>
                </select>
                {metricSelect(t.metric, (metric) => editLimit(i(), { metric }), 'perf-limit-metric')}
                <input type="number" min="0" step="any" value={t.value} onInput={(e) => editLimit(i(), { value: Number(e.currentTarget.value) })} data-testid="perf-limit-value" />
                <button onClick={() => setRequestLimits((list) => list.filter((_, j) => j !== i()))} data-testid="perf-limit-remove">Remove</button>
              </div>
            )}
          </For>
          <button
            disabled={chosen().length === 0}
            onClick={() => {
              const first = chosen()[0];
              if (first) setRequestLimits((list) => [...list, { request_id: first.id, metric: 'p95', value: 500 }]);
            }}
            data-testid="perf-limit-add"
          >
            Add request threshold
          </button>
        </fieldset>

        <div class="runner-actions">
          <button onClick={() => void start()} disabled={!collectionId() || running() || chosen().length === 0} data-testid="perf-start">Start</button>
          <button onClick={() => void cancel()} disabled={!running()} data-testid="perf-cancel">Cancel</button>
        </div>
      </div>
      <Show when={error()}>
        <p class="field-error" data-testid="perf-error">{error()}</p>
      </Show>

      <Show when={run()}>
        {(r) => (
          <div class="runner-progress" data-testid="perf-progress">
            <span data-testid="perf-status">{r().status}</span>{' '}
            <Show when={r().error}>
              {(e) => <p class="field-error" role="alert" data-testid="perf-run-error">{e()}</p>}
            </Show>
            <Show when={total()}>
              {(t) => (
                <span data-testid="perf-total" title={ERROR_RULE}>
                  {t().count} requests, {t().errors} errors, {t().requestsPerSecond.toFixed(1)}/s, p95 {ms(t().p95Ms)}
                </span>
              )}
            </Show>
            <Show when={!running()}>
              <div class="runner-export">
                <button onClick={() => void exportRun('json')} data-testid="perf-export-json">Export JSON</button>
                <button onClick={() => void exportRun('html')} data-testid="perf-export-html">Export HTML</button>
              </div>
            </Show>
          </div>
        )}
      </Show>

      <Show when={run()}>
        <Chart
          testId="perf-latency-chart"
          title="Latency (ms)"
          series={[
            { label: 'p50', stroke: '#2a78d6' },
            { label: 'p90', stroke: '#eb6834' },
            { label: 'p95', stroke: '#4a3aa7' },
            { label: 'p99', stroke: '#13895f' },
          ]}
          data={() => latencySeries(buckets())}
        />
        <Chart
          testId="perf-throughput-chart"
          title="Throughput"
          series={[
            { label: 'Requests per second', stroke: '#2a78d6' },
            { label: 'Active users', stroke: '#555555' },
            { label: 'Errors', stroke: '#b3261e' },
          ]}
          data={() => throughputSeries(buckets(), run()?.duration_ms ?? 0)}
        />
      </Show>

      <Show when={report()}>
        {(p) => (
          <div data-testid="perf-report">
            <Show when={p().thresholds.length > 0}>
              <h3>Thresholds</h3>
              <ul data-testid="perf-threshold-results">
                <For each={p().thresholds}>
                  {(t) => (
                    <li class={t.passed ? 'test-passed' : 'test-failed'} data-testid="perf-threshold-result">
                      {t.passed ? 'Passed' : 'Failed'} · {thresholdText(t)}
                    </li>
                  )}
                </For>
              </ul>
            </Show>
            <h3>Requests</h3>
            <table class="runner-results" data-testid="perf-request-stats">
              <thead>
                <tr>
                  <th>Request</th>
                  <th>Requests</th>
                  <th>Per second</th>
                  <th>Errors</th>
                  <th>Mean</th>
                  <th>p50</th>
                  <th>p90</th>
                  <th>p95</th>
                  <th>p99</th>
                  <th>Max</th>
                  <th>Thresholds</th>
                </tr>
              </thead>
              <tbody>
                <For each={p().requests}>
                  {(r) => (
                    <tr data-testid="perf-request-row">
                      <td>{r.name}</td>
                      <td>{r.stats.count}</td>
                      <td>{r.stats.requestsPerSecond.toFixed(1)}</td>
                      <td>
                        {r.stats.errors} ({(r.stats.errorRate * 100).toFixed(1)} %)
                      </td>
                      <td>{ms(r.stats.meanMs)}</td>
                      <td>{ms(r.stats.p50Ms)}</td>
                      <td>{ms(r.stats.p90Ms)}</td>
                      <td>{ms(r.stats.p95Ms)}</td>
                      <td>{ms(r.stats.p99Ms)}</td>
                      <td>{ms(r.stats.maxMs)}</td>
                      <td>
                        <For each={r.thresholds}>
                          {(t) => <div class={t.passed ? 'test-passed' : 'test-failed'}>{t.passed ? '✓' : '✗'} {thresholdText(t)}</div>}
                        </For>
                      </td>
                    </tr>
                  )}
                </For>
              </tbody>
            </table>
            <p class="note" data-testid="perf-error-rule">{ERROR_RULE}</p>
            <Show when={p().errors.length > 0}>
              <h3>Errors</h3>
              <ul data-testid="perf-errors">
                <For each={p().errors}>
                  {(e) => (
                    <li data-testid="perf-error-reason">
                      {e.count} × {e.reason}
                    </li>
                  )}
                </For>
              </ul>
            </Show>
          </div>
        )}
      </Show>

      <h3>Past runs</h3>
      <ul class="runner-past" data-testid="perf-past">
        <For each={past()}>
          {(p) => (
            <li onClick={() => void show(p)} data-testid="perf-past-run">
              {p.name} · {p.status} · {p.virtual_users} users · {p.started_at}
            </li>
          )}
        </For>
      </ul>
    </section>
  );
}
