// The API check screen: lints an OpenAPI 3 or Swagger 2 document (findings by rule, severity,
// path and message, filtered by severity, with an optional rule configuration), compares a
// before and a head version (differences grouped by change, the breaking count at the chosen
// fail-on level), and exports a collection as OpenAPI with the export's warnings.

import Download from 'lucide-solid/icons/download';
import FileCheck from 'lucide-solid/icons/file-check';
import { createMemo, createSignal, For, Show } from 'solid-js';
import { Badge, Button, Checkbox, CodeView, EmptyState, FilePicker, FormActions, FormGrid, InlineError, Note, Page, PageSection, Select, Table, Tabs, TextField, type BadgeTone } from '../../kit';
import { useCommands } from '../../frame/commands';
import { errorSentence, readablePath } from '../../model/format';
import type { AppState } from '../../state';
import './api_check.css';

export interface CheckFinding {
  rule: string;
  severity: 'info' | 'warning' | 'error';
  path: string;
  message: string;
}

export interface CheckDifference {
  change: 'breaking' | 'potentially-breaking' | 'additive' | 'cosmetic';
  operation: string;
  path: string;
  message: string;
}

export interface CheckResult {
  findings: CheckFinding[];
  differences: CheckDifference[];
  breaking: number;
  ruleSetVersion: string;
}

interface ExportResult {
  file_name: string;
  content: string;
  notes: string[];
}

const SEVERITIES = ['error', 'warning', 'info'] as const;
// Groups in the order a reviewer reads them: what breaks clients first.
const CHANGES = ['breaking', 'potentially-breaking', 'additive', 'cosmetic'] as const;
const CHANGE_LABELS: Record<(typeof CHANGES)[number], string> = {
  breaking: 'Breaking',
  'potentially-breaking': 'Potentially breaking',
  additive: 'Additive',
  cosmetic: 'Cosmetic',
};
const FORMATS = [
  ['openapi', 'OpenAPI 3.0.3'],
  ['postman', 'Postman collection'],
  ['quenlade', 'Quenlade collection'],
] as const;

type Mode = 'lint' | 'compare' | 'export';

const SEVERITY: Record<CheckFinding['severity'], { text: string; tone: BadgeTone }> = {
  error: { text: 'Error', tone: 'bad' },
  warning: { text: 'Warning', tone: 'warn' },
  info: { text: 'Info', tone: 'neutral' },
};
const CHANGE_TONES: Record<CheckDifference['change'], BadgeTone> = {
  breaking: 'bad',
  'potentially-breaking': 'warn',
  additive: 'good',
  cosmetic: 'neutral',
};
// A rule's id as words: "operation-id-unique" reads "Operation id unique".
const ruleWords = (rule: string) => {
  const w = rule.replace(/[-_]+/g, ' ').trim();
  return w.charAt(0).toUpperCase() + w.slice(1);
};
// Where in the document: the place as a reader names it, the whole document when none.
// Description files as they are kept: JSON or YAML under any of their usual names.
const DOCUMENT_FILES = '.json,.yaml,.yml,application/json,application/yaml,text/yaml';

// A chosen file's text into a field; a file that cannot be read says so where the results go.
async function readInto(file: File, set: (text: string) => void, fail: (message: string | null) => void) {
  try {
    set(await file.text());
    fail(null);
  } catch (e) {
    fail(errorSentence(e, `read ${file.name}`));
  }
}

const placeOf = (path: string) => (path === '' || path === '/' ? 'The whole document' : readablePath(path));

export function ApiCheck(props: { state: AppState; onClose: () => void }) {
  const [mode, setMode] = createSignal<Mode>('lint');
  useCommands(() => [
    { id: 'api-check:lint', title: 'Check an API document', group: 'API documents', icon: FileCheck, run: () => setMode('lint'), enabled: () => mode() !== 'lint' },
    { id: 'api-check:compare', title: 'Compare two API documents', group: 'API documents', run: () => setMode('compare'), enabled: () => mode() !== 'compare' },
    { id: 'api-check:export', title: 'Export a collection as an API document', group: 'API documents', run: () => setMode('export'), enabled: () => mode() !== 'export' },
  ]);
  return (
    <Page title="API documents" subtitle="Check an OpenAPI or Swagger document, compare two versions for breaking changes, or export a collection as one." onClose={props.onClose} closeTestId="api-check-close" testId="api-check">
      <Tabs
        label="What to do"
        value={mode()}
        onChange={setMode}
        items={[
          { value: 'lint', label: 'Lint', testId: 'api-mode-lint' },
          { value: 'compare', label: 'Compare', testId: 'api-mode-compare' },
          { value: 'export', label: 'Export', testId: 'api-mode-export' },
        ]}
      />
      <Show when={mode() === 'lint'}>
        <LintPane state={props.state} />
      </Show>
      <Show when={mode() === 'compare'}>
        <ComparePane state={props.state} />
      </Show>
      <Show when={mode() === 'export'}>
        <ExportPane state={props.state} />
      </Show>
    </Page>
  );
}

function LintPane(props: { state: AppState }) {
  const [document, setDocument] = createSignal('');
  const [rules, setRules] = createSignal('');
  const [useRules, setUseRules] = createSignal(false);
  const [result, setResult] = createSignal<CheckResult | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [shown, setShown] = createSignal<Record<string, boolean>>({ error: true, warning: true, info: true });
  const visible = createMemo(() => (result()?.findings ?? []).filter((f) => shown()[f.severity]));
  const lint = async () => {
    setError(null);
    try {
      const args: Record<string, string> = { document: document() };
      if (useRules() && rules().trim() !== '') args.rules = rules();
      setResult(await props.state.client.call<CheckResult>('api_document_check', args));
    } catch (e) {
      setResult(null);
      setError(errorSentence(e));
    }
  };
  return (
    <>
      <FilePicker label="From a file" accept={DOCUMENT_FILES} buttonText="Open a document…" onFile={(f) => void readInto(f, setDocument, setError)} testId="lint-file" />
      <TextField label="Document" description="OpenAPI 3 or Swagger 2, as JSON or YAML." multiline rows={12} mono value={document()} onInput={setDocument} testId="lint-document" />
      <Checkbox label="Use a rule configuration" checked={useRules()} onChange={setUseRules} testId="lint-use-rules" />
      <Show when={useRules()}>
        <TextField label="Rule configuration" labelHidden multiline rows={4} mono placeholder={'version: "1"\nrules:\n  tag-required: off'} value={rules()} onInput={setRules} testId="lint-rules" />
      </Show>
      <FormActions>
        <Button variant="primary" icon={FileCheck} onClick={() => void lint()} disabled={document().trim() === ''} testId="lint-run">
          Lint
        </Button>
      </FormActions>
      <Show when={error()}>
        <InlineError testId="lint-error">{error()}</InlineError>
      </Show>
      <Show when={result()}>
        <PageSection
          title="Findings"
          actions={
            <div class="api-check-filter" data-testid="lint-filter">
              <For each={SEVERITIES}>
                {(sev) => (
                  <Checkbox
                    label={`${SEVERITY[sev].text}s (${(result()?.findings ?? []).filter((f) => f.severity === sev).length})`}
                    checked={!!shown()[sev]}
                    onChange={(on) => setShown({ ...shown(), [sev]: on })}
                    testId={`lint-show-${sev}`}
                  />
                )}
              </For>
            </div>
          }
        >
          <Show when={visible().length > 0} fallback={<EmptyState compact icon={FileCheck} title="No findings." text="Nothing the rules look for was found." testId="lint-none" />}>
            <Table
              label="Findings"
              testId="lint-findings"
              rowTestId="lint-finding"
              rows={visible()}
              columns={[
                { key: 'severity', header: 'Severity', width: '100px', text: (f) => SEVERITY[f.severity].text, cell: (f) => <Badge kind="state" tone={SEVERITY[f.severity].tone}>{SEVERITY[f.severity].text}</Badge> },
                { key: 'rule', header: 'Rule', width: '20%', text: (f) => `${ruleWords(f.rule)} (${f.rule})`, cell: (f) => <span data-rule={f.rule} data-severity={f.severity}>{ruleWords(f.rule)}</span> },
                { key: 'place', header: 'Where', width: '30%', text: (f) => `${placeOf(f.path)}${f.path ? ` (${f.path})` : ''}`, cell: (f) => <span>{placeOf(f.path)}</span> },
                { key: 'message', header: 'Finding', wrap: true, text: (f) => f.message },
              ]}
            />
          </Show>
        </PageSection>
      </Show>
    </>
  );
}

function ComparePane(props: { state: AppState }) {
  const [before, setBefore] = createSignal('');
  const [head, setHead] = createSignal('');
  const [failOn, setFailOn] = createSignal('breaking');
  const [result, setResult] = createSignal<CheckResult | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const compare = async () => {
    setError(null);
    try {
      setResult(await props.state.client.call<CheckResult>('api_document_check', { before: before(), head: head(), failOn: failOn() }));
    } catch (e) {
      setResult(null);
      setError(errorSentence(e));
    }
  };
  const group = (change: string) => (result()?.differences ?? []).filter((d) => d.change === change);
  return (
    <>
      <FormGrid min="320px">
        <div class="api-check-side">
          <TextField label="Earlier version" multiline rows={12} mono value={before()} onInput={setBefore} testId="compare-before" />
          <FilePicker label="Earlier version, from a file" labelHidden accept={DOCUMENT_FILES} buttonText="Open the earlier version…" onFile={(f) => void readInto(f, setBefore, setError)} testId="compare-before-file" />
        </div>
        <div class="api-check-side">
          <TextField label="New version" multiline rows={12} mono value={head()} onInput={setHead} testId="compare-head" />
          <FilePicker label="New version, from a file" labelHidden accept={DOCUMENT_FILES} buttonText="Open the new version…" onFile={(f) => void readInto(f, setHead, setError)} testId="compare-head-file" />
        </div>
      </FormGrid>
      <FormGrid min="320px">
        <Select
          label="Fail on"
          options={[
            { value: 'breaking', label: 'Breaking changes' },
            { value: 'potentially-breaking', label: 'Potentially breaking changes' },
            { value: 'none', label: 'Nothing' },
          ]}
          value={failOn()}
          onChange={setFailOn}
          testId="compare-fail-on"
        />
      </FormGrid>
      <FormActions>
        <Button variant="primary" onClick={() => void compare()} disabled={before().trim() === '' || head().trim() === ''} testId="compare-run">
          Compare
        </Button>
      </FormActions>
      <Show when={error()}>
        <InlineError testId="compare-error">{error()}</InlineError>
      </Show>
      <Show when={result()}>
        {(r) => (
          <>
            <Show when={r().breaking > 0} fallback={<Note tone="good" testId="compare-breaking">Nothing fails the check.</Note>}>
              <InlineError testId="compare-breaking">{`${r().breaking} ${r().breaking === 1 ? 'change fails' : 'changes fail'} the check.`}</InlineError>
            </Show>
            <Show when={r().differences.length > 0} fallback={<EmptyState compact title="The documents describe the same API." testId="compare-none" />}>
              <For each={CHANGES.filter((c) => group(c).length > 0)}>
                {(c) => (
                  <PageSection title={`${CHANGE_LABELS[c]} (${group(c).length})`} testId={`compare-group-${c}`}>
                    <Table
                      label={CHANGE_LABELS[c]}
                      dense
                      rowTestId="compare-difference"
                      rows={group(c)}
                      columns={[
                        { key: 'change', header: 'Change', width: '150px', text: () => CHANGE_LABELS[c], cell: (d) => <Badge kind="state" tone={CHANGE_TONES[d.change]}><span data-change={d.change}>{CHANGE_LABELS[c]}</span></Badge> },
                        { key: 'operation', header: 'Operation', width: '24%', mono: true, text: (d) => d.operation },
                        { key: 'message', header: 'What changed', wrap: true, text: (d) => d.message },
                        { key: 'place', header: 'Where', width: '24%', text: (d) => placeOf(d.path) },
                      ]}
                    />
                  </PageSection>
                )}
              </For>
            </Show>
          </>
        )}
      </Show>
    </>
  );
}

function ExportPane(props: { state: AppState }) {
  const [collection, setCollection] = createSignal('');
  const [format, setFormat] = createSignal('openapi');
  const [result, setResult] = createSignal<ExportResult | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const chosen = () => collection() || props.state.collectionList()[0]?.id || '';
  const run = async () => {
    setError(null);
    try {
      setResult(await props.state.client.call<ExportResult>('collection_export', { id: chosen(), format: format() }));
    } catch (e) {
      setResult(null);
      setError(errorSentence(e));
    }
  };
  const download = () => {
    const r = result();
    if (!r) return;
    const url = URL.createObjectURL(new Blob([r.content], { type: 'application/json' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = r.file_name;
    a.click();
    URL.revokeObjectURL(url);
  };
  return (
    <>
      <Show when={props.state.collectionList().length > 0} fallback={<EmptyState compact title="There is no collection to export." text="Make or import a collection first." />}>
        <FormGrid min="240px">
          <Select label="Collection" options={props.state.collectionList().map((c) => ({ value: c.id, label: c.name }))} value={chosen()} onChange={setCollection} testId="export-collection" />
          <Select label="Format" options={FORMATS.map(([value, label]) => ({ value, label }))} value={format()} onChange={setFormat} testId="export-format" />
        </FormGrid>
        <FormActions>
          <Button variant="primary" onClick={() => void run()} testId="export-run">
            Export
          </Button>
        </FormActions>
      </Show>
      <Show when={error()}>
        <InlineError testId="export-error">{error()}</InlineError>
      </Show>
      <Show when={result()}>
        {(r) => (
          <PageSection
            title={r().file_name}
            actions={
              <Button variant="secondary" icon={Download} onClick={download} testId="export-save">
                Save
              </Button>
            }
          >
            <span class="k-visually-hidden" data-testid="export-file">{r().file_name}</span>
            <Show when={r().notes.length > 0}>
              <PageSection title="Not in the file" testId="export-notes">
                <ul class="api-check-notes">
                  <For each={r().notes}>{(n) => <li data-testid="export-note">{n}</li>}</For>
                </ul>
              </PageSection>
            </Show>
            <div data-testid="export-content" data-content={r().content}>
              <CodeView label="Exported document" language="json" readOnly value={r().content} />
            </div>
          </PageSection>
        )}
      </Show>
    </>
  );
}
