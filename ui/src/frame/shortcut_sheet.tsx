// Every keyboard shortcut of the window, from the one table the keys and the palette use.

import { For } from 'solid-js';
import { Dialog } from '../kit';
import { SHORTCUTS } from '../shortcuts';
import './frame.css';

export function ShortcutSheet(props: { open: boolean; onClose: () => void }) {
  const areas = () => [...new Set(SHORTCUTS.map((s) => s.area))];
  return (
    <Dialog open={props.open} onClose={props.onClose} title="Keyboard shortcuts" size="lg" testId="shortcut-sheet">
      <div class="f-sheet">
        <For each={areas()}>
          {(area) => (
            <section class="f-sheet-area">
              <h3 class="f-sheet-heading">{area}</h3>
              <dl class="f-sheet-list">
                <For each={SHORTCUTS.filter((s) => s.area === area)}>
                  {(s) => (
                    <div class="f-sheet-row" data-testid="shortcut">
                      <dt>{s.label}</dt>
                      <dd>
                        <kbd data-testid="shortcut-keys">{s.keys}</kbd>
                      </dd>
                    </div>
                  )}
                </For>
              </dl>
            </section>
          )}
        </For>
      </div>
    </Dialog>
  );
}
