// The collection runner: pick a collection or one of its folders, the environment, a data set
// (a CSV or JSON file opened or pasted), iterations, delay, bail, keep values and save responses;
// Start; live progress from "run-event"; the results with their tests, each row opening the whole
// stored result; Cancel; the past runs, each opened a page of results at a time, and each finished
// one exported as JUnit, JSON or HTML.

import ListChecks from 'lucide-solid/icons/list-checks';
import { RequestPick } from './request_pick';
import { createMemo, createSignal, For, onCleanup, onMount, Show, type JSX } from 'solid-js';
import type { Uuid } from '../../api/types';
import { Button, Checkbox, CodeView, EmptyState, FilePicker, FormActions, FormGrid, InlineError, Note, NumberField, Page, PageSection, Select, Table, TextField } from '../../kit';
import { RunButtons, StatusBadge, statusOf } from './run_status';
import { runControls } from './run_controls';
import { RunSection } from './run_section';
import { absoluteTime, errorSentence, formatDuration, plainReason, relativeTime } from '../../model/format';
import type { AppState } from '../../state';
import { keepCollectionChosen } from '../collections/chosen';
import { followRun } from './follow';
import { placesFor } from './places';
import { saveExport, type ExportAnswer } from './save';
import { environmentOf, keptSetup, NO_ENVIRONMENT, validity } from '../../model/run_setup';
import { ResultPages, rowKey, type ResultRow, type RowsPage, type TestView } from './result_pages';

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

// A whole stored result, as opened from its row.
interface ResultView extends ResultRow {
  request: { method: string; url: string } | null;
  response: { status: number; duration_ms: number; body: { text: string } } | null;
  console: string[];
}

// A result's event carries its view without its bodies.
type RunEvent =
  | { run_id: Uuid; type: 'request'; iteration: number; request_id: Uuid; name: string }
  | { run_id: Uuid; type: 'result'; result: ResultRow }
  | { run_id: Uuid; type: 'finished'; summary: RunSummary };

// The choices that stand for no id: a select's values are never empty.
const WHOLE = 'whole-collection';

const passedTests = (r: { tests: TestView[] }) => r.tests.filter((t) => t.passed).length;
const passes = (r: ResultRow) => r.status === 'passed' && r.tests.every((t) => t.passed);

// How a run's or a result's state reads, and its colour.
// A finished run's length, or how long it has run so far.
const tookOf = (r: RunSummary) => (r.finished_at ? formatDuration(new Date(r.finished_at).getTime() - new Date(r.started_at).getTime()) : 'still running');

export function RunnerScreen(props: { state: AppState; onClose: () => void }) {
  const s = props.state;
  // What to run and how, kept across screens and reloads.
  const [setup, change] = keptSetup('runner', {
    collection: (s.collectionList()[0]?.id ?? null) as Uuid | null,
    folder: null as Uuid | null,
    environment: null as string | null,
    iterations: 1,
    delay: 0,
    bail: false,
    keepValues: false,
    saveResponses: true,
    data: '',
    dataName: null as string | null,
    dataPath: '',
    picked: null as Uuid[] | null,
  });
  // Memos, so that a change elsewhere in the setup leaves the place (and its pick) as it is.
  const collectionId = createMemo(() => setup().collection);
  const keptFolder = createMemo(() => setup().folder);
  const environmentId = () => environmentOf(setup().environment, s.activeEnvironment(), s.environments());
  const iterations = () => setup().iterations;
  const delay = () => setup().delay;
  const data = () => setup().data;
  const dataPath = () => setup().dataPath;
  const form = validity();
  const [error, setError] = createSignal<string | null>(null);

  const [run, setRun] = createSignal<RunSummary | null>(null);
  const [current, setCurrent] = createSignal<string | null>(null);
  const [rows, setRows] = createSignal<ResultRow[]>([]);
  const [more, setMore] = createSignal(false);
  const [loadingMore, setLoadingMore] = createSignal(false);
  // A burst of results is drawn once, in the task after it.
  let drawing = false;
  const pages = new ResultPages<RunSummary>(
    (id, offset, limit) => s.client.call<RowsPage<RunSummary>>('run_rows', { id, offset, limit }),
    () => {
      if (drawing) return;
      drawing = true;
      queueMicrotask(() => {
        drawing = false;
        setRows(pages.rows.slice());
        setMore(pages.more);
        setLoadingMore(pages.loading);
      });
    },
  );
  // How the run's results went: a stored run's counts as its summary has them, and each result
  // since. A result stored just before the summary was read but told after it may count twice
  // until the run's end gives its final counts.
  const [counts, setCounts] = createSignal({ passed: 0, failed: 0 });
  const sent = () => counts().passed + counts().failed;
  const countsOf = (r: RunSummary) => setCounts({ passed: r.passed, failed: r.failed });
  const [detail, setDetail] = createSignal<ResultView | null>(null);
  const [past, setPast] = createSignal<RunSummary[]>([]);

  // The tree of the chosen collection, for its folders and requests.
  // A kept folder or pick that is no longer in the collection stands for the whole of it.
  const { places, place, load } = placesFor(s, collectionId, keptFolder, (e) => setError(errorSentence(e)));
  const folderId = () => (places().some((p) => p.id === keptFolder()) ? keptFolder() : null);
  const picked = () => {
    const ids = setup().picked;
    const known = place()?.requests;
    return ids === null || !known ? ids : ids.filter((id) => known.some((r) => r.id === id));
  };
  const setPicked = (ids: Uuid[] | null) => change({ picked: ids });
  const running = () => run()?.status === 'running';
  const passed = () => counts().passed;
  const failed = () => counts().failed;

  const refreshPast = async () => {
    try {
      setPast(await s.client.call<RunSummary[]>('runs_list', {}));
    } catch (e) {
      setError(errorSentence(e));
    }
  };

  const apply = (e: RunEvent) => {
    if (e.type === 'request') setCurrent(`${e.name} (iteration ${e.iteration + 1})`);
    else if (e.type === 'result') {
      if (pages.arrived(e.result)) {
        const ok = passes(e.result);
        setCounts((c) => ({ passed: c.passed + (ok ? 1 : 0), failed: c.failed + (ok ? 0 : 1) }));
      }
    } else {
      setRun(e.summary);
      countsOf(e.summary);
      setCurrent(null);
      void refreshPast();
    }
  };
  const events = followRun<RunEvent>(s.client, 'run', (e) => e.run_id, apply);
  const chooseCollection = (id: Uuid | null) => {
    if (id !== setup().collection) change({ collection: id, folder: null, picked: null });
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

  const startable = () => !!collectionId() && picked()?.length !== 0 && form.valid();
  const start = async () => {
    const c = collectionId();
    if (!c || !startable()) return;
    setError(null);
    pages.clear();
    setCounts({ passed: 0, failed: 0 });
    setDetail(null);
    events.reset();
    try {
      const text = data().trim() === '' ? null : data();
      const summary = await s.client.call<RunSummary>('run_start', {
        collection_id: c,
        folder_id: folderId(),
        environment_id: environmentId(),
        iterations: iterations(),
        data_file: dataPath().trim() === '' ? null : dataPath().trim(),
        data: text,
        delay_ms: delay(),
        bail: setup().bail,
        keep_values: setup().keepValues,
        save_responses: setup().saveResponses,
        request_ids: picked(),
      });
      pages.start(summary.id);
      controls.started(summary);
    } catch (e) {
      setError(errorSentence(e));
    }
  };

  const controls = runControls({
    screen: 'runner',
    group: 'Runner',
    titles: { start: 'Start the run', cancel: 'Cancel the run' },
    run,
    setRun,
    events,
    running,
    startable,
    start,
    cancel: (id) => s.client.call<boolean>('run_cancel', { id }),
    onError: setError,
  });

  // The whole stored result, its bodies and all, read only when its row is opened. It is read by
  // its place in the run, which is its place in the list unless a result of the run could not be
  // stored; a result found there that is another one is looked for by its request and iteration.
  const open = async (r: ResultRow, index: number) => {
    const id = run()?.id;
    if (!id) return;
    try {
      const at = await s.client.call<RowsPage<RunSummary, ResultView>>('run_rows', { id, offset: index, limit: 1, whole: true });
      const found = at.rows[0];
      setDetail(found && rowKey(found) === rowKey(r) ? found : await s.client.call<ResultView>('run_result_get', { id, iteration: r.iteration, request_id: r.request_id }));
    } catch (e) {
      setError(errorSentence(e));
    }
  };

  // A stored run from its first page of rows; its events are followed from before the page is
  // asked for, so that a run still going loses none of its results.
  const show = async (summary: RunSummary) => {
    setError(null);
    setDetail(null);
    events.follow(summary.id);
    try {
      const got = await pages.open(summary.id);
      if (!got) return;
      setRun(got);
      countsOf(got);
      // As a started run does, the run shows from the top, its first rows under it.
      document.querySelector('[data-testid=runner] .k-page-body')?.scrollTo({ top: 0 });
    } catch (e) {
      setError(errorSentence(e));
    }
  };
  // Whether the page came; a refusal is shown and not asked again until the list is scrolled.
  const nextPage = () =>
    pages.next().then(
      () => true,
      (e) => {
        setError(errorSentence(e));
        return false;
      },
    );

  const exportRun = async (format: 'junit' | 'json' | 'html') => {
    const r = run();
    if (!r) return;
    setError(null);
    try {
      const file = await s.client.call<ExportAnswer>('run_export', { id: r.id, format });
      await saveExport(s.client, file, format === 'junit' ? 'application/xml' : format === 'json' ? 'application/json' : 'text/html');
    } catch (e) {
      setError(errorSentence(e));
    }
  };

  const openFile = async (file: File) => change({ dataName: file.name, data: await file.text() });
  // Each result that did not pass, with why: its error, or its failed tests.
  const failures = () =>
    rows()
      .filter((r) => !passes(r))
      .map((r) => ({
        key: `${r.iteration}-${r.request_id}`,
        what: `${r.name}, iteration ${r.iteration + 1}`,
        why:
          (r.error !== null ? plainReason(r.error) : null) ??
          (r.tests.filter((t) => !t.passed).map((t) => (t.message ? `${t.name}: ${t.message}` : t.name)).join('; ') || statusOf(r.status).text),
      }));

  return (
    <Page
      title="Collection runner"
      subtitle="Send a collection or a folder in order, with its tests, once or for every row of a data set."
      onClose={props.onClose}
      closeTestId="runner-close"
      testId="runner"
      actions={<RunButtons running={running()} startable={startable()} onStart={() => void start()} onCancel={() => void controls.cancel()} testId="runner" />}
    >
      {/* Under the heading that holds the start button, so a refusal is seen where it was asked for. */}
      <Show when={error()}>
        <InlineError testId="runner-error">{error()}</InlineError>
      </Show>
      <Show when={run()}>
        {(r) => (
          <RunSection
            title={r().name}
            running={running()}
            exports={[
              { format: 'junit', label: 'JUnit XML', testId: 'export-junit' },
              { format: 'json', label: 'JSON', testId: 'export-json' },
              { format: 'html', label: 'HTML report', testId: 'export-html' },
            ]}
            onExport={(format) => void exportRun(format)}
            facts={[
              { label: 'State', value: <StatusBadge status={r().status} testId="runner-status" /> },
              { label: 'Sent', value: `${sent()} of ${r().planned}`, testId: 'runner-count' },
              { label: 'Passed', value: String(passed()), tone: passed() > 0 ? 'good' : undefined, testId: 'runner-passed' },
              { label: 'Failed', value: String(failed()), tone: failed() > 0 ? 'bad' : undefined, testId: 'runner-failed' },
              { label: 'Started', value: <span title={absoluteTime(r().started_at)}>{relativeTime(r().started_at)}</span> },
            ]}
            progress={
              <>
                <progress class="k-progress" max={Math.max(r().planned, 1)} value={sent()} aria-label="Requests sent" />
                <Show when={current()}>
                  <Note testId="runner-current">Sending {current()}</Note>
                </Show>
              </>
            }
            error={r().error}
            failures={failures()}
            testId="runner"
          />
        )}
      </Show>
      <PageSection title="What to run">
        <FormGrid min="200px">
          <Select
            label="Collection"
            options={s.collectionList().map((c) => ({ value: c.id, label: c.name }))}
            value={collectionId()}
            onChange={(v) => chooseCollection(v)}
            placeholder="No collection yet"
            testId="runner-collection"
          />
          <Select
            label="Folder"
            options={places().map((p) => ({ value: p.id ?? WHOLE, label: p.id ? p.label : 'Whole collection' }))}
            value={folderId() ?? WHOLE}
            onChange={(v) => change({ folder: v === WHOLE ? null : v, picked: null })}
            testId="runner-folder"
          />
          <Select
            label="Environment"
            options={[{ value: NO_ENVIRONMENT, label: 'No environment' }, ...s.environments().map((env) => ({ value: env.id, label: env.name }))]}
            value={environmentId() ?? NO_ENVIRONMENT}
            onChange={(v) => change({ environment: v })}
            testId="runner-environment"
          />
          <NumberField label="Iterations" integer min={1} value={iterations()} onChange={(v) => change({ iterations: v ?? 1 })} onValidity={form.field('iterations')} testId="runner-iterations" />
          <NumberField label="Delay between requests" integer min={0} unit="ms" value={delay()} onChange={(v) => change({ delay: v ?? 0 })} onValidity={form.field('delay')} testId="runner-delay" />
        </FormGrid>
        <FormActions>
          <Checkbox label="Stop at the first failure" checked={setup().bail} onChange={(v) => change({ bail: v })} testId="runner-bail" />
          <Checkbox label="Keep variable values" checked={setup().keepValues} onChange={(v) => change({ keepValues: v })} testId="runner-keep" />
          <Checkbox label="Save responses" checked={setup().saveResponses} onChange={(v) => change({ saveResponses: v })} testId="runner-save" />
        </FormActions>
        <Show when={place()}>
          <RequestPick requests={place()!.requests} picked={picked()} onPick={setPicked} disabled={running()} />
        </Show>
      </PageSection>
      <PageSection title="Data set" description="One iteration for each row of a CSV or JSON file; each row's values are variables of its iteration.">
        <FilePicker label="Data file (CSV or JSON)" accept=".csv,.json,text/csv,application/json" fileName={setup().dataName} onFile={(f) => void openFile(f)} testId="runner-data-file" />
        <TextField label="Data rows" labelHidden multiline rows={4} mono placeholder="or paste CSV or JSON rows here" value={data()} onInput={(v) => change({ data: v, dataName: null })} testId="runner-data" />
        <TextField
          label="Or a file's path on this machine"
          description="Read when the run starts, so a file that changes between runs is read afresh."
          mono
          placeholder="/path/to/rows.csv"
          value={dataPath()}
          disabled={running()}
          onInput={(v) => change({ dataPath: v })}
          testId="runner-data-path"
        />
      </PageSection>
      <PageSection title="Results">
        <Table
          label="Results"
          testId="runner-results"
          rowTestId="runner-result"
          rows={rows()}
          onRowClick={(r, i) => void open(r, i)}
          rowTone={(r) => (passes(r) ? undefined : 'bad')}
          columns={[
            { key: 'iteration', header: 'Iteration', width: '84px', align: 'end', text: (r) => String(r.iteration + 1) },
            { key: 'name', header: 'Request', text: (r) => r.name },
            { key: 'status', header: 'Result', width: '120px', text: (r) => statusOf(r.status).text, cell: (r) => <StatusBadge status={r.status} testId="runner-result-status" /> },
            { key: 'time', header: 'Time', width: '90px', align: 'end', text: (r) => (r.response ? formatDuration(r.response.duration_ms) : '—') },
            {
              key: 'tests',
              header: 'Tests',
              width: '34%',
              wrap: true,
              text: (r) => `${passedTests(r)} of ${r.tests.length} passed`,
              cell: (r) => (
                <>
                  <span>{r.tests.length === 0 ? 'No tests' : `${passedTests(r)} of ${r.tests.length} passed`}</span>
                  <For each={r.tests.filter((t) => !t.passed)}>
                    {(t) => <Note tone="warn" testId="runner-test-failed">{t.name}{t.message ? `: ${t.message}` : ''}</Note>}
                  </For>
                </>
              ),
            },
          ]}
          empty={<EmptyState compact icon={ListChecks} title="No results yet." text="Start a run to see each request's result and tests here." />}
        />
        <Show when={more()}>
          <NearEnd onNear={nextPage}>
            <Note testId="runner-more">{loadingMore() ? 'Loading more results…' : `${rows().length} of ${sent()} results listed; scroll for more.`}</Note>
          </NearEnd>
        </Show>
      </PageSection>
      <Show when={detail()}>
        {(d) => (
          <PageSection title={`${d().name}, iteration ${d().iteration + 1}`} testId="runner-detail" actions={<StatusBadge status={d().status} />}>
            <Show when={d().request}>{(req) => <Note>{req().method} {req().url}</Note>}</Show>
            <Show when={d().error}>{(e) => <InlineError testId="runner-detail-error">{plainReason(e())}</InlineError>}</Show>
            <Show when={d().tests.length > 0}>
              <Table
                label="Tests"
                dense
                rows={d().tests}
                rowTone={(t) => (t.passed ? undefined : 'bad')}
                columns={[
                  { key: 'result', header: 'Result', width: '100px', text: (t) => (t.passed ? 'Passed' : 'Failed'), cell: (t) => <StatusBadge status={t.passed ? 'passed' : 'failed'} /> },
                  { key: 'name', header: 'Test', wrap: true, text: (t) => (t.message ? `${t.name}: ${t.message}` : t.name) },
                ]}
              />
            </Show>
            <Show when={d().console.length > 0}>
              <CodeView label="Console" language="text" readOnly value={d().console.join('\n')} />
            </Show>
            <div data-testid="runner-detail-body">
              <CodeView label="Response body" language="text" readOnly value={d().response?.body.text ?? ''} />
            </div>
          </PageSection>
        )}
      </Show>
      <PageSection title="Past runs">
        <Table
          label="Past runs"
          testId="runner-past"
          rowTestId="runner-past-run"
          rows={past()}
          onRowClick={(p) => void show(p)}
          columns={[
            { key: 'name', header: 'Run', text: (p) => p.name },
            { key: 'status', header: 'State', width: '120px', text: (p) => statusOf(p.status).text, cell: (p) => <StatusBadge status={p.status} /> },
            { key: 'counts', header: 'Tests', width: '150px', text: (p) => `${p.passed} passed, ${p.failed} failed` },
            { key: 'environment', header: 'Environment', width: '16%', text: (p) => p.environment_name ?? 'No environment' },
            { key: 'took', header: 'Took', width: '90px', align: 'end', text: tookOf },
            { key: 'started', header: 'Started', width: '130px', text: (p) => absoluteTime(p.started_at), cell: (p) => <span>{relativeTime(p.started_at)}</span> },
          ]}
          empty={<EmptyState compact title="No runs yet." text="Finished runs stay here to open again and export." />}
        />
      </PageSection>
    </Page>
  );
}

// Calls `onNear` when it comes within a screen of the screen's scrolled view, and again after each
// call that answers true for as long as it stays there: the list above it then grows until it
// fills the view.
function NearEnd(props: { onNear: () => Promise<boolean>; children: JSX.Element }) {
  let mark!: HTMLDivElement;
  onMount(() => {
    if (typeof IntersectionObserver === 'undefined') return;
    let live = true;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        void props.onNear().then((again) => {
          if (!again || !live) return;
          // Observed afresh, it reports at once whether it is still near.
          observer.unobserve(mark);
          observer.observe(mark);
        });
      },
      { root: mark.closest('.k-page-body'), rootMargin: '0px 0px 100% 0px' },
    );
    observer.observe(mark);
    onCleanup(() => {
      live = false;
      observer.disconnect();
    });
  });
  return <div ref={mark}>{props.children}</div>;
}
