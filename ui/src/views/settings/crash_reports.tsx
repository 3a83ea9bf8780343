// Crashes and the reports they leave. An error the page does not catch is handed to the core as
// a crash report, which holds only the error's name and the function names of its stack. When
// crash reports are off, the report left by the last crash (of the page or of the core) is
// offered once at the next start, shown whole, and leaves only if the user sends it.

import { createSignal, onCleanup, onMount, Show } from 'solid-js';
import type { Client } from '../../api/client';
import { Button, Dialog, InlineError } from '../../kit';
import { errorSentence } from '../../model/format';
import { reportSummary, type QueuedReport } from './reporting';
import './crash_reports.css';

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
      setError(errorSentence(e));
    } finally {
      setSending(false);
    }
  };

  return (
    <Show when={offer()} keyed>
      {(r) => (
        <Dialog
          open
          onClose={() => setOffer(null)}
          title="Quenlade stopped unexpectedly"
          description="A crash report was kept on this computer. This is everything it holds; it leaves only if you send it."
          size="lg"
          testId="crash-offer"
          footer={
            <>
              <Button variant="quiet" onClick={() => setOffer(null)} testId="crash-offer-later">
                Keep for now
              </Button>
              <Button disabled={sending()} onClick={() => void decide('report_delete', r)} testId="crash-offer-delete">
                Don't send
              </Button>
              <Button variant="primary" busy={sending()} onClick={() => void decide('report_send', r)} testId="crash-offer-send">
                Send report
              </Button>
            </>
          }
        >
          <p class="crash-summary">{reportSummary(r)}</p>
          <pre class="k-pre k-pre-tall" tabIndex={0} aria-label="The report" data-testid="crash-offer-text">
            {JSON.stringify(r, null, 2)}
          </pre>
          <Show when={error()}>
            <InlineError testId="crash-offer-error">{error()}</InlineError>
          </Show>
        </Dialog>
      )}
    </Show>
  );
}
