// What a collection run sends: every request of the chosen place, or only those ticked, and the
// data set read from a file on this machine by its path (or pasted as text beside it).

import { createEffect, For, on, Show } from 'solid-js';
import type { Uuid } from '../api/types';
import { Checkbox, InlineError, PageSection, TextField } from '../kit';
import type { PlacedRequest } from './places';
import './run_pick.css';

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
  const count = () => (all() ? props.requests.length : props.picked!.length);
  return (
    <div class="run-pick" data-testid="run-pick">
      <PageSection
        title="Requests to run"
        actions={<span class="run-pick-count" data-testid="run-pick-count">({count()} of {props.requests.length})</span>}
      >
        <Show when={props.requests.length > 0} fallback={<p class="run-pick-empty">This folder holds no requests.</p>}>
          <Checkbox
            label="All"
            checked={all()}
            indeterminate={!all() && count() > 0}
            disabled={props.disabled}
            onChange={(on) => props.onPick(on ? null : [])}
            testId="run-pick-all"
          />
          <ul class="run-pick-list" data-testid="runner-requests">
            <For each={props.requests}>
              {(r) => (
                <li>
                  <Checkbox label={r.name} checked={has(r.id)} disabled={props.disabled} onChange={(on) => toggle(r.id, on)} testId="run-pick-request" />
                </li>
              )}
            </For>
          </ul>
        </Show>
        <Show when={props.picked !== null && props.picked.length === 0}>
          <InlineError testId="run-pick-none">Tick at least one request to run.</InlineError>
        </Show>
      </PageSection>
      <TextField
        label="Data file path"
        description="A CSV or JSON file on this machine, read when the run starts."
        mono
        placeholder="/path/to/rows.csv"
        value={props.dataPath}
        disabled={props.disabled}
        onInput={props.onDataPath}
        testId="runner-data-path"
      />
    </div>
  );
}
