// The API check screen: lints an OpenAPI 3 or Swagger 2 document (findings by rule, severity,
// path and message, filtered by severity, with an optional rule configuration), compares a
// before and a head version (differences grouped by change, the breaking count at the chosen
// fail-on level), and exports a collection as OpenAPI with the export's warnings.

import { createMemo, createSignal, For, Show } from 'solid-js';
import { describe } from '../api/errors';
import type { AppState } from '../state';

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

export function ApiCheck(props: { state: AppState; onClose: () => void }) {
  const [mode, setMode] = createSignal<Mode>('lint');
  return (
    <section class="api-check" data-testid="api-check" style={{ padding: '12px', overflow: 'auto', 'flex': '1' }}>
      <header style={{ display: 'flex', gap: '8px', 'align-items': 'center', 'margin-bottom': '8px' }}>
        <h2 style={{ margin: 0, 'font-size': '15px' }}>API documents</h2>
        <For each={[['lint', 'Lint'], ['compare', 'Compare'], ['export', 'Export']] as const}>
          {([m, label]) => (
            <button classList={{ active: mode() === m }} aria-pressed={mode() === m} onClick={() => setMode(m)} data-testid={`api-mode-${m}`}>
              {label}
            </button>
          )}
        </For>
        <span class="spacer" style={{ flex: '1' }} />
        <button onClick={() => props.onClose()} data-testid="api-check-close">
          Close
        </button>
      </header>
      <Show when={mode() === 'lint'}>
        <LintPane state={props.state} />
      </Show>
      <Show when={mode() === 'compare'}>
        <ComparePane state={props.state} />
      </Show>
      <Show when={mode() === 'export'}>
        <ExportPane state={props.state} />
      </Show>
    </section>
  );
}

const area = { width: '100%', 'min-height': '10em', 'font-family': 'monospace' } as const;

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
      setError(describe(e));
    }
  };
  return (
    <div style={{ display: 'flex', 'flex-direction': 'column', gap: '8px' }}>
      <label>
        Document (OpenAPI 3 or Swagger 2, JSON or YAML)
        <textarea style={area} value={document()} onInput={(e) => setDocument(e.currentTarget.value)} data-testid="lint-document" />
      </label>
      <label>
        <input type="checkbox" checked={useRules()} onChange={(e) => setUseRules(e.currentTarget.checked)} data-testid="lint-use-rules" />
        Rule configuration
      </label>
      <Show when={useRules()}>
        <textarea
          style={{ ...area, 'min-height': '5em' }}
          placeholder={'version: "1"\nrules:\n  tag-required: off'}
          value={rules()}
          onInput={(e) => setRules(e.currentTarget.value)}
          data-testid="lint-rules"
        />
      </Show>
      <div>
        <button onClick={() => void lint()} disabled={document().trim() === ''} data-testid="lint-run">
          Lint
        </button>
      </div>
      <Show when={error()}>
        <p class="field-error" data-testid="lint-error">{error()}</p>
      </Show>
      <Show when={result()}>
        <div style={{ display: 'flex', gap: '10px' }} data-testid="lint-filter">
          <For each={SEVERITIES}>
            {(s) => (
              <label>
                <input
                  type="checkbox"
                  checked={shown()[s]}
                  onChange={(e) => setShown({ ...shown(), [s]: e.currentTarget.checked })}
                  data-testid={`lint-show-${s}`}
                />
                {s} ({(result()?.findings ?? []).filter((f) => f.severity === s).length})
              </label>
            )}
          </For>
        </div>
        <Show when={visible().length > 0} fallback={<p class="empty" data-testid="lint-none">No findings.</p>}>
          <table data-testid="lint-findings">
            <thead>
              <tr>
                <th>Severity</th>
                <th>Rule</th>
                <th>Path</th>
                <th>Message</th>
              </tr>
            </thead>
            <tbody>
              <For each={visible()}>
                {(f) => (
                  <tr data-testid="lint-finding" data-rule={f.rule} data-severity={f.severity}>
                    <td>{f.severity}</td>
                    <td>{f.rule}</td>
                    <td>
                      <code>{f.path || '(document)'}</code>
                    </td>
                    <td>{f.message}</td>
                  </tr>
                )}
              </For>
            </tbody>
          </table>
        </Show>
      </Show>
    </div>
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
      setResult(
        await props.state.client.call<CheckResult>('api_document_check', { before: before(), head: head(), failOn: failOn() }),
      );
    } catch (e) {
      setResult(null);
      setError(describe(e));
    }
  };
  const group = (change: string) => (result()?.differences ?? []).filter((d) => d.change === change);
  return (
    <div style={{ display: 'flex', 'flex-direction': 'column', gap: '8px' }}>
      <div style={{ display: 'flex', gap: '8px' }}>
        <label style={{ flex: '1' }}>
          Before
          <textarea style={area} value={before()} onInput={(e) => setBefore(e.currentTarget.value)} data-testid="compare-before" />
        </label>
        <label style={{ flex: '1' }}>
          Head
          <textarea style={area} value={head()} onInput={(e) => setHead(e.currentTarget.value)} data-testid="compare-head" />
        </label>
      </div>
      <div style={{ display: 'flex', gap: '8px', 'align-items': 'center' }}>
        <label>
          Fail on{' '}
          <select value={failOn()} onChange={(e) => setFailOn(e.currentTarget.value)} data-testid="compare-fail-on">
            <option value="breaking">breaking</option>
            <option value="potentially-breaking">potentially breaking</option>
            <option value="none">none</option>
          </select>
        </label>
        <button onClick={() => void compare()} disabled={before().trim() === '' || head().trim() === ''} data-testid="compare-run">
          Compare
        </button>
      </div>
      <Show when={error()}>
        <p class="field-error" data-testid="compare-error">{error()}</p>
      </Show>
      <Show when={result()}>
        {(r) => (
          <>
            <p data-testid="compare-breaking" classList={{ 'field-error': r().breaking > 0 }}>
              {r().breaking === 0 ? 'Nothing fails the check.' : `${r().breaking} ${r().breaking === 1 ? 'change fails' : 'changes fail'} the check.`}
            </p>
            <Show when={r().differences.length > 0} fallback={<p class="empty" data-testid="compare-none">The documents describe the same API.</p>}>
              <For each={CHANGES.filter((c) => group(c).length > 0)}>
                {(c) => (
                  <div data-testid={`compare-group-${c}`}>
                    <h3 style={{ 'font-size': '13px', margin: '8px 0 4px' }}>
                      {CHANGE_LABELS[c]} ({group(c).length})
                    </h3>
                    <ul>
                      <For each={group(c)}>
                        {(d) => (
                          <li data-testid="compare-difference" data-change={d.change}>
                            <strong>{d.operation}</strong>: {d.message} <code>{d.path}</code>
                          </li>
                        )}
                      </For>
                    </ul>
                  </div>
                )}
              </For>
            </Show>
          </>
        )}
      </Show>
    </div>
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
      setError(describe(e));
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
    <div style={{ display: 'flex', 'flex-direction': 'column', gap: '8px' }}>
      <Show when={props.state.collectionList().length > 0} fallback={<p class="empty">There is no collection to export.</p>}>
        <div style={{ display: 'flex', gap: '8px', 'align-items': 'center' }}>
          <select value={chosen()} onChange={(e) => setCollection(e.currentTarget.value)} data-testid="export-collection">
            <For each={props.state.collectionList()}>{(c) => <option value={c.id}>{c.name}</option>}</For>
          </select>
          <select value={format()} onChange={(e) => setFormat(e.currentTarget.value)} data-testid="export-format">
            <For each={FORMATS}>{([value, label]) => <option value={value}>{label}</option>}</For>
          </select>
          <button onClick={() => void run()} data-testid="export-run">
            Export
          </button>
        </div>
      </Show>
      <Show when={error()}>
        <p class="field-error" data-testid="export-error">{error()}</p>
      </Show>
      <Show when={result()}>
        {(r) => (
          <>
            <p>
              <span data-testid="export-file">{r().file_name}</span>{' '}
              <button onClick={download} data-testid="export-save">
                Save
              </button>
            </p>
            <Show when={r().notes.length > 0}>
              <h3 style={{ 'font-size': '13px', margin: '4px 0' }}>Not in the file</h3>
              <ul data-testid="export-notes">
                <For each={r().notes}>{(n) => <li data-testid="export-note">{n}</li>}</For>
              </ul>
            </Show>
            <textarea style={area} readOnly value={r().content} data-testid="export-content" />
          </>
        )}
      </Show>
    </div>
  );
}
