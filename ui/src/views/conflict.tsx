// One conflicted document, field by field: where each conflict lies and what the common base,
// this side ("mine") and the other side ("theirs") hold there, with the three choices that settle
// it. The answer of git's conflict view and of sync's share this record, so both draw with it.

import { For, Show } from 'solid-js';

export type ConflictPlace =
  | { kind: 'document' }
  | { kind: 'folder' | 'request' | 'example' | 'variable'; name: string }
  | { kind: 'header'; name: string; request: string };

export interface ConflictField {
  place: ConflictPlace;
  node: string | null;
  field: string | null;
  base: unknown;
  mine: unknown;
  theirs: unknown;
}

export interface ConflictView {
  kind: 'collection' | 'environment';
  id: string;
  name: string | null;
  revision: number;
  arrived: boolean;
  deleted_here: boolean;
  deleted_on_server: boolean;
  fields: ConflictField[];
}

export type ConflictChoice = 'mine' | 'theirs' | 'both';

export function placeLabel(place: ConflictPlace): string {
  switch (place.kind) {
    case 'document':
      return 'The document';
    case 'header':
      return `Header ${place.name} of ${place.request || 'a request'}`;
    default:
      return `${place.kind.charAt(0).toUpperCase()}${place.kind.slice(1)} ${place.name || '(gone)'}`;
  }
}

function shown(value: unknown): string {
  if (value === null || value === undefined) return '—';
  return typeof value === 'string' ? value : JSON.stringify(value, null, 2);
}

export function ConflictPanel(props: {
  view: ConflictView;
  theirsLabel: string;
  busy: boolean;
  onChoose: (choice: ConflictChoice) => void;
  onClose: () => void;
}) {
  const v = () => props.view;
  return (
    <div class="conflict" data-testid="conflict-view">
      <header class="runner-bar">
        <h3 data-testid="conflict-name">{v().name ?? '(no name)'}</h3>
        <span class="spacer" />
        <button onClick={() => props.onClose()} data-testid="conflict-close">Close</button>
      </header>
      <Show when={v().deleted_here}>
        <p data-testid="conflict-deleted-here">Deleted here.</p>
      </Show>
      <Show when={v().deleted_on_server}>
        <p data-testid="conflict-deleted-there">Deleted on {props.theirsLabel}.</p>
      </Show>
      <table class="rows">
        <thead>
          <tr>
            <th>Where</th>
            <th>Field</th>
            <th>Base</th>
            <th>Mine</th>
            <th>{props.theirsLabel}</th>
          </tr>
        </thead>
        <tbody>
          <For each={v().fields}>
            {(f) => (
              <tr data-testid="conflict-field">
                <td data-testid="conflict-place">{placeLabel(f.place)}</td>
                <td>{f.field ?? ''}</td>
                <td><pre data-testid="conflict-base">{shown(f.base)}</pre></td>
                <td><pre data-testid="conflict-mine">{shown(f.mine)}</pre></td>
                <td><pre data-testid="conflict-theirs">{shown(f.theirs)}</pre></td>
              </tr>
            )}
          </For>
        </tbody>
      </table>
      <div class="actions">
        <button disabled={props.busy} onClick={() => props.onChoose('mine')} data-testid="conflict-mine-choice">
          Keep mine
        </button>
        <button disabled={props.busy} onClick={() => props.onChoose('theirs')} data-testid="conflict-theirs-choice">
          Take theirs
        </button>
        <button disabled={props.busy} onClick={() => props.onChoose('both')} data-testid="conflict-both-choice">
          Keep both
        </button>
      </div>
    </div>
  );
}
