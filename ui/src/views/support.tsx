// The service around the application: the status banner shown while the organisation server
// reports trouble, the contact-support form (with the diagnostics it would carry shown before
// anything is sent) and the links to the legal pages.

import { createEffect, createSignal, For, Show } from 'solid-js';
import { describe } from '../api/errors';
import type { Client } from '../api/client';
import type { AppState } from '../state';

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
      <div class="service-banner" role="status" data-testid="service-banner" data-status={status()!.status}>
        <strong>{STATUS_TEXT[status()!.status]}</strong>
        <For each={status()!.incidents}>
          {(i) => (
            <span data-testid="service-incident">
              {' '}
              · {i.title} ({i.impact})
            </span>
          )}
        </For>
        <Show when={status()!.page}>
          <button
            class="link"
            onClick={() => void props.client.call('service_status_open').catch((e) => setError(describe(e)))}
            data-testid="service-status-open"
          >
            Status page
          </button>
        </Show>
        <Show when={error()}>
          <span class="field-error"> {error()}</span>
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
      setError(describe(e));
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
      setError(describe(e));
    } finally {
      setBusy(false);
    }
  };
  const openLegal = (document: 'terms' | 'privacy' | 'security') =>
    void client.call('legal_open', { document }).catch((e) => setError(describe(e)));

  return (
    <div class="support" data-testid="support">
      <h3>Contact support</h3>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <label>
          Subject
          <input value={subject()} onInput={(e) => setSubject(e.currentTarget.value)} data-testid="support-subject" />
        </label>
        <label>
          Message
          <textarea value={message()} onInput={(e) => setMessage(e.currentTarget.value)} data-testid="support-message" />
        </label>
        <label>
          E-mail for the answer (optional)
          <input type="email" value={email()} onInput={(e) => setEmail(e.currentTarget.value)} data-testid="support-email" />
        </label>
        <label>
          <input type="checkbox" checked={include()} onChange={(e) => void toggleDiagnostics(e.currentTarget.checked)} data-testid="support-diagnostics" />
          Include diagnostics
        </label>
        <Show when={diagnostics()}>
          {(d) => (
            <pre class="support-diagnostics" data-testid="support-diagnostics-shown">
              {JSON.stringify(d(), null, 2)}
            </pre>
          )}
        </Show>
        <Show when={error()}>
          <p class="field-error" role="alert" data-testid="support-error">
            {error()}
          </p>
        </Show>
        <Show when={sent()}>
          <p data-testid="support-sent">Your request was sent.</p>
        </Show>
        <button type="submit" disabled={busy()} data-testid="support-send">
          Send
        </button>
      </form>
      <p class="legal">
        <button class="link" onClick={() => openLegal('terms')} data-testid="legal-terms">
          Terms of use
        </button>{' '}
        <button class="link" onClick={() => openLegal('privacy')} data-testid="legal-privacy">
          Privacy
        </button>{' '}
        <button class="link" onClick={() => openLegal('security')} data-testid="legal-security">
          Security
        </button>
      </p>
    </div>
  );
}
