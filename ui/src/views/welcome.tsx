// The first-run welcome: shown where the editor stands while no tab is open, until the user
// answers it, and only while the workspace holds no collection. It offers an import; starting
// empty answers it for good.

import { createSignal, onMount, Show } from 'solid-js';
import type { AppState } from '../state';
import { ImportDialog } from './transfer';

export function Welcome(props: { state: AppState }) {
  const s = props.state;
  const [answered, setAnswered] = createSignal(true);
  const [importing, setImporting] = createSignal(false);
  onMount(async () => {
    const state = await s.client.call<{ answered: boolean }>('onboarding_get').catch(() => null);
    if (state) setAnswered(state.answered);
  });
  const answer = () => {
    setAnswered(true);
    void s.client.call('onboarding_set', { started: true, answered: true }).catch((e) => s.fail(e));
  };
  return (
    <>
      <Show when={importing()}>
        <ImportDialog state={s} onClose={() => setImporting(false)} />
      </Show>
      <Show when={!answered() && s.collectionList().length === 0}>
        <div class="welcome" role="region" aria-label="Welcome" data-testid="welcome">
          <strong>Welcome to Quenlade.</strong>
          <span>Bring in a collection from a file, or start with an empty workspace.</span>
          <button
            onClick={() => {
              answer();
              setImporting(true);
            }}
            data-testid="welcome-import"
          >
            Import a file
          </button>
          <button onClick={answer} data-testid="welcome-empty">
            Start empty
          </button>
        </div>
      </Show>
    </>
  );
}
