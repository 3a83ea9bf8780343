// The Browser agent section of the settings: agent mode on or off, the port the agent listens on
// (or why it could not start), a pairing code with its expiry while the agent runs, and the
// paired browsers, each with its origin and when it paired, to forget one by one.

import Link from 'lucide-solid/icons/link';
import RefreshCw from 'lucide-solid/icons/refresh-cw';
import { createSignal, For, onMount, Show } from 'solid-js';
import { Button, FormActions, InlineError, Note, PageSection, Switch } from '../../kit';
import { absoluteTime, clockTime, errorSentence, relativeTime } from '../../model/format';
import type { AppState } from '../../state';

export interface PairedClient {
  id: string;
  origin: string;
  name: string;
  paired_at: string;
}

export interface AgentStatus {
  available: boolean;
  enabled: boolean;
  port: number | null;
  error: string | null;
  clients: PairedClient[];
}

export interface PairingCode {
  code: string;
  expires_at: string;
}


export function AgentSection(props: { state: AppState }) {
  const client = props.state.client;
  const [status, setStatus] = createSignal<AgentStatus | null>(null);
  const [code, setCode] = createSignal<PairingCode | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);

  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
      setError(null);
    } catch (e) {
      setError(errorSentence(e));
    } finally {
      setBusy(false);
    }
  };

  onMount(() => void run(async () => setStatus(await client.call<AgentStatus>('agent_get'))));

  return (
    <PageSection
      title="Browser agent"
      testId="settings-agent"
      actions={
        <Show when={status()?.available}>
          <Button variant="quiet" size="sm" icon={RefreshCw} disabled={busy()} onClick={() => void run(async () => setStatus(await client.call<AgentStatus>('agent_get')))} testId="agent-refresh">
            Refresh
          </Button>
        </Show>
      }
    >
      <Show when={status()}>
        {(s) => (
          <Show when={s().available} fallback={<Note testId="agent-unavailable">Agent mode needs the Quenlade desktop app.</Note>}>
            <Switch
              label="Let a paired web browser use Quenlade on this computer"
              checked={s().enabled}
              disabled={busy()}
              onChange={(enabled) =>
                void run(async () => {
                  setCode(null);
                  setStatus(await client.call<AgentStatus>('agent_set', { enabled }));
                })
              }
              testId="agent-enabled"
            />
            <Show when={s().port !== null} fallback={<Show when={s().error}>{(text) => <InlineError testId="agent-error">{text()}</InlineError>}</Show>}>
              <Note tone="good" testId="agent-port">
                Listening on port {s().port}
              </Note>
              <FormActions>
                <Button icon={Link} disabled={busy()} onClick={() => void run(async () => setCode(await client.call<PairingCode>('agent_pair')))} testId="agent-pair">
                  Show a pairing code
                </Button>
              </FormActions>
              <Show when={code()}>
                {(c) => (
                  <div class="settings-item">
                    <code class="settings-secret" data-testid="agent-code">
                      {c().code}
                    </code>
                    <Note>
                      Type it in the browser before <span data-testid="agent-code-expiry" title={absoluteTime(c().expires_at)}>{clockTime(c().expires_at)}</span>. It works once.
                    </Note>
                  </div>
                )}
              </Show>
            </Show>
            <Show when={s().clients.length > 0} fallback={<Note testId="agent-no-clients">No browser is paired.</Note>}>
              <ul class="settings-list" aria-label="Paired browsers" data-testid="agent-clients">
                <For each={s().clients}>
                  {(c) => (
                    <li class="settings-item" data-testid="agent-client">
                      <div class="settings-item-main">
                        <span class="settings-item-title" data-testid="agent-client-name">
                          {c.name}
                        </span>
                        <span class="settings-item-detail">
                          <code class="settings-code" data-testid="agent-client-origin">{c.origin}</code> · paired{' '}
                          <span title={absoluteTime(c.paired_at)}>{relativeTime(c.paired_at)}</span>
                        </span>
                      </div>
                      <Button variant="danger" size="sm" disabled={busy()} onClick={() => void run(async () => setStatus(await client.call<AgentStatus>('agent_revoke', { id: c.id })))} testId="agent-forget">
                        Forget
                      </Button>
                    </li>
                  )}
                </For>
              </ul>
            </Show>
          </Show>
        )}
      </Show>
      <Show when={error()}>{(text) => <InlineError testId="agent-failure">{text()}</InlineError>}</Show>
    </PageSection>
  );
}

