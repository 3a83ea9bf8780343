// The reporting section of the settings: whether crash and usage reports may leave this
// computer (marked where the organisation decides), every report waiting on it shown whole
// with its own send and delete, and the diagnostics a support request would carry.

import { createSignal, For, onMount, Show } from 'solid-js';
import { Button, FormActions, InlineError, Note, PageSection, Switch } from '../../kit';
import { absoluteTime, errorSentence, relativeTime } from '../../model/format';
import type { AppState } from '../../state';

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

export function ReportingSection(props: { state: AppState }) {
  const client = props.state.client;
  const [view, setView] = createSignal<ReportingView | null>(null);
  const [policy, setPolicy] = createSignal<ReportPolicy | null>(null);
  const [diagnostics, setDiagnostics] = createSignal<unknown>(null);
  const [error, setError] = createSignal<string | null>(null);
  const run = async (work: () => Promise<unknown>) => {
    try {
      await work();
      setError(null);
    } catch (e) {
      setError(errorSentence(e));
    }
  };
  const reload = async () => setView(await client.call<ReportingView>('reporting_get'));
  onMount(() =>
    run(async () => {
      setPolicy(await client.call<ReportPolicy>('policy_get').catch(() => null));
      await reload();
    }),
  );
  const change = (patch: { crashes?: boolean; usage?: boolean }) => run(async () => setView(await client.call<ReportingView>('reporting_set', patch)));
  // A send or delete of one report ends in the list as it now is, failed or not.
  const act = (name: 'report_send' | 'report_delete', id: string) =>
    run(async () => {
      try {
        await client.call(name, { id });
      } finally {
        await reload().catch(() => undefined);
      }
    });
  const managed = 'Managed by your organisation.';

  return (
    <PageSection title="Reports" description="Nothing leaves this computer unless you allow it here or send it yourself." testId="settings-reporting">
      <Show when={view()}>
        {(v) => (
          <>
            <div class="settings-switches">
              <Switch
                label="Send crash reports"
                description={policy()?.crash_reports != null ? managed : 'What failed and where, without your requests or their answers.'}
                checked={v().crashes}
                disabled={policy()?.crash_reports != null}
                onChange={(crashes) => void change({ crashes })}
                testId="setting-crash-reports"
              />
              <Show when={policy()?.crash_reports != null}>
                <span class="k-visually-hidden" data-testid="crash-reports-managed">
                  Crash reports are managed by your organisation.
                </span>
              </Show>
              <Switch
                label="Count and send usage"
                description={policy()?.usage_reports != null ? managed : 'How often each screen and command is used; no names, no content.'}
                checked={v().usage}
                disabled={policy()?.usage_reports != null}
                onChange={(usage) => void change({ usage })}
                testId="setting-usage-reports"
              />
              <Show when={policy()?.usage_reports != null}>
                <span class="k-visually-hidden" data-testid="usage-reports-managed">
                  Usage reports are managed by your organisation.
                </span>
              </Show>
            </div>
            <Note>
              This installation is <code class="settings-code" data-testid="reporting-installation">{v().installation}</code>.
            </Note>
            <Show when={v().reports.length > 0} fallback={<Note testId="reports-none">No reports are waiting on this computer.</Note>}>
              <ul class="settings-list" aria-label="Reports waiting" data-testid="reports-queued">
                <For each={v().reports}>
                  {(r) => (
                    <li class="settings-item" data-testid="report-item" data-report-id={r.id}>
                      <details class="settings-item-main settings-details">
                        <summary>
                          <span class="settings-item-title">{reportSummary(r)}</span>{' '}
                          <span class="settings-item-detail" title={absoluteTime(r.createdAt)}>
                            {relativeTime(r.createdAt)}
                          </span>
                        </summary>
                        <pre class="k-pre" data-testid="report-text">
                          {JSON.stringify(r, null, 2)}
                        </pre>
                      </details>
                      <Button size="sm" onClick={() => void act('report_send', r.id)} testId="report-send">
                        Send
                      </Button>
                      <Button size="sm" variant="danger" onClick={() => void act('report_delete', r.id)} testId="report-delete">
                        Delete
                      </Button>
                    </li>
                  )}
                </For>
              </ul>
              <FormActions>
                <Button variant="danger" onClick={() => void run(async () => setView(await client.call<ReportingView>('reports_clear')))} testId="reports-clear">
                  Delete all reports
                </Button>
              </FormActions>
            </Show>
            <FormActions>
              <Button variant="quiet" onClick={() => void run(async () => setDiagnostics(await client.call('support_diagnostics')))} testId="diagnostics-show">
                Show diagnostics
              </Button>
            </FormActions>
            <Show when={diagnostics()}>
              <pre class="k-pre" aria-label="Diagnostics" tabIndex={0} data-testid="diagnostics">
                {JSON.stringify(diagnostics(), null, 2)}
              </pre>
            </Show>
          </>
        )}
      </Show>
      <Show when={error()}>
        <InlineError testId="reporting-error">{error()}</InlineError>
      </Show>
    </PageSection>
  );
}
