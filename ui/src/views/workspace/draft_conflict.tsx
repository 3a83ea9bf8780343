// A tab whose unsaved edits came back from the page's storage over a request that has been saved
// since (in another window, by a sync or a pull): both are shown, what differs is named, and
// nothing is laid over the stored request until the user chooses.

import TriangleAlert from 'lucide-solid/icons/triangle-exclamation-point';
import { Show } from 'solid-js';
import { Badge, Button, CodeView } from '../../kit';
import type { Conflict } from '../../model/tabs_store';
import { requestPatch, type Draft } from '../../model/request';
import './frame_views.css';

const PARTS: { label: string; of: (d: Draft) => unknown }[] = [
  { label: 'name', of: (d) => d.name },
  { label: 'method', of: (d) => d.method },
  { label: 'URL', of: (d) => d.url },
  { label: 'query parameters', of: (d) => d.params },
  { label: 'headers', of: (d) => d.headers },
  { label: 'body', of: (d) => [d.bodyKind, d.bodyText, d.formRows, d.parts, d.filePath] },
  { label: 'authentication', of: (d) => d.auth },
  { label: 'scripts', of: (d) => [d.preRequestScript, d.postResponseScript] },
  { label: 'assertions', of: (d) => d.assertions },
  { label: 'settings', of: (d) => d.settings },
];

export function differences(a: Draft, b: Draft): string[] {
  return PARTS.filter((p) => JSON.stringify(p.of(a)) !== JSON.stringify(p.of(b))).map((p) => p.label);
}

const text = (d: Draft) => JSON.stringify(requestPatch(d), null, 2);

export function DraftConflict(props: { conflict: Conflict; onChoose: (choice: 'mine' | 'stored') => void }) {
  const changed = () => differences(props.conflict.mine, props.conflict.stored);
  const side = (title: string, d: Draft, testId: string) => (
    <section class="v-conflict-side" data-testid={testId} aria-label={title}>
      <h3 class="v-conflict-side-title">{title}</h3>
      <p class="v-conflict-line">
        <Badge kind="method" method={d.method} />
        <span class="v-conflict-url" title={d.url}>
          {d.url || 'No URL'}
        </span>
      </p>
      <CodeView value={text(d)} language="json" readOnly label={title} fill />
    </section>
  );
  return (
    <div class="v-conflict" role="region" aria-label="Unsaved edits over a newer saved request" data-testid="draft-conflict">
      <div class="v-conflict-head">
        <TriangleAlert size={18} class="v-conflict-icon" aria-hidden="true" />
        <div class="v-conflict-text">
          <h2 class="v-conflict-title">“{props.conflict.stored.name || 'Untitled'}” was saved again after your unsaved edits were made</h2>
          <p class="v-conflict-body">
            Your edits were kept, but the saved request has changed since
            <Show when={changed().length > 0}>
              {' '}(its <span data-testid="draft-conflict-parts">{changed().join(', ')}</span>)
            </Show>
            . Compare both and choose which to keep; nothing is saved until you save.
          </p>
        </div>
        <div class="v-conflict-actions">
          <Button variant="secondary" onClick={() => props.onChoose('stored')} testId="draft-use-stored">
            Use the saved version
          </Button>
          <Button variant="primary" onClick={() => props.onChoose('mine')} testId="draft-keep-mine">
            Keep my edits
          </Button>
        </div>
      </div>
      <div class="v-conflict-sides">
        {side('Your unsaved edits', props.conflict.mine, 'draft-mine')}
        {side('Saved now', props.conflict.stored, 'draft-stored')}
      </div>
    </div>
  );
}
