// The backups screen: a backup saved as a file, a file restored (asking before anything the
// workspace holds is replaced, then naming the secrets to enter again), and the automatic
// backups kept beside the database.

import { createSignal, For, onMount, Show } from 'solid-js';
import { CommandError, describe } from '../api/errors';
import type { AppState } from '../state';

interface BackupFile {
  file_name: string;
  content: string;
  notes: string[];
}

interface EmptySecret {
  owner: string;
  name: string;
}

interface AutomaticBackup {
  name: string;
  size: number;
}

// What a restore needs to be asked again with "replace" once the user agrees.
type Pending = { command: 'backup_restore'; content: string } | { command: 'backups_restore'; name: string };

export function BackupsScreen(props: { state: AppState; onClose: () => void; onRestored: () => void }) {
  const client = props.state.client;
  const [cookies, setCookies] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const [asking, setAsking] = createSignal<{ pending: Pending; message: string } | null>(null);
  const [restored, setRestored] = createSignal<EmptySecret[] | null>(null);
  const [automatic, setAutomatic] = createSignal<AutomaticBackup[]>([]);

  const list = async () => {
    try {
      setAutomatic(await client.call<AutomaticBackup[]>('backups_list'));
    } catch (e) {
      setError(describe(e));
    }
  };
  onMount(list);

  const create = async () => {
    try {
      const file = await client.call<BackupFile>('backup_create', { include_cookies: cookies() });
      const url = URL.createObjectURL(new Blob([file.content], { type: 'application/json' }));
      const a = document.createElement('a');
      a.href = url;
      a.download = file.file_name;
      a.click();
      setTimeout(() => URL.revokeObjectURL(url), 0);
      setError(null);
    } catch (e) {
      setError(describe(e));
    }
  };

  const restore = async (pending: Pending, replace: boolean) => {
    setRestored(null);
    try {
      const args = pending.command === 'backup_restore' ? { content: pending.content, replace } : { name: pending.name, replace };
      setRestored(await client.call<EmptySecret[]>(pending.command, args));
      setAsking(null);
      setError(null);
      props.onRestored();
    } catch (e) {
      // A workspace with data is replaced only once the user says so.
      if (e instanceof CommandError && e.kind === 'conflict' && !replace) {
        setAsking({ pending, message: e.message });
        return;
      }
      setAsking(null);
      setError(describe(e));
    }
  };

  const chooseFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    await restore({ command: 'backup_restore', content: await file.text() }, false);
  };

  return (
    <section class="backups-screen" data-testid="backups" style={{ padding: '12px', overflow: 'auto', flex: '1' }}>
      <header style={{ display: 'flex', gap: '8px', 'align-items': 'center' }}>
        <h2 style={{ margin: 0, 'font-size': '15px' }}>Backups</h2>
        <span style={{ flex: '1' }} />
        <button onClick={() => props.onClose()} data-testid="backups-close">
          Close
        </button>
      </header>
      <Show when={error()}>
        <p class="field-error" role="alert" data-testid="backups-error">
          {error()}
        </p>
      </Show>
      <fieldset>
        <legend>Back up</legend>
        <label>
          <input type="checkbox" checked={cookies()} onChange={(e) => setCookies(e.currentTarget.checked)} data-testid="backup-cookies" /> Include
          cookies
        </label>{' '}
        <button onClick={() => void create()} data-testid="backup-create">
          Back up…
        </button>
      </fieldset>
      <fieldset>
        <legend>Restore</legend>
        <label>
          From a file{' '}
          <input type="file" accept=".json,application/json" onChange={(e) => void chooseFile(e.currentTarget)} data-testid="backup-file" />
        </label>
      </fieldset>
      <Show when={asking()} keyed>
        {(a) => (
          <div role="dialog" aria-modal="true" class="question" data-testid="restore-question">
            <p>{a.message}</p>
            <button onClick={() => void restore(a.pending, true)} data-testid="restore-replace">
              Replace
            </button>{' '}
            <button onClick={() => setAsking(null)} data-testid="restore-cancel">
              Cancel
            </button>
          </div>
        )}
      </Show>
      <Show when={restored()} keyed>
        {(missing) => (
          <div data-testid="restore-done">
            <p>The backup is restored.</p>
            <Show when={missing.length > 0}>
              <p>These secrets came back without their values; enter them again:</p>
              <ul data-testid="restore-missing">
                <For each={missing}>
                  {(m) => (
                    <li>
                      {m.owner}: {m.name}
                    </li>
                  )}
                </For>
              </ul>
            </Show>
          </div>
        )}
      </Show>
      <fieldset>
        <legend>Automatic backups</legend>
        <Show when={automatic().length > 0} fallback={<p data-testid="automatic-none">None kept.</p>}>
          <ul data-testid="automatic-backups">
            <For each={automatic()}>
              {(b) => (
                <li>
                  <code>{b.name}</code> ({Math.max(1, Math.round(b.size / 1024))} KB){' '}
                  <Show when={b.name.endsWith('.json')} fallback={<span>(a database copy: put it back by hand)</span>}>
                    <button onClick={() => void restore({ command: 'backups_restore', name: b.name }, false)}>Restore</button>
                  </Show>
                </li>
              )}
            </For>
          </ul>
        </Show>
      </fieldset>
    </section>
  );
}
