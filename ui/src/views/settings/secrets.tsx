// The Secrets section of the settings: which store keeps the secrets, the secret file's state and
// path, and changing its passphrase. A wrong passphrase is said in the core's own words, which
// already say what to do; any other failure gets its advice.

import { createSignal, onMount, Show } from 'solid-js';
import type { Client } from '../../api/client';
import { CommandError } from '../../api/errors';
import { Badge, Button, FormActions, FormGrid, InlineError, Note, PageSection, TextField } from '../../kit';
import { errorSentence, sentence } from '../../model/format';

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
      setError(errorSentence(e, 'read where the secrets are kept'));
    }
  };
  onMount(load);

  const change = async () => {
    setError(null);
    setChanged(false);
    try {
      await props.client.call('secrets_change', { current: current(), next: next() });
    } catch (e) {
      setError(e instanceof CommandError && (e.kind === 'invalid' || e.kind === 'denied') ? sentence(e.message) : errorSentence(e, 'change the passphrase'));
      return;
    }
    setCurrent('');
    setNext('');
    setConfirm('');
    setChanged(true);
    await load();
  };

  return (
    <PageSection title="Secrets" testId="settings-secrets">
      <Show when={status()}>
        {(s) => (
          <Show
            when={s().store === 'file'}
            fallback={
              <Note testId="secrets-store">
                {props.client.insideShell
                  ? 'Secrets are kept in the system keychain, which needs no passphrase.'
                  : 'The development host keeps secrets in memory only: they are gone when it stops.'}
              </Note>
            }
          >
            <Note testId="secrets-store">
              Secrets are kept in the passphrase-protected file <code class="settings-code" data-testid="secrets-path">{s().path}</code>.
            </Note>
            <div>
              <Badge kind="state" tone={s().state === 'unlocked' ? 'good' : 'neutral'} dot testId="secrets-state">
                {STATE_NAMES[s().state ?? 'unset']}
              </Badge>
            </div>
            <form
              class="settings-switches"
              aria-label="Change the passphrase"
              onSubmit={(e) => {
                e.preventDefault();
                if (next() !== '' && !mismatch()) void change();
              }}
            >
              <FormGrid min="200px">
                <TextField label="Current passphrase" type="password" autocomplete="current-password" value={current()} onInput={setCurrent} testId="secrets-current" />
                <TextField label="New passphrase" type="password" autocomplete="new-password" value={next()} onInput={setNext} testId="secrets-next" />
                <TextField
                  label="New passphrase again"
                  type="password"
                  autocomplete="new-password"
                  value={confirm()}
                  onInput={setConfirm}
                  error={mismatch() ? 'The new passphrases differ.' : null}
                  testId="secrets-confirm"
                />
              </FormGrid>
              <FormActions>
                <Button type="submit" variant="primary" disabled={next() === '' || next() !== confirm()} testId="secrets-change">
                  Change passphrase
                </Button>
              </FormActions>
            </form>
          </Show>
        )}
      </Show>
      <Show when={error()}>
        <InlineError testId="secrets-error">{error()}</InlineError>
      </Show>
      <Show when={changed()}>
        <Note tone="good" testId="secrets-changed">
          The passphrase is changed.
        </Note>
      </Show>
    </PageSection>
  );
}
