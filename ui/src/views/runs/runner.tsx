// The collection runner: pick a collection or one of its folders, the environment, a data set
// (a CSV or JSON file opened or pasted), iterations, delay, bail, keep values and save responses;
// Start; live progress from "run-event"; the results with their tests, each row opening the whole
// stored result; Cancel; the past runs, and each finished one exported as JUnit, JSON or HTML.

import Download from 'lucide-solid/icons/download';
import ListChecks from 'lucide-solid/icons/list-checks';
import { RequestPick } from './request_pick';
import { createSignal, For, onMount, Show } from 'solid-js';
import type { Uuid } from '../../api/types';
import { Button, Checkbox, CodeView, EmptyState, Facts, FilePicker, FormActions, FormGrid, InlineError, Menu, Note, NumberField, Page, PageSection, Select, Table, TextField } from '../../kit';
import { RunButtons, StatusBadge, statusOf } from './run_status';
import { absoluteTime, errorSentence, formatDuration, relativeTime } from '../../model/format';
import type { AppState } from '../../state';
import { keepCollectionChosen } from '../collections/chosen';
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

// The choices that stand for no id: a select's values are never empty.
const WHOLE = 'whole-collection';
const NONE = 'no-environment';

const passedTests = (r: ResultView) => r.tests.filter((t) => t.passed).length;

// How a run's or a result's state reads, and its colour.
// A finished run's length, or how long it has run so far.
const tookOf = (r: RunSummary) => (r.finished_at ? formatDuration(new Date(r.finished_at).getTime() - new Date(r.started_at).getTime()) : 'still running');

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
  const [picked, setPicked] = createSignal<Uuid[] | null>(null);
  const [dataPath, setDataPath] = createSignal('');
  const [error, setError] = createSignal<string | null>(null);

  const [run, setRun] = createSignal<RunSummary | null>(null);
  const [current, setCurrent] = createSignal<string | null>(null);
  const [results, setResults] = createSignal<ResultView[]>([]);
  const [detail, setDetail] = createSignal<ResultView | null>(null);
  const [past, setPast] = createSignal<RunSummary[]>([]);

  // The tree of the chosen collection, for its folders and requests.
  const { places, place, load } = placesFor(s, collectionId, folderId, (e) => setError(errorSentence(e)));
  const running = () => run()?.status === 'running';
  const passed = () => results().filter((r) => r.status === 'passed' && r.tests.every((t) => t.passed)).length;
  const failed = () => results().length - passed();

  const refreshPast = async () => {
    try {
      setPast(await s.client.call<RunSummary[]>('runs_list', {}));
    } catch (e) {
      setError(errorSentence(e));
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
        data_file: dataPath().trim() === '' ? null : dataPath().trim(),
        data: text,
        delay_ms: delay(),
        bail: bail(),
        keep_values: keepValues(),
        save_responses: saveResponses(),
        request_ids: picked(),
      });
      setRun(summary);
      events.follow(summary.id);
    } catch (e) {
      setError(errorSentence(e));
    }
  };

  const cancel = async () => {
    const r = run();
    if (!r) return;
    try {
      await s.client.call<boolean>('run_cancel', { id: r.id });
    } catch (e) {
      setError(errorSentence(e));
    }
  };

  const open = async (r: ResultView) => {
    const id = run()?.id;
    if (!id) return;
    try {
      setDetail(await s.client.call<ResultView>('run_result_get', { id, iteration: r.iteration, request_id: r.request_id }));
    } catch (e) {
      setError(errorSentence(e));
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
      setError(errorSentence(e));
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
      setError(errorSentence(e));
    }
  };

  const [dataName, setDataName] = createSignal<string | null>(null);
  const openFile = async (file: File) => {
    setDataName(file.name);
    setData(await file.text());
  };

  return (
    <Page
      title="Collection runner"
      subtitle="Send a collection or a folder in order, with its tests, once or for every row of a data set."
      onClose={props.onClose}
      closeTestId="runner-close"
      testId="runner"
      actions={<RunButtons running={running()} startable={!!collectionId() && picked()?.length !== 0} onStart={() => void start()} onCancel={() => void cancel()} testId="runner" />}
    >
      {/* Under the heading that holds the start button, so a refusal is seen where it was asked for. */}
      <Show when={error()}>
        <InlineError testId="runner-error">{error()}</InlineError>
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
            onChange={(v) => setFolderId(v === WHOLE ? null : v)}
            testId="runner-folder"
          />
          <Select
            label="Environment"
            options={[{ value: NONE, label: 'No environment' }, ...s.environments().map((env) => ({ value: env.id, label: env.name }))]}
            value={environmentId() ?? NONE}
            onChange={(v) => setEnvironmentId(v === NONE ? null : v)}
            testId="runner-environment"
          />
          <NumberField label="Iterations" integer min={1} value={iterations()} onChange={(v) => setIterations(v ?? 1)} testId="runner-iterations" />
          <NumberField label="Delay between requests" integer min={0} unit="ms" value={delay()} onChange={(v) => setDelay(v ?? 0)} testId="runner-delay" />
        </FormGrid>
        <FormActions>
          <Checkbox label="Stop at the first failure" checked={bail()} onChange={setBail} testId="runner-bail" />
          <Checkbox label="Keep variable values" checked={keepValues()} onChange={setKeepValues} testId="runner-keep" />
          <Checkbox label="Save responses" checked={saveResponses()} onChange={setSaveResponses} testId="runner-save" />
        </FormActions>
        <Show when={place()}>
          <RequestPick requests={place()!.requests} picked={picked()} onPick={setPicked} disabled={running()} />
        </Show>
      </PageSection>
      <PageSection title="Data set" description="One iteration for each row of a CSV or JSON file; each row's values are variables of its iteration.">
        <FilePicker label="Data file (CSV or JSON)" accept=".csv,.json,text/csv,application/json" fileName={dataName()} onFile={(f) => void openFile(f)} testId="runner-data-file" />
        <TextField label="Data rows" labelHidden multiline rows={4} mono placeholder="or paste CSV or JSON rows here" value={data()} onInput={(v) => { setData(v); setDataName(null); }} testId="runner-data" />
        <TextField
          label="Or a file's path on this machine"
          description="Read when the run starts, so a file that changes between runs is read afresh."
          mono
          placeholder="/path/to/rows.csv"
          value={dataPath()}
          disabled={running()}
          onInput={setDataPath}
          testId="runner-data-path"
        />
      </PageSection>
      <Show when={run()}>
        {(r) => (
          <PageSection
            title={r().name}
            testId="runner-progress"
            actions={
              <Show when={!running()}>
                <Menu
                  label="Export"
                  text="Export"
                  icon={Download}
                  entries={[
                    { id: 'junit', label: 'JUnit XML', onSelect: () => void exportRun('junit'), testId: 'export-junit' },
                    { id: 'json', label: 'JSON', onSelect: () => void exportRun('json'), testId: 'export-json' },
                    { id: 'html', label: 'HTML report', onSelect: () => void exportRun('html'), testId: 'export-html' },
                  ]}
                />
              </Show>
            }
          >
            <Facts
              items={[
                { label: 'State', value: <StatusBadge status={r().status} testId="runner-status" /> },
                { label: 'Sent', value: `${results().length} of ${r().planned}`, testId: 'runner-count' },
                { label: 'Passed', value: String(passed()), tone: passed() > 0 ? 'good' : undefined, testId: 'runner-passed' },
                { label: 'Failed', value: String(failed()), tone: failed() > 0 ? 'bad' : undefined, testId: 'runner-failed' },
                { label: 'Started', value: <span title={absoluteTime(r().started_at)}>{relativeTime(r().started_at)}</span> },
              ]}
            />
            <progress class="k-progress" max={Math.max(r().planned, 1)} value={results().length} aria-label="Requests sent" />
            <Show when={current()}>
              <Note testId="runner-current">Sending {current()}</Note>
            </Show>
            <Show when={r().error}>
              {(e) => <InlineError testId="runner-run-error">{e()}</InlineError>}
            </Show>
          </PageSection>
        )}
      </Show>
      <PageSection title="Results">
        <Table
          label="Results"
          testId="runner-results"
          rowTestId="runner-result"
          rows={results()}
          onRowClick={(r) => void open(r)}
          rowTone={(r) => (r.status === 'passed' && r.tests.every((t) => t.passed) ? undefined : 'bad')}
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
      </PageSection>
      <Show when={detail()}>
        {(d) => (
          <PageSection title={`${d().name}, iteration ${d().iteration + 1}`} testId="runner-detail" actions={<StatusBadge status={d().status} />}>
            <Show when={d().request}>{(req) => <Note>{req().method} {req().url}</Note>}</Show>
            <Show when={d().error}><InlineError>{d().error}</InlineError></Show>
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
