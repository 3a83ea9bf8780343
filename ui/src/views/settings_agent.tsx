// The Browser agent section of the settings: agent mode on or off, the port the agent listens on
// (or why it could not start), a pairing code with its expiry while the agent runs, and the
// paired browsers, each with its origin and when it paired, to forget one by one.

import { createSignal, For, onMount, Show } from 'solid-js';
import { describe } from '../api/errors';
import type { AppState } from '../state';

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

// "12:34:56" of an RFC 3339 instant in the user's time zone; the text itself when it is not one.
export function clockTime(instant: string): string {
  const at = new Date(instant);
  return Number.isNaN(at.getTime()) ? instant : at.toLocaleTimeString();
}

export function pairedAt(instant: string): string {
  const at = new Date(instant);
  return Number.isNaN(at.getTime()) ? instant : at.toLocaleString();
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
      setError(describe(e));
    } finally {
      setBusy(false);
    }
  };

  onMount(() => void run(async () => setStatus(await client.call<AgentStatus>('agent_get'))));

  return (
    <fieldset data-testid="settings-agent">
      <legend>Browser agent</legend>
      <Show when={status()} keyed>
        {(s) => (
          <Show when={s.available} fallback={<p data-testid="agent-unavailable">Agent mode needs the Quenlade desktop app.</p>}>
            <label>
              <input
                type="checkbox"
                checked={s.enabled}
                disabled={busy()}
                onChange={(e) => {
                  const enabled = e.currentTarget.checked;
                  void run(async () => {
                    setCode(null);
                    setStatus(await client.call<AgentStatus>('agent_set', { enabled }));
                  });
                }}
                data-testid="agent-enabled"
              />{' '}
              Let a paired web browser use Quenlade on this computer
            </label>
            <p>
              <Show when={s.port !== null} fallback={<Show when={s.error}>{(text) => <span class="error" data-testid="agent-error">{text()}</span>}</Show>}>
                <span data-testid="agent-port">Listening on port {s.port}</span>
              </Show>
            </p>
            <Show when={s.port !== null}>
              <div>
                <button
                  disabled={busy()}
                  onClick={() => void run(async () => setCode(await client.call<PairingCode>('agent_pair')))}
                  data-testid="agent-pair"
                >
                  Show a pairing code
                </button>
                <Show when={code()} keyed>
                  {(c) => (
                    <p>
                      Type <strong data-testid="agent-code">{c.code}</strong> in the browser before{' '}
                      <span data-testid="agent-code-expiry">{clockTime(c.expires_at)}</span>. It works once.
                    </p>
                  )}
                </Show>
              </div>
            </Show>
            <Show when={s.clients.length > 0} fallback={<p data-testid="agent-no-clients">No browser is paired.</p>}>
              <ul data-testid="agent-clients">
                <For each={s.clients}>
                  {(c) => (
                    <li data-testid="agent-client">
                      <span data-testid="agent-client-name">{c.name}</span> from <code data-testid="agent-client-origin">{c.origin}</code>, paired{' '}
                      {pairedAt(c.paired_at)}{' '}
                      <button
                        disabled={busy()}
                        onClick={() => void run(async () => setStatus(await client.call<AgentStatus>('agent_revoke', { id: c.id })))}
                        data-testid="agent-forget"
                      >
                        Forget
                      </button>
                    </li>
                  )}
                </For>
              </ul>
            </Show>
            <button disabled={busy()} onClick={() => void run(async () => setStatus(await client.call<AgentStatus>('agent_get')))} data-testid="agent-refresh">
              Refresh
            </button>
          </Show>
        )}
      </Show>
      <Show when={error()}>{(text) => <p class="error" role="alert" data-testid="agent-failure">{text()}</p>}</Show>
    </fieldset>
  );
}
