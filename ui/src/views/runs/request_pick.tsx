// Which of a place's requests a run sends: all of them, or those ticked. The runner and the
// performance screen pick the same way.

import { createEffect, For, on, Show } from 'solid-js';
import type { Uuid } from '../../api/types';
import { Checkbox, InlineError, PageSection } from '../../kit';
import type { PlacedRequest } from './places';
import './request_pick.css';

export function RequestPick(props: {
  requests: PlacedRequest[];
  // null: every request of the place.
  picked: Uuid[] | null;
  onPick: (ids: Uuid[] | null) => void;
  disabled?: boolean;
  // The test ids of the list and of each request's box.
  listTestId?: string;
  itemTestId?: string;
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
    <PageSection title="Requests to send" actions={<span class="request-pick-count" data-testid="run-pick-count">({count()} of {props.requests.length})</span>}>
      <Show when={props.requests.length > 0} fallback={<p class="request-pick-empty">This folder holds no requests.</p>}>
        <Checkbox label="All" checked={all()} indeterminate={!all() && count() > 0} disabled={props.disabled} onChange={(on) => props.onPick(on ? null : [])} testId="run-pick-all" />
        <ul class="request-pick-list" data-testid={props.listTestId ?? 'runner-requests'}>
          <For each={props.requests}>
            {(r) => (
              <li>
                <Checkbox label={r.name} checked={has(r.id)} disabled={props.disabled} onChange={(on) => toggle(r.id, on)} testId={props.itemTestId ?? 'run-pick-request'} />
              </li>
            )}
          </For>
        </ul>
      </Show>
      <Show when={props.picked !== null && props.picked.length === 0}>
        <InlineError testId="run-pick-none">Tick at least one request to send.</InlineError>
      </Show>
    </PageSection>
  );
}
