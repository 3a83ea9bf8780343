// The workspace actions that carry contents between this computer and the server: moving the
// local workspace in use into an empty server workspace (or a new one), and copying the server
// workspace in use to this computer.

import CloudUpload from 'lucide-solid/icons/cloud-upload';
import HardDriveDownload from 'lucide-solid/icons/hard-drive-download';
import { createSignal, Show } from 'solid-js';
import { Button, Select, TextField } from '../../kit';
import type { AppState } from '../../state';
import type { Organisation, WorkspaceList } from '../../model/workspaces';
import './workspace_move.css';

export function WorkspaceMove(props: {
  state: AppState;
  list: WorkspaceList;
  organisations: Organisation[];
  run: (command: string, args: Record<string, unknown>) => Promise<boolean>;
  onDone: () => void;
}) {
  const [into, setInto] = createSignal('new');
  const [name, setName] = createSignal('');
  const [organisation, setOrganisation] = createSignal('');
  const current = () => props.list.workspaces.find((w) => w.id === props.list.current);
  const targets = () => props.list.workspaces.filter((w) => w.organisation_id !== null && !w.unsent);
  const chosenOrganisation = () => organisation() || props.organisations[0]?.id || '';

  const move = async () => {
    const args =
      into() === 'new'
        ? { into: 'new', organisation: chosenOrganisation(), name: name().trim() }
        : { into: 'existing', workspace: into() };
    if (await props.run('workspace_move', args)) {
      setName('');
      props.onDone();
    }
  };

  return (
    <div class="workspace-move" data-testid="workspace-move">
      <Show when={current() && current()!.organisation_id === null && props.list.server}>
        <form
          class="workspace-move-form"
          onSubmit={(e) => {
            e.preventDefault();
            void move();
          }}
        >
          <Select
            label="Move this workspace to the server"
            size="sm"
            value={into()}
            options={[{ value: 'new', label: 'A new workspace' }, ...targets().map((w) => ({ value: w.id, label: `${w.organisation} / ${w.name}` }))]}
            onChange={setInto}
            testId="move-into"
          />
          <Show when={into() === 'new'}>
            <TextField label="Name on the server" size="sm" value={name()} onInput={setName} testId="move-name" />
            <Select
              label="Organisation"
              size="sm"
              value={chosenOrganisation() || null}
              options={props.organisations.map((o) => ({ value: o.id, label: o.name }))}
              onChange={setOrganisation}
              testId="move-organisation"
            />
          </Show>
          <Button type="submit" size="sm" icon={CloudUpload} disabled={into() === 'new' && (name().trim() === '' || chosenOrganisation() === '')} testId="move-start">
            Move
          </Button>
        </form>
      </Show>
      <Show when={current()?.organisation_id}>
        <Button
          size="sm"
          icon={HardDriveDownload}
          onClick={async () => {
            if (await props.run('workspace_export', {})) props.onDone();
          }}
          testId="export-start"
        >
          Copy to this computer
        </Button>
      </Show>
    </div>
  );
}
