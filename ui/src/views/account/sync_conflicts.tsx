// The documents of the workspace in use that sync left in conflict, opened from the sync badge:
// each one drawn field by field with the view the git panel uses, and settled by a choice. A
// refused choice (the server's copy moved on, nothing left to keep) is shown as its sentence.

import { createSignal, For, onMount, Show } from 'solid-js';
import RefreshCw from 'lucide-solid/icons/refresh-cw';
import { Badge, Button, IconButton, InlineError, Note, PageSection } from '../../kit';
import { errorSentence } from '../../model/format';
import type { AppState } from '../../state';
import { ConflictPanel, type ConflictChoice, type ConflictView } from '../git/conflict';

interface ConflictEntry {
  kind: 'collection' | 'environment';
  id: string;
  name: string | null;
}

export function SyncConflicts(props: { state: AppState; count: number }) {
  const client = props.state.client;
  const [entries, setEntries] = createSignal<ConflictEntry[]>([]);
  const [open, setOpen] = createSignal<ConflictView | null>(null);
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);

  const load = async () => {
    try {
      setEntries(await client.call<ConflictEntry[]>('sync_conflicts'));
    } catch (e) {
      setError(errorSentence(e));
    }
  };
  onMount(() => void load());

  const show = async (entry: ConflictEntry) => {
    setError(null);
    try {
      setOpen(await client.call<ConflictView>('sync_conflict_get', { kind: entry.kind, id: entry.id }));
    } catch (e) {
      setError(errorSentence(e));
    }
  };
  const choose = async (choice: ConflictChoice) => {
    const view = open();
    if (!view) return;
    setBusy(true);
    setError(null);
    try {
      await client.call('sync_conflict_resolve', { kind: view.kind, id: view.id, revision: view.revision, choice });
      setOpen(null);
      await load();
      await props.state.loadAll();
    } catch (e) {
      setError(errorSentence(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <PageSection
      title={`${props.count} in conflict`}
      actions={<IconButton label="Read the conflicts again" icon={RefreshCw} size="sm" onClick={() => void load()} testId="sync-conflicts-reload" />}
      testId="sync-conflicts"
    >
      <Show when={error()}>
        <InlineError testId="sync-conflict-error">{error()}</InlineError>
      </Show>
      <ul class="sync-conflict-list">
        <For each={entries()}>
          {(entry) => (
            <li>
              <Button variant="quiet" size="sm" onClick={() => void show(entry)} testId="sync-conflict">
                {entry.name ?? '(no name)'}
              </Button>
              <Badge kind="state" tone="neutral">
                {entry.kind === 'collection' ? 'Collection' : 'Environment'}
              </Badge>
            </li>
          )}
        </For>
      </ul>
      <Show when={open()} keyed>
        {(view) => (
          <>
            <Show when={!view.arrived}>
              <Note tone="warn" testId="sync-conflict-waiting">
                The server's copy has not arrived yet.
              </Note>
            </Show>
            <ConflictPanel view={view} theirsLabel="the server" busy={busy()} onChoose={(c) => void choose(c)} onClose={() => setOpen(null)} />
          </>
        )}
      </Show>
    </PageSection>
  );
}
