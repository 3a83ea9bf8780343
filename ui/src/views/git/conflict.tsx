// One conflicted document, field by field: where each conflict lies and what the common base,
// this side ("mine") and the other side ("theirs") hold there, with the three choices that settle
// it. The answer of git's conflict view and of sync's share this record, so both draw with it.

import X from 'lucide-solid/icons/x';
import { Show } from 'solid-js';
import { Badge, Button, FormActions, IconButton, Note, PageSection, Table } from '../../kit';
import './conflict.css';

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
  const value = (text: string, testId: string) => (
    <pre class="conflict-value" data-testid={testId}>
      {text}
    </pre>
  );
  return (
    <div class="conflict" data-testid="conflict-view">
      <PageSection
        title={`${v().kind === 'collection' ? 'Collection' : 'Environment'} ${v().name ?? '(no name)'}`}
        description="It changed on both sides since they last agreed. Choose what to keep."
        actions={<IconButton label="Close the conflict" icon={X} size="sm" onClick={() => props.onClose()} testId="conflict-close" />}
      >
        <span class="k-visually-hidden" data-testid="conflict-name">
          {v().name ?? '(no name)'}
        </span>
        <Show when={v().deleted_here}>
          <Note tone="warn" testId="conflict-deleted-here">
            Deleted here.
          </Note>
        </Show>
        <Show when={v().deleted_on_server}>
          <Note tone="warn" testId="conflict-deleted-there">
            Deleted on {props.theirsLabel}.
          </Note>
        </Show>
        <Table
          label="Conflicting fields"
          rowTestId="conflict-field"
          rows={v().fields}
          columns={[
            { key: 'place', header: 'Where', width: '18%', wrap: true, text: (f) => placeLabel(f.place), cell: (f) => <span data-testid="conflict-place">{placeLabel(f.place)}</span> },
            { key: 'field', header: 'Field', width: '12%', text: (f) => f.field ?? '' },
            { key: 'base', header: 'Base', wrap: true, cell: (f) => value(shown(f.base), 'conflict-base') },
            { key: 'mine', header: 'Mine', wrap: true, cell: (f) => value(shown(f.mine), 'conflict-mine') },
            { key: 'theirs', header: props.theirsLabel, wrap: true, cell: (f) => value(shown(f.theirs), 'conflict-theirs') },
          ]}
          empty={<Note>No field differs; pick a side to settle it.</Note>}
        />
        <FormActions>
          <Button disabled={props.busy} onClick={() => props.onChoose('mine')} testId="conflict-mine-choice">
            Keep mine
          </Button>
          <Button disabled={props.busy} onClick={() => props.onChoose('theirs')} testId="conflict-theirs-choice">
            Take theirs
          </Button>
          <Button disabled={props.busy} onClick={() => props.onChoose('both')} testId="conflict-both-choice">
            Keep both
          </Button>
          <Show when={props.busy}>
            <Badge kind="state" tone="accent" dot>
              Working…
            </Badge>
          </Show>
        </FormActions>
      </PageSection>
    </div>
  );
}
