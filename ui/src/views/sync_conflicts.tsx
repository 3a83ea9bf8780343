// The documents of the workspace in use that sync left in conflict, opened from the sync badge:
// each one drawn field by field with the view the git panel uses, and settled by a choice. A
// refused choice (the server's copy moved on, nothing left to keep) is shown as its sentence.

import { createSignal, For, onMount, Show } from 'solid-js';
import { describe } from '../api/errors';
import type { AppState } from '../state';
import { ConflictPanel, type ConflictChoice, type ConflictView } from './conflict';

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
      setError(describe(e));
    }
  };
  onMount(() => void load());

  const show = async (entry: ConflictEntry) => {
    setError(null);
    try {
      setOpen(await client.call<ConflictView>('sync_conflict_get', { kind: entry.kind, id: entry.id }));
    } catch (e) {
      setError(describe(e));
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
      setError(describe(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="sync-conflicts" data-testid="sync-conflicts">
      <h4>
        {props.count} in conflict{' '}
        <button onClick={() => void load()} data-testid="sync-conflicts-reload">
          Reload
        </button>
      </h4>
      <Show when={error()}>
        <p class="field-error" role="alert" data-testid="sync-conflict-error">
          {error()}
        </p>
      </Show>
      <ul>
        <For each={entries()}>
          {(entry) => (
            <li>
              <button class="link" onClick={() => void show(entry)} data-testid="sync-conflict">
                {entry.name ?? '(no name)'}
              </button>{' '}
              <span class="note">{entry.kind}</span>
            </li>
          )}
        </For>
      </ul>
      <Show when={open()} keyed>
        {(view) => (
          <>
            <Show when={!view.arrived}>
              <p class="note" data-testid="sync-conflict-waiting">
                The server's copy has not arrived yet.
              </p>
            </Show>
            <ConflictPanel view={view} theirsLabel="the server" busy={busy()} onChoose={(c) => void choose(c)} onClose={() => setOpen(null)} />
          </>
        )}
      </Show>
    </div>
  );
}
