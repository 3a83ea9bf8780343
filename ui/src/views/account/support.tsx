// The service around the application: the status banner shown while the organisation server
// reports trouble, the contact-support form (with the diagnostics it would carry shown before
// anything is sent) and the links to the legal pages.

import ExternalLink from 'lucide-solid/icons/external-link';
import Send from 'lucide-solid/icons/send';
import TriangleAlert from 'lucide-solid/icons/triangle-exclamation-point';
import { createEffect, createSignal, For, Show } from 'solid-js';
import { Button, Checkbox, FormActions, InlineError, Note, PageSection, TextField } from '../../kit';
import { errorSentence } from '../../model/format';
import type { Client } from '../../api/client';
import type { AppState } from '../../state';
import './support.css';

interface ServiceStatus {
  status: 'operational' | 'degraded' | 'outage' | 'unknown';
  page: string | null;
  incidents: { id: string; title: string; impact: 'degraded' | 'outage' }[];
}

const STATUS_TEXT: Record<ServiceStatus['status'], string> = {
  operational: 'All systems operational',
  degraded: 'The service is degraded',
  outage: 'The service is down',
  unknown: 'The service state is unknown',
};

// Read again whenever `reload` moves on (sign-in, sign-out); nothing is shown while signed out
// or when all is well.
export function ServiceBanner(props: { client: Client; reload: () => number }) {
  const [status, setStatus] = createSignal<ServiceStatus | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  createEffect(() => {
    props.reload();
    void (async () => {
      try {
        const account = await props.client.call<{ status: { kind: string } }>('account_get');
        setStatus(account.status.kind === 'signed_in' ? await props.client.call<ServiceStatus>('service_status') : null);
        setError(null);
      } catch {
        setStatus(null);
      }
    })();
  });
  return (
    <Show when={status() && status()!.status !== 'operational'}>
      <div class="service-banner" classList={{ 'service-banner-bad': status()!.status === 'outage' }} role="status" data-testid="service-banner" data-status={status()!.status}>
        <TriangleAlert size={14} aria-hidden="true" />
        <strong>{STATUS_TEXT[status()!.status]}</strong>
        <For each={status()!.incidents}>
          {(i) => (
            <span data-testid="service-incident">
              {' '}
              · {i.title} ({i.impact === 'outage' ? 'down' : 'degraded'})
            </span>
          )}
        </For>
        <span class="service-banner-spacer" />
        <Show when={error()}>
          <span class="service-banner-error">{error()}</span>
        </Show>
        <Show when={status()!.page}>
          <Button variant="quiet" size="sm" iconAfter={ExternalLink} onClick={() => void props.client.call('service_status_open').catch((e) => setError(errorSentence(e, 'open the status page')))} testId="service-status-open">
            Status page
          </Button>
        </Show>
      </div>
    </Show>
  );
}

interface Diagnostics {
  appVersion: string;
  os: string;
  arch: string;
  recentErrors: { command: string; kind: string; message: string }[];
}

export function SupportAndLegal(props: { state: AppState }) {
  const client = props.state.client;
  const [subject, setSubject] = createSignal('');
  const [message, setMessage] = createSignal('');
  const [email, setEmail] = createSignal('');
  const [include, setInclude] = createSignal(false);
  const [diagnostics, setDiagnostics] = createSignal<Diagnostics | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [sent, setSent] = createSignal(false);
  const [busy, setBusy] = createSignal(false);

  const toggleDiagnostics = async (on: boolean) => {
    setInclude(on);
    setDiagnostics(null);
    if (!on) return;
    try {
      setDiagnostics(await client.call<Diagnostics>('support_diagnostics'));
    } catch (e) {
      setError(errorSentence(e));
    }
  };
  const send = async () => {
    setBusy(true);
    setError(null);
    setSent(false);
    try {
      await client.call('support_send', { subject: subject(), message: message(), email: email(), include_diagnostics: include() });
      setSent(true);
      setSubject('');
      setMessage('');
    } catch (e) {
      setError(errorSentence(e));
    } finally {
      setBusy(false);
    }
  };
  const openLegal = (document: 'terms' | 'privacy' | 'security') =>
    void client.call('legal_open', { document }).catch((e) => setError(errorSentence(e)));

  return (
    <PageSection title="Contact support" description="Ask a question or report a problem. Diagnostics go only when you include them." testId="support">
      <form
        class="support support-form"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <TextField label="Subject" value={subject()} onInput={setSubject} testId="support-subject" />
        <TextField label="Message" multiline rows={5} value={message()} onInput={setMessage} testId="support-message" />
        <TextField label="E-mail for the answer" description="Optional." type="email" value={email()} onInput={setEmail} testId="support-email" />
        <Checkbox label="Include diagnostics" description="The version, the system and the last failures, with their words left out; shown below before anything is sent." checked={include()} onChange={(on) => void toggleDiagnostics(on)} testId="support-diagnostics" />
        <Show when={diagnostics()}>
          {(d) => (
            <pre class="k-pre k-pre-short" tabIndex={0} aria-label="Diagnostics to be sent" data-testid="support-diagnostics-shown">
              {JSON.stringify(d(), null, 2)}
            </pre>
          )}
        </Show>
        <Show when={error()}>
          <InlineError testId="support-error">{error()}</InlineError>
        </Show>
        <Show when={sent()}>
          <Note tone="good" testId="support-sent">
            Your request was sent.
          </Note>
        </Show>
        <FormActions>
          <Button type="submit" variant="primary" icon={Send} busy={busy()} testId="support-send">
            Send
          </Button>
        </FormActions>
      </form>
      <nav class="support-legal" aria-label="Legal">
        <Button variant="quiet" size="sm" onClick={() => openLegal('terms')} testId="legal-terms">
          Terms of use
        </Button>
        <Button variant="quiet" size="sm" onClick={() => openLegal('privacy')} testId="legal-privacy">
          Privacy
        </Button>
        <Button variant="quiet" size="sm" onClick={() => openLegal('security')} testId="legal-security">
          Security
        </Button>
      </nav>
    </PageSection>
  );
}
