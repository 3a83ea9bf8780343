// The first-run welcome: shown where the editor stands while no tab is open, until the user
// answers it, and only while the workspace holds no collection. It offers an import and the
// samples (a collection, its environment made active and a mock server answering one of its
// requests; the command records the answer itself); starting empty answers it for good.

import { createSignal, onMount, Show } from 'solid-js';
import type { AppState } from '../../state';
import Import from 'lucide-solid/icons/import';
import Sparkles from 'lucide-solid/icons/sparkles';
import { Button } from '../../kit';
import { ImportDialog } from '../collections/transfer_later';

export function Welcome(props: { state: AppState }) {
  const s = props.state;
  const [answered, setAnswered] = createSignal(true);
  const [importing, setImporting] = createSignal(false);
  const [making, setMaking] = createSignal(false);
  onMount(async () => {
    const state = await s.client.call<{ answered: boolean }>('onboarding_get').catch(() => null);
    if (state) setAnswered(state.answered);
  });
  const answer = () => {
    setAnswered(true);
    void s.client.call('onboarding_set', { started: true, answered: true }).catch((e) => s.fail(e));
  };
  // The welcome stays until the samples are there, so a failure leaves its choices in place.
  const samples = async () => {
    setMaking(true);
    try {
      const made = await s.client.call<{ collection_id: string; request_id: string }>('sample_workspace_create');
      await s.loadAll();
      setAnswered(true);
      s.openRequest(made.collection_id, made.request_id);
    } catch (e) {
      s.fail(e);
    } finally {
      setMaking(false);
    }
  };
  return (
    <>
      <Show when={importing()}>
        <ImportDialog state={s} onClose={() => setImporting(false)} />
      </Show>
      <Show when={!answered() && s.collectionList().length === 0}>
        <div class="welcome v-welcome" role="region" aria-label="Welcome" data-testid="welcome">
          <div class="v-welcome-text">
            <h2 class="v-welcome-title">Welcome to Quenlade</h2>
            <p class="v-welcome-body">Bring in a collection from a file, try the samples, or start with an empty workspace.</p>
          </div>
          <div class="v-welcome-actions">
            <Button
              variant="primary"
              icon={Import}
              disabled={making()}
              onClick={() => {
                answer();
                setImporting(true);
              }}
              testId="welcome-import"
            >
              Import a file
            </Button>
            <Button icon={Sparkles} busy={making()} onClick={() => void samples()} testId="welcome-samples">
              {making() ? 'Making the samples…' : 'Try the samples'}
            </Button>
            <Button variant="quiet" disabled={making()} onClick={answer} testId="welcome-empty">
              Start empty
            </Button>
          </div>
        </div>
      </Show>
    </>
  );
}
