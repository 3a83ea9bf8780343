// Crashes and the reports they leave. An error the page does not catch is handed to the core as
// a crash report, which holds only the error's name and the function names of its stack. When
// crash reports are off, the report left by the last crash (of the page or of the core) is
// offered once at the next start, shown whole, and leaves only if the user sends it.

import { createSignal, onCleanup, onMount, Show } from 'solid-js';
import type { Client } from '../api/client';
import { describe } from '../api/errors';
import { reportSummary, type QueuedReport } from './settings_reporting';

// What the core needs of an error: its name and stack; the page keeps no component stack.
export function crashArguments(error: unknown): { name: string; stack: string; component_stack: string } {
  if (error instanceof Error) return { name: error.name, stack: error.stack ?? '', component_stack: '' };
  return { name: 'Error', stack: '', component_stack: '' };
}

export function CrashReports(props: { client: Client }) {
  const [offer, setOffer] = createSignal<QueuedReport | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [sending, setSending] = createSignal(false);

  // Only a thrown error is the page's own fault: the browser's notices (a resize loop, a script
  // of another origin) come without one. A report that fails to queue raises nothing itself.
  const hand = (e: unknown) => {
    if (e instanceof Error) void props.client.call('report_crash', crashArguments(e)).catch(() => undefined);
  };
  const onError = (e: ErrorEvent) => hand(e.error);
  const onRejection = (e: PromiseRejectionEvent) => hand(e.reason);
  onMount(() => {
    window.addEventListener('error', onError);
    window.addEventListener('unhandledrejection', onRejection);
    void props.client
      .call<QueuedReport | null>('report_offer')
      .then((r) => setOffer(r))
      .catch(() => undefined);
  });
  onCleanup(() => {
    window.removeEventListener('error', onError);
    window.removeEventListener('unhandledrejection', onRejection);
  });

  const decide = async (name: 'report_send' | 'report_delete', report: QueuedReport) => {
    setSending(true);
    try {
      await props.client.call(name, { id: report.id });
      setOffer(null);
    } catch (e) {
      setError(describe(e));
    } finally {
      setSending(false);
    }
  };

  return (
    <Show when={offer()} keyed>
      {(r) => (
        <div role="dialog" aria-label="Crash report" class="dialog crash-offer" data-testid="crash-offer">
          <h2>Quenlade stopped unexpectedly</h2>
          <p>
            A crash report was kept on this computer. This is everything it holds; it leaves only if you send it. {reportSummary(r)}
          </p>
          <pre style={{ 'white-space': 'pre-wrap', 'max-height': '40vh', overflow: 'auto' }} data-testid="crash-offer-text">
            {JSON.stringify(r, null, 2)}
          </pre>
          <Show when={error()}>
            <p role="alert" data-testid="crash-offer-error">
              {error()}
            </p>
          </Show>
          <button disabled={sending()} onClick={() => void decide('report_send', r)} data-testid="crash-offer-send">
            Send report
          </button>{' '}
          <button disabled={sending()} onClick={() => void decide('report_delete', r)} data-testid="crash-offer-delete">
            Don't send
          </button>{' '}
          <button onClick={() => setOffer(null)} data-testid="crash-offer-later">
            Keep for now
          </button>
        </div>
      )}
    </Show>
  );
}
