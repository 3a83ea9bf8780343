// The reporting section of the settings: whether crash and usage reports may leave this
// computer (marked where the organisation decides), every report waiting on it shown whole
// with its own send and delete, and the diagnostics a support request would carry.

import { createSignal, For, onMount, Show } from 'solid-js';
import { describe } from '../api/errors';
import type { AppState } from '../state';

export interface QueuedReport {
  id: string;
  createdAt: string;
  appVersion: string;
  os: string;
  event: { kind: 'crash'; source: string; errorKind: string; message: string; frames: string[] } | { kind: 'usage'; screens: Record<string, number>; commands: Record<string, number> };
}

interface ReportingView {
  crashes: boolean;
  usage: boolean;
  installation: string;
  reports: QueuedReport[];
}

interface ReportPolicy {
  crash_reports: boolean | null;
  usage_reports: boolean | null;
}

// One line that says what a report is about, before its whole text.
export function reportSummary(report: QueuedReport): string {
  const e = report.event;
  if (e.kind === 'crash') return `Crash (${e.source === 'ui' ? 'interface' : 'core'}): ${e.errorKind}`;
  const screens = Object.values(e.screens).reduce((a, b) => a + b, 0);
  const commands = Object.values(e.commands).reduce((a, b) => a + b, 0);
  return `Usage: ${screens} screen views, ${commands} commands`;
}

export function ReportingSection(props: { state: AppState; onError: (message: string | null) => void }) {
  const client = props.state.client;
  const [view, setView] = createSignal<ReportingView | null>(null);
  const [policy, setPolicy] = createSignal<ReportPolicy | null>(null);
  const [diagnostics, setDiagnostics] = createSignal<unknown>(null);
  const run = async (work: () => Promise<unknown>) => {
    try {
      await work();
      props.onError(null);
    } catch (e) {
      props.onError(describe(e));
    }
  };
  const reload = async () => setView(await client.call<ReportingView>('reporting_get'));
  onMount(() =>
    run(async () => {
      setPolicy(await client.call<ReportPolicy>('policy_get').catch(() => null));
      await reload();
    }),
  );
  const change = (patch: { crashes?: boolean; usage?: boolean }) =>
    run(async () => setView(await client.call<ReportingView>('reporting_set', patch)));
  // A send or delete of one report ends in the list as it now is, failed or not.
  const act = (name: 'report_send' | 'report_delete', id: string) =>
    run(async () => {
      try {
        await client.call(name, { id });
      } finally {
        await reload().catch(() => undefined);
      }
    });

  return (
    <fieldset data-testid="settings-reporting">
      <legend>Reports</legend>
      <Show when={view()} keyed>
        {(v) => (
          <>
            <label>
              <input
                type="checkbox"
                checked={v.crashes}
                disabled={policy()?.crash_reports != null}
                onChange={(e) => void change({ crashes: e.currentTarget.checked })}
                data-testid="setting-crash-reports"
              />{' '}
              Send crash reports
              <Show when={policy()?.crash_reports != null}>
                <span class="managed" data-testid="crash-reports-managed"> (managed by your organisation)</span>
              </Show>
            </label>{' '}
            <label>
              <input
                type="checkbox"
                checked={v.usage}
                disabled={policy()?.usage_reports != null}
                onChange={(e) => void change({ usage: e.currentTarget.checked })}
                data-testid="setting-usage-reports"
              />{' '}
              Count and send usage
              <Show when={policy()?.usage_reports != null}>
                <span class="managed" data-testid="usage-reports-managed"> (managed by your organisation)</span>
              </Show>
            </label>
            <p>
              Installation <code data-testid="reporting-installation">{v.installation}</code>
            </p>
            <Show when={v.reports.length > 0} fallback={<p data-testid="reports-none">No reports are waiting on this computer.</p>}>
              <ul data-testid="reports-queued" style={{ 'list-style': 'none', padding: 0 }}>
                <For each={v.reports}>
                  {(r) => (
                    <li data-testid="report-item" data-report-id={r.id}>
                      <details>
                        <summary>
                          {reportSummary(r)} <small>{r.createdAt}</small>
                        </summary>
                        <pre style={{ 'white-space': 'pre-wrap' }} data-testid="report-text">
                          {JSON.stringify(r, null, 2)}
                        </pre>
                      </details>
                      <button onClick={() => void act('report_send', r.id)} data-testid="report-send">
                        Send
                      </button>{' '}
                      <button onClick={() => void act('report_delete', r.id)} data-testid="report-delete">
                        Delete
                      </button>
                    </li>
                  )}
                </For>
              </ul>
              <button onClick={() => void run(async () => setView(await client.call<ReportingView>('reports_clear')))} data-testid="reports-clear">
                Delete all reports
              </button>
            </Show>
            <div>
              <button onClick={() => void run(async () => setDiagnostics(await client.call('support_diagnostics')))} data-testid="diagnostics-show">
                Show diagnostics
              </button>
              <Show when={diagnostics()}>
                <pre style={{ 'white-space': 'pre-wrap' }} data-testid="diagnostics">
                  {JSON.stringify(diagnostics(), null, 2)}
                </pre>
              </Show>
            </div>
          </>
        )}
      </Show>
    </fieldset>
  );
}
