// The backups screen: a backup saved as a file, a file restored (asking before anything the
// workspace holds is replaced, then naming the secrets to enter again), and the automatic
// backups kept beside the database.

import ArchiveRestore from 'lucide-solid/icons/rotate-ccw';
import Download from 'lucide-solid/icons/download';
import { createSignal, For, onMount, Show } from 'solid-js';
import { CommandError } from '../../api/errors';
import { useCommands } from '../../frame/commands';
import { Button, Checkbox, Dialog, EmptyState, FilePicker, FormActions, InlineError, Note, Page, PageSection, Table } from '../../kit';
import { errorSentence, formatSize } from '../../model/format';
import type { AppState } from '../../state';
import './backups.css';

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
      setError(errorSentence(e));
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
      setError(errorSentence(e));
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
      setError(errorSentence(e));
    }
  };

  useCommands(() => [
    { id: 'backups:create', title: 'Back up the workspace now', group: 'Backups', icon: Download, run: () => void create() },
    // A file is chosen by the user's own press: the action brings the chooser into reach.
    { id: 'backups:restore', title: 'Restore a backup', group: 'Backups', icon: ArchiveRestore, run: () => document.querySelector<HTMLElement>('[data-testid=backup-file] + button')?.focus() },
  ]);
  const chooseFile = async (file: File) => {
    await restore({ command: 'backup_restore', content: await file.text() }, false);
  };

  return (
    <Page title="Backups" subtitle="Save the workspace as a file and restore it, here or on another machine." onClose={props.onClose} closeTestId="backups-close" testId="backups">
      <Show when={error()}>
        <InlineError testId="backups-error">{error()}</InlineError>
      </Show>
      <PageSection title="Back up" description="Collections, environments, history and settings go into one file. Secret values stay out of it and are named on restore.">
        <Checkbox label="Include cookies" checked={cookies()} onChange={setCookies} testId="backup-cookies" />
        <FormActions>
          <Button variant="primary" icon={Download} onClick={() => void create()} testId="backup-create">
            Back up…
          </Button>
        </FormActions>
      </PageSection>
      <PageSection title="Restore">
        <FilePicker label="From a backup file" accept=".json,application/json" buttonText="Choose a backup…" onFile={(f) => void chooseFile(f)} testId="backup-file" />
        <Show when={restored()} keyed>
          {(missing) => (
            <div class="backups-done" data-testid="restore-done">
              <Note tone="good">The backup is restored.</Note>
              <Show when={missing.length > 0}>
                <Note>These secrets came back without their values; enter them again:</Note>
                <ul class="backups-missing" data-testid="restore-missing">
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
      </PageSection>
      <PageSection title="Automatic backups" description="Kept beside the workspace's database; the newest come first.">
        <Table
          label="Automatic backups"
          testId="automatic-backups"
          rows={automatic()}
          columns={[
            { key: 'name', header: 'File', mono: true, text: (b) => b.name },
            { key: 'size', header: 'Size', width: '90px', align: 'end', text: (b) => formatSize(b.size) },
            {
              key: 'action',
              header: '',
              width: '220px',
              align: 'end',
              cell: (b) => (
                <Show when={b.name.endsWith('.json')} fallback={<span class="backups-hint">A database copy: put it back by hand.</span>}>
                  <Button variant="secondary" size="sm" icon={ArchiveRestore} onClick={() => void restore({ command: 'backups_restore', name: b.name }, false)}>
                    Restore
                  </Button>
                </Show>
              ),
            },
          ]}
          empty={<EmptyState compact title="None kept yet." text="Backups the app makes by itself appear here." testId="automatic-none" />}
        />
      </PageSection>
      <Dialog
        open={asking() !== null}
        onClose={() => setAsking(null)}
        title="Replace this workspace?"
        description={asking()?.message}
        testId="restore-question"
        footer={
          <>
            <Button variant="secondary" onClick={() => setAsking(null)} testId="restore-cancel">
              Cancel
            </Button>
            <Button variant="danger" onClick={() => { const a = asking(); if (a) void restore(a.pending, true); }} testId="restore-replace">
              Replace
            </Button>
          </>
        }
      />
    </Page>
  );
}
