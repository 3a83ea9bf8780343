// The workspace actions that carry contents between this computer and the server: moving the
// local workspace in use into an empty server workspace (or a new one), and copying the server
// workspace in use to this computer.

import { createSignal, For, Show } from 'solid-js';
import type { AppState } from '../state';
import type { Organisation, WorkspaceList } from './account';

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
          onSubmit={(e) => {
            e.preventDefault();
            void move();
          }}
        >
          <label>
            Move this workspace to the server
            <select value={into()} onChange={(e) => setInto(e.currentTarget.value)} data-testid="move-into">
              <option value="new">A new workspace</option>
              <For each={targets()}>{(w) => <option value={w.id}>{`${w.organisation} / ${w.name}`}</option>}</For>
            </select>
          </label>
          <Show when={into() === 'new'}>
            <input placeholder="Name on the server" value={name()} onInput={(e) => setName(e.currentTarget.value)} data-testid="move-name" />
            <select value={chosenOrganisation()} onChange={(e) => setOrganisation(e.currentTarget.value)} data-testid="move-organisation">
              <For each={props.organisations}>{(o) => <option value={o.id}>{o.name}</option>}</For>
            </select>
          </Show>
          <button
            type="submit"
            disabled={into() === 'new' && (name().trim() === '' || chosenOrganisation() === '')}
            data-testid="move-start"
          >
            Move
          </button>
        </form>
      </Show>
      <Show when={current()?.organisation_id}>
        <button
          onClick={async () => {
            if (await props.run('workspace_export', {})) props.onDone();
          }}
          data-testid="export-start"
        >
          Copy to this computer
        </button>
      </Show>
    </div>
  );
}
