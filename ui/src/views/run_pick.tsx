// What a collection run sends: every request of the chosen place, or only those ticked, and the
// data set read from a file on this machine by its path (or pasted as text beside it).

import { createEffect, For, on, Show } from 'solid-js';
import type { Uuid } from '../api/types';
import type { PlacedRequest } from './places';

export function RunPick(props: {
  requests: PlacedRequest[];
  // null: every request of the place.
  picked: Uuid[] | null;
  onPick: (ids: Uuid[] | null) => void;
  dataPath: string;
  onDataPath: (path: string) => void;
  disabled?: boolean;
}) {
  // A pick belongs to its place: another collection or folder starts again from all.
  createEffect(on(() => props.requests, () => props.onPick(null), { defer: true }));
  const all = () => props.picked === null;
  const has = (id: Uuid) => all() || props.picked!.includes(id);
  const toggle = (id: Uuid, on: boolean) => {
    const current = all() ? props.requests.map((r) => r.id) : props.picked!;
    const next = on ? props.requests.map((r) => r.id).filter((r) => r === id || current.includes(r)) : current.filter((r) => r !== id);
    props.onPick(next.length === props.requests.length ? null : next);
  };
  return (
    <div class="run-pick" data-testid="run-pick">
      <fieldset disabled={props.disabled}>
        <legend>
          Requests to run{' '}
          <span class="muted" data-testid="run-pick-count">
            ({all() ? props.requests.length : props.picked!.length} of {props.requests.length})
          </span>
        </legend>
        <label>
          <input type="checkbox" checked={all()} onChange={(e) => props.onPick(e.currentTarget.checked ? null : [])} data-testid="run-pick-all" /> All
        </label>
        <ul class="runner-requests" data-testid="runner-requests">
          <For each={props.requests}>
            {(r) => (
              <li>
                <label>
                  <input type="checkbox" checked={has(r.id)} onChange={(e) => toggle(r.id, e.currentTarget.checked)} data-testid="run-pick-request" /> {r.name}
                </label>
              </li>
            )}
          </For>
        </ul>
        <Show when={props.picked !== null && props.picked.length === 0}>
          <p class="field-error" data-testid="run-pick-none">Tick at least one request to run.</p>
        </Show>
        <label>
          Data file path{' '}
          <input
            placeholder="/path/to/rows.csv or .json on this machine"
            value={props.dataPath}
            onInput={(e) => props.onDataPath(e.currentTarget.value)}
            data-testid="runner-data-path"
          />
        </label>
      </fieldset>
    </div>
  );
}
