// The performance screen: pick a collection or one of its folders and which of its requests to
// send, the environment, a data set, the virtual users, ramp-up and duration, and thresholds on
// the whole run and on single requests; Start; live charts from "perf-event" of the latency
// percentiles and of the throughput with the active users and errors; at the end the thresholds
// with their outcome, the status, the statistics of each request and the failure reasons;
// Cancel; the past runs, and each finished one exported as JSON or HTML.

import Gauge from 'lucide-solid/icons/gauge';
import Plus from 'lucide-solid/icons/plus';
import Trash from 'lucide-solid/icons/trash';
import { createEffect, createMemo, createSignal, For, onCleanup, onMount, Show } from 'solid-js';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import type { Uuid } from '../../api/types';
import { Badge, Button, EmptyState, FilePicker, FormGrid, IconButton, InlineError, Note, NumberField, Page, PageSection, Select, Table, TextField } from '../../kit';
import { RunButtons, StatusBadge, statusOf } from './run_status';
import { runControls } from './run_controls';
import { RunSection } from './run_section';
import { absoluteTime, errorSentence, formatDuration, plainReason, relativeTime } from '../../model/format';
import type { AppState } from '../../state';
import { keepCollectionChosen } from '../collections/chosen';
import { followRun } from './follow';
import { placesFor } from './places';
import { RequestPick } from './request_pick';
import { saveExport, type ExportAnswer } from './save';
import { environmentOf, keptSetup, NO_ENVIRONMENT, validity } from '../../model/run_setup';
import './perf.css';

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

const ms = (v: number) => `${v < 10 ? v.toFixed(2) : Math.round(v).toLocaleString()} ms`;
const count = (v: number) => Math.round(v).toLocaleString();

// The choices that stand for no id: a select's values are never empty.
const WHOLE = 'whole-collection';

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

// The width a label takes in the chart's font.
function measure(self: uPlot, text: string, font: string): number {
  const ctx = self.ctx;
  ctx.save();
  ctx.font = font;
  const w = ctx.measureText(text).width;
  ctx.restore();
  return Math.ceil(w);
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
    const css = getComputedStyle(box);
    const text = css.getPropertyValue('--muted').trim() || '#666';
    const grid = css.getPropertyValue('--line').trim() || '#ddd';
    const font = `11px ${css.getPropertyValue('--font-ui').trim() || 'sans-serif'}`;
    const axis = { stroke: text, grid: { stroke: grid, width: 1 }, ticks: { stroke: grid, width: 1 }, font };
    plot = new uPlot(
      {
        title: props.title,
        width: Math.max(box.clientWidth, 320),
        height: 220,
        // From the run's start to its latest bucket, read from the data: the library pads a run
        // of one bucket to a span of 100 around its one point before it asks for the range.
        scales: {
          x: {
            time: false,
            range: (self) => {
              const xs = self.data[0];
              const first = Math.min(xs[0] ?? 0, 0);
              return [first, Math.max(xs[xs.length - 1] ?? 0, first + 1)];
            },
          },
        },
        axes: [
          { ...axis, label: 'seconds', labelFont: font, labelSize: 16 },
          // Room for the widest label the axis shows ("10,000" needs more than the default).
          { ...axis, size: (self, values) => (values ? Math.max(40, ...values.map((v) => measure(self, String(v), font))) + 14 : 48) },
        ],
        series: [{ label: 's' }, ...props.series.map((s) => ({ label: s.label, stroke: s.stroke, width: 1.5, spanGaps: false }))],
      },
      props.data(),
      box,
    );
    const resize = new ResizeObserver(() => plot?.setSize({ width: Math.max(box.clientWidth, 320), height: 220 }));
    resize.observe(box);
    onCleanup(() => resize.disconnect());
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
  // What to send and how, kept across screens and reloads.
  const [setup, change] = keptSetup('perf', {
    collection: (s.collectionList()[0]?.id ?? null) as Uuid | null,
    folder: null as Uuid | null,
    unselected: [] as Uuid[],
    environment: null as string | null,
    data: '',
    dataName: null as string | null,
    users: 10,
    rampUp: 0,
    duration: 10_000,
    thresholds: [] as Threshold[],
    requestLimits: [] as RequestLimit[],
  });
  // Memos, so that a change elsewhere in the setup leaves the place (and its pick) as it is.
  const collectionId = createMemo(() => setup().collection);
  const keptFolder = createMemo(() => setup().folder);
  const unselected = () => new Set(setup().unselected);
  const setUnselected = (ids: ReadonlySet<Uuid>) => change({ unselected: [...ids] });
  const environmentId = () => environmentOf(setup().environment, s.activeEnvironment(), s.environments());
  const data = () => setup().data;
  const users = () => setup().users;
  const rampUp = () => setup().rampUp;
  const duration = () => setup().duration;
  const thresholds = () => setup().thresholds;
  const setThresholds = (f: (list: Threshold[]) => Threshold[]) => change({ thresholds: f(setup().thresholds) });
  const requestLimits = () => setup().requestLimits;
  const setRequestLimits = (list: RequestLimit[] | ((list: RequestLimit[]) => RequestLimit[])) =>
    change({ requestLimits: typeof list === 'function' ? list(setup().requestLimits) : list });
  const form = validity();
  const [error, setError] = createSignal<string | null>(null);

  const [run, setRun] = createSignal<PerfSummary | null>(null);
  const [buckets, setBuckets] = createSignal<TimelineBucket[]>([]);
  const [total, setTotal] = createSignal<LatencyStats | null>(null);
  const [report, setReport] = createSignal<Performance | null>(null);
  const [past, setPast] = createSignal<PerfSummary[]>([]);

  // A kept folder that is no longer in the collection stands for the whole of it.
  const { places, place, load } = placesFor(s, collectionId, keptFolder, (e) => setError(errorSentence(e)));
  const folderId = () => (places().some((p) => p.id === keptFolder()) ? keptFolder() : null);
  const chosen = () => (place()?.requests ?? []).filter((r) => !unselected().has(r.id));
  const running = () => run()?.status === 'running';

  const refreshPast = async () => {
    try {
      setPast(await s.client.call<PerfSummary[]>('perfs_list', {}));
    } catch (e) {
      setError(errorSentence(e));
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
    void fetchRun(e.summary.id).catch((x) => setError(errorSentence(x)));
    void refreshPast();
  };
  const events = followRun<PerfEvent>(s.client, 'perf', (e) => e.perf_id, apply);

  const chooseCollection = (id: Uuid | null) => {
    if (id !== setup().collection) change({ collection: id, folder: null, unselected: [], requestLimits: [] });
    load(id);
  };
  // Until the list has loaded (after a reload) the kept collection stays chosen.
  keepCollectionChosen(s, collectionId, (id) => {
    if (id !== null || s.collectionList().length > 0) chooseCollection(id);
  });
  onMount(() => {
    load(collectionId());
    void refreshPast();
  });

  const startable = () => !!collectionId() && chosen().length !== 0 && form.valid();
  const start = async () => {
    const c = collectionId();
    if (!c || !startable()) return;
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
      controls.started(summary);
    } catch (e) {
      setError(errorSentence(e));
    }
  };

  const controls = runControls({
    screen: 'perf',
    group: 'Performance',
    titles: { start: 'Start the performance run', cancel: 'Cancel the performance run' },
    run,
    setRun,
    events,
    running,
    startable,
    start,
    cancel: (id) => s.client.call<boolean>('perf_cancel', { id }),
    onError: setError,
  });

  const show = async (summary: PerfSummary) => {
    setError(null);
    events.follow(summary.id);
    try {
      await fetchRun(summary.id);
    } catch (e) {
      setError(errorSentence(e));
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
      setError(errorSentence(e));
    }
  };

  const openFile = async (file: File) => change({ dataName: file.name, data: await file.text() });
  const picked = () => (unselected().size === 0 ? null : chosen().map((r) => r.id));
  const pick = (ids: Uuid[] | null) => setUnselected(new Set((place()?.requests ?? []).map((r) => r.id).filter((id) => ids !== null && !ids.includes(id))));
  const editThreshold = (i: number, patch: Partial<Threshold>) =>
    setThresholds((list) => list.map((t, j) => (j === i ? { ...t, ...patch } : t)));
  const editLimit = (i: number, patch: Partial<RequestLimit>) =>
    setRequestLimits((list) => list.map((t, j) => (j === i ? { ...t, ...patch } : t)));

  const metricSelect = (value: Metric, onChange: (m: Metric) => void, testId: string) => (
    <Select label="Metric" labelHidden size="sm" options={METRICS.map((m) => ({ value: m.metric, label: m.label }))} value={value} onChange={onChange} testId={testId} />
  );

  const thresholdText = (t: ThresholdResult) =>
    `${metricLabel(t.threshold.metric)} ${t.threshold.metric === 'requests_per_second' ? '≥' : '≤'} ${t.threshold.value}: was ${t.actual.toFixed(2)}`;

  return (
    <Page
      title="Performance"
      subtitle="Send a collection's requests from many virtual users at once and watch latency and throughput."
      onClose={props.onClose}
      closeTestId="perf-close"
      testId="perf"
      actions={<RunButtons running={running()} startable={startable()} onStart={() => void start()} onCancel={() => void controls.cancel()} testId="perf" />}
    >
      {/* Under the heading that holds the start button, so a refusal is seen where it was asked for. */}
      <Show when={error()}>
        <InlineError testId="perf-error">{error()}</InlineError>
      </Show>
      <Show when={run()}>
        {(r) => (
          <RunSection
            title={r().name}
            running={running()}
            exports={[
              { format: 'json', label: 'JSON', testId: 'perf-export-json' },
              { format: 'html', label: 'HTML report', testId: 'perf-export-html' },
            ]}
            onExport={(format) => void exportRun(format)}
            facts={[
              { label: 'State', value: <StatusBadge status={r().status} testId="perf-status" /> },
              ...(total()
                ? [
                    { label: 'Requests', value: count(total()!.count) },
                    { label: 'Errors', value: count(total()!.errors), tone: total()!.errors > 0 ? ('bad' as const) : undefined },
                    { label: 'Per second', value: total()!.requestsPerSecond.toFixed(1) },
                    { label: 'p95', value: ms(total()!.p95Ms) },
                  ]
                : []),
              { label: 'Users', value: String(r().virtual_users) },
              { label: 'Started', value: <span title={absoluteTime(r().started_at)}>{relativeTime(r().started_at)}</span> },
            ]}
            factsTestId="perf-total"
            error={r().error}
            failures={(report()?.errors ?? []).map((e) => ({ key: e.reason, what: `${count(e.count)} ${e.count === 1 ? 'time' : 'times'}`, why: plainReason(e.reason) }))}
            testId="perf"
          >
            <div class="perf-charts">
              <Chart
                testId="perf-latency-chart"
                title="Latency (ms)"
                series={[
                  { label: 'p50', stroke: '#3b82f6' },
                  { label: 'p90', stroke: '#f97316' },
                  { label: 'p95', stroke: '#8b5cf6' },
                  { label: 'p99', stroke: '#10b981' },
                ]}
                data={() => latencySeries(buckets())}
              />
              <Chart
                testId="perf-throughput-chart"
                title="Throughput"
                series={[
                  { label: 'Requests per second', stroke: '#3b82f6' },
                  { label: 'Active users', stroke: '#94a3b8' },
                  { label: 'Errors', stroke: '#ef4444' },
                ]}
                data={() => throughputSeries(buckets(), run()?.duration_ms ?? 0)}
              />
            </div>
          </RunSection>
        )}
      </Show>

      <PageSection title="What to send">
        <FormGrid min="200px">
          <Select label="Collection" options={s.collectionList().map((c) => ({ value: c.id, label: c.name }))} value={collectionId()} onChange={(v) => chooseCollection(v)} placeholder="No collection yet" testId="perf-collection" />
          <Select
            label="Folder"
            options={places().map((p) => ({ value: p.id ?? WHOLE, label: p.id ? p.label : 'Whole collection' }))}
            value={folderId() ?? WHOLE}
            onChange={(v) => change({ folder: v === WHOLE ? null : v, unselected: [], requestLimits: [] })}
            testId="perf-folder"
          />
          <Select
            label="Environment"
            options={[{ value: NO_ENVIRONMENT, label: 'No environment' }, ...s.environments().map((env) => ({ value: env.id, label: env.name }))]}
            value={environmentId() ?? NO_ENVIRONMENT}
            onChange={(v) => change({ environment: v })}
            testId="perf-environment"
          />
        </FormGrid>
        <Show when={place()}>
          <RequestPick requests={place()!.requests} picked={picked()} onPick={pick} disabled={running()} listTestId="perf-requests" itemTestId="perf-request" />
        </Show>
      </PageSection>
      <PageSection title="Load">
        <FormGrid min="170px">
          <NumberField label="Virtual users" integer min={1} max={200} value={users()} onChange={(v) => change({ users: v ?? 1 })} onValidity={form.field('users')} testId="perf-users" />
          <NumberField label="Ramp-up" integer min={0} unit="ms" value={rampUp()} onChange={(v) => change({ rampUp: v ?? 0 })} onValidity={form.field('rampUp')} testId="perf-ramp-up" />
          <NumberField label="Duration" integer min={1000} unit="ms" value={duration()} onChange={(v) => change({ duration: v ?? 10_000 })} onValidity={form.field('duration')} testId="perf-duration" />
        </FormGrid>
        <FilePicker label="Data file (CSV or JSON)" accept=".csv,.json,text/csv,application/json" fileName={setup().dataName} onFile={(f) => void openFile(f)} testId="perf-data-file" />
        <TextField label="Data rows" labelHidden multiline rows={3} mono placeholder="or paste CSV or JSON rows here" value={data()} onInput={(v) => change({ data: v, dataName: null })} testId="perf-data" />
      </PageSection>
      <PageSection
        title="Thresholds"
        description="A run fails when any threshold is missed. Times are in milliseconds, the error rate in percent."
        testId="perf-thresholds"
        actions={<Button variant="quiet" icon={Plus} onClick={() => setThresholds((list) => [...list, { metric: 'p95', value: 500 }])} testId="perf-threshold-add">Add threshold</Button>}
      >
        <For each={thresholds()}>
          {(t, i) => (
            <div class="perf-threshold">
              {metricSelect(t.metric, (metric) => editThreshold(i(), { metric }), 'perf-threshold-metric')}
              <span class="perf-threshold-op">{t.metric === 'requests_per_second' ? 'at least' : 'at most'}</span>
              <NumberField label="Limit" labelHidden size="sm" min={0} value={t.value} onChange={(v) => editThreshold(i(), { value: v ?? 0 })} testId="perf-threshold-value" />
              <IconButton label="Remove threshold" icon={Trash} variant="danger" size="sm" onClick={() => setThresholds((list) => list.filter((_, j) => j !== i()))} testId="perf-threshold-remove" />
            </div>
          )}
        </For>
      </PageSection>
      <PageSection
        title="Request thresholds"
        testId="perf-request-thresholds"
        actions={
          <Button
            variant="quiet"
            icon={Plus}
            disabled={chosen().length === 0}
            onClick={() => {
              const first = chosen()[0];
              if (first) setRequestLimits((list) => [...list, { request_id: first.id, metric: 'p95', value: 500 }]);
            }}
            testId="perf-limit-add"
          >
            Add request threshold
          </Button>
        }
      >
        <For each={requestLimits()}>
          {(t, i) => (
            <div class="perf-threshold">
              <Select label="Request" labelHidden size="sm" options={chosen().map((r) => ({ value: r.id, label: r.name }))} value={t.request_id} onChange={(request_id) => editLimit(i(), { request_id })} testId="perf-limit-request" />
              {metricSelect(t.metric, (metric) => editLimit(i(), { metric }), 'perf-limit-metric')}
              <span class="perf-threshold-op">{t.metric === 'requests_per_second' ? 'at least' : 'at most'}</span>
              <NumberField label="Limit" labelHidden size="sm" min={0} value={t.value} onChange={(v) => editLimit(i(), { value: v ?? 0 })} testId="perf-limit-value" />
              <IconButton label="Remove request threshold" icon={Trash} variant="danger" size="sm" onClick={() => setRequestLimits((list) => list.filter((_, j) => j !== i()))} testId="perf-limit-remove" />
            </div>
          )}
        </For>
      </PageSection>

      <Show when={report()}>
        {(p) => (
          <div class="perf-report" data-testid="perf-report">
            <Show when={p().thresholds.length > 0}>
              <PageSection title="Thresholds">
                <Table
                  label="Threshold results"
                  dense
                  testId="perf-threshold-results"
                  rowTestId="perf-threshold-result"
                  rows={p().thresholds}
                  rowTone={(t) => (t.passed ? undefined : 'bad')}
                  columns={[
                    { key: 'result', header: 'Result', width: '100px', text: (t) => (t.passed ? 'Passed' : 'Failed'), cell: (t) => <StatusBadge status={t.passed ? 'passed' : 'failed'} /> },
                    { key: 'what', header: 'Threshold', text: thresholdText },
                  ]}
                />
              </PageSection>
            </Show>
            <PageSection title="Requests">
              <Table
                label="Request statistics"
                dense
                testId="perf-request-stats"
                rowTestId="perf-request-row"
                rows={p().requests}
                columns={[
                  { key: 'name', header: 'Request', text: (r) => r.name },
                  { key: 'count', header: 'Sent', width: '72px', align: 'end', text: (r) => count(r.stats.count) },
                  { key: 'rate', header: 'Per second', width: '84px', align: 'end', text: (r) => r.stats.requestsPerSecond.toFixed(1) },
                  { key: 'errors', header: 'Errors', width: '100px', align: 'end', text: (r) => `${count(r.stats.errors)} (${(r.stats.errorRate * 100).toFixed(1)} %)` },
                  { key: 'mean', header: 'Mean', width: '76px', align: 'end', text: (r) => ms(r.stats.meanMs) },
                  { key: 'p50', header: 'p50', width: '76px', align: 'end', text: (r) => ms(r.stats.p50Ms) },
                  { key: 'p95', header: 'p95', width: '76px', align: 'end', text: (r) => ms(r.stats.p95Ms) },
                  { key: 'p99', header: 'p99', width: '76px', align: 'end', text: (r) => ms(r.stats.p99Ms) },
                  { key: 'max', header: 'Max', width: '76px', align: 'end', text: (r) => ms(r.stats.maxMs) },
                  {
                    key: 'thresholds',
                    header: 'Thresholds',
                    width: '22%',
                    wrap: true,
                    text: (r) => r.thresholds.map(thresholdText).join('; '),
                    cell: (r) => <For each={r.thresholds}>{(t) => <Badge kind="state" tone={t.passed ? 'good' : 'bad'} title={thresholdText(t)}>{`${metricLabel(t.threshold.metric)} ${t.passed ? 'met' : 'missed'}`}</Badge>}</For>,
                  },
                ]}
              />
            </PageSection>
            <Note testId="perf-error-rule">{ERROR_RULE}</Note>
            <Show when={p().errors.length > 0}>
              <PageSection title="Errors">
                <Table
                  label="Errors"
                  dense
                  testId="perf-errors"
                  rowTestId="perf-error-reason"
                  rows={p().errors}
                  columns={[
                    { key: 'count', header: 'Times', width: '90px', align: 'end', text: (e) => count(e.count) },
                    { key: 'reason', header: 'Reason', wrap: true, text: (e) => e.reason },
                  ]}
                />
              </PageSection>
            </Show>
          </div>
        )}
      </Show>

      <PageSection title="Past runs">
        <Table
          label="Past runs"
          testId="perf-past"
          rowTestId="perf-past-run"
          rows={past()}
          onRowClick={(p) => void show(p)}
          columns={[
            { key: 'name', header: 'Run', text: (p) => p.name },
            { key: 'status', header: 'State', width: '120px', text: (p) => statusOf(p.status).text, cell: (p) => <StatusBadge status={p.status} /> },
            { key: 'users', header: 'Users', width: '80px', align: 'end', text: (p) => String(p.virtual_users) },
            { key: 'duration', header: 'Duration', width: '90px', align: 'end', text: (p) => formatDuration(p.duration_ms) },
            { key: 'started', header: 'Started', width: '130px', text: (p) => absoluteTime(p.started_at), cell: (p) => <span>{relativeTime(p.started_at)}</span> },
          ]}
          empty={<EmptyState compact icon={Gauge} title="No runs yet." text="Finished runs stay here to open again and export." />}
        />
      </PageSection>
    </Page>
  );
}
