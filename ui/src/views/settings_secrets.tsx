// The Secrets section of the settings: which store keeps the secrets, the secret file's state and
// path, and changing its passphrase. The core's refusals are shown as it words them.

import { createSignal, onMount, Show } from 'solid-js';
import type { Client } from '../api/client';
import { describe } from '../api/errors';

export interface SecretsStatus {
  store: 'keychain' | 'file';
  state?: 'unset' | 'locked' | 'unlocked';
  path?: string;
}

export const STATE_NAMES: Record<NonNullable<SecretsStatus['state']>, string> = {
  unset: 'Not created yet',
  locked: 'Locked',
  unlocked: 'Unlocked',
};

export function SecretsSection(props: { client: Client }) {
  const [status, setStatus] = createSignal<SecretsStatus | null>(null);
  const [current, setCurrent] = createSignal('');
  const [next, setNext] = createSignal('');
  const [confirm, setConfirm] = createSignal('');
  const [error, setError] = createSignal<string | null>(null);
  const [changed, setChanged] = createSignal(false);
  const mismatch = () => confirm() !== '' && next() !== confirm();

  const load = async () => {
    try {
      setStatus(await props.client.call<SecretsStatus>('secrets_status'));
    } catch (e) {
      setError(describe(e));
    }
  };
  onMount(load);

  const change = async () => {
    setError(null);
    setChanged(false);
    try {
      await props.client.call('secrets_change', { current: current(), next: next() });
    } catch (e) {
      setError(describe(e));
      return;
    }
    setCurrent('');
    setNext('');
    setConfirm('');
    setChanged(true);
    await load();
  };

  return (
    <fieldset data-testid="settings-secrets">
      <legend>Secrets</legend>
      <Show when={status()} keyed>
        {(s) => (
          <Show
            when={s.store === 'file'}
            fallback={
              <p data-testid="secrets-store">
                {props.client.insideShell
                  ? 'Secrets are kept in the system keychain, which needs no passphrase.'
                  : 'The development host keeps secrets in memory only: they are gone when it stops.'}
              </p>
            }
          >
            <p data-testid="secrets-store">
              Secrets are kept in the passphrase-protected file <code data-testid="secrets-path">{s.path}</code>.
            </p>
            <p>
              State: <span data-testid="secrets-state">{STATE_NAMES[s.state ?? 'unset']}</span>
            </p>
            <form
              style={{ display: 'grid', gap: '6px', 'max-width': '320px' }}
              onSubmit={(e) => {
                e.preventDefault();
                if (next() !== '' && !mismatch()) void change();
              }}
            >
              <input
                type="password"
                placeholder="Current passphrase"
                value={current()}
                onInput={(e) => setCurrent(e.currentTarget.value)}
                data-testid="secrets-current"
              />
              <input
                type="password"
                placeholder="New passphrase"
                value={next()}
                onInput={(e) => setNext(e.currentTarget.value)}
                data-testid="secrets-next"
              />
              <input
                type="password"
                placeholder="Confirm new passphrase"
                value={confirm()}
                onInput={(e) => setConfirm(e.currentTarget.value)}
                data-testid="secrets-confirm"
              />
              <Show when={mismatch()}>
                <p class="field-error">The new passphrases differ.</p>
              </Show>
              <button type="submit" disabled={next() === '' || next() !== confirm()} data-testid="secrets-change">
                Change passphrase
              </button>
            </form>
          </Show>
        )}
      </Show>
      <Show when={error()}>
        <p class="field-error" role="alert" data-testid="secrets-error">
          {error()}
        </p>
      </Show>
      <Show when={changed()}>
        <p data-testid="secrets-changed">The passphrase is changed.</p>
      </Show>
    </fieldset>
  );
}
