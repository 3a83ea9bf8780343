// Panels side by side (or stacked) with a bar between each two that the pointer drags and the
// arrow keys move. The sizes are kept in the page's storage under the pane's id, so they hold
// across reloads and restarts.

import Resizable from '@corvu/resizable';
import { createMemo, For, untrack, type JSX } from 'solid-js';
import { keepSizes, loadSizes } from './split_sizes';
import './split_pane.css';

export interface SplitPanel {
  content: JSX.Element;
  // Fractions of the pane, or pixels ("200px") for a bound.
  initial: number;
  min?: number | `${number}px`;
  max?: number | `${number}px`;
  class?: string;
  testId?: string;
}

export interface SplitPaneProps {
  // Where the sizes are kept; two panes with one id share their sizes.
  id: string;
  // 'horizontal' puts the panels side by side.
  orientation?: 'horizontal' | 'vertical';
  panels: SplitPanel[];
  // The accessible name of each handle, in order ("Sidebar width").
  handleLabels: string[];
  handleTestIds?: string[];
  class?: string;
  onSizes?: (sizes: number[]) => void;
}

// A press on a handle may land on the edge of a draggable row beside it; the browser's own drag
// of that row would take the pointer away from the resize, so none starts until the press ends.
function holdNativeDrag() {
  const refuse = (e: DragEvent) => e.preventDefault();
  const end = () => {
    window.removeEventListener('dragstart', refuse, true);
    window.removeEventListener('pointerup', end, true);
    window.removeEventListener('pointercancel', end, true);
  };
  window.addEventListener('dragstart', refuse, true);
  window.addEventListener('pointerup', end, true);
  window.addEventListener('pointercancel', end, true);
}

export function SplitPane(props: SplitPaneProps) {
  // Read once per change: each read of the prop builds the panels' content anew, and a screen
  // built but never shown would still listen to events and offer its actions.
  const panels = createMemo(() => props.panels);
  const sizes = loadSizes(
    props.id,
    panels().map((p) => p.initial),
    panels().map((p) => (typeof p.min === 'number' ? p.min : 0)),
  );
  const orientation = () => props.orientation ?? 'horizontal';
  // Sizes are kept once the user moved a handle: a pane never moved keeps following its
  // defaults (which may depend on the window's size).
  let moved = false;
  return (
    <Resizable
      class={`k-split k-split-${orientation()} ${props.class ?? ''}`}
      orientation={orientation()}
      initialSizes={sizes}
      keyboardDelta={0.02}
      // Called from within the library's own effect: what the caller reads there must not
      // become that effect's dependency. While the panels register one by one the library
      // reports partial lists; only a whole one is the pane's.
      onSizesChange={(s) =>
        moved &&
        s.length === panels().length &&
        untrack(() => {
          keepSizes(props.id, s);
          props.onSizes?.(s);
        })
      }
    >
      <For each={panels()}>
        {(p, i) => (
          <>
            {i() > 0 ? (
              <Resizable.Handle
                class="k-split-handle"
                aria-label={props.handleLabels[i() - 1] ?? 'Resize'}
                data-testid={props.handleTestIds?.[i() - 1]}
                onPointerDown={() => {
                  moved = true;
                  holdNativeDrag();
                }}
                onKeyDown={() => (moved = true)}
              >
                <span class="k-split-grip" />
              </Resizable.Handle>
            ) : null}
            <Resizable.Panel class={`k-split-panel ${p.class ?? ''}`} minSize={p.min ?? 0} maxSize={p.max ?? 1} data-testid={p.testId}>
              {p.content}
            </Resizable.Panel>
          </>
        )}
      </For>
    </Resizable>
  );
}

// A horizontal pane's look without its library, for a frame drawn before the pane itself: the
// panels at the sizes the pane takes (kept under `id`, else `initial`), the bars between them
// drawn but not held. Making the pane took a third of the first view's first task.
// `mins` are the panels' lower bounds as fractions, as the pane's own are.
export function SplitOutline(props: { id: string; initial: number[]; mins: number[]; classes: string[]; contents: JSX.Element[] }) {
  const sizes = loadSizes(props.id, props.initial, props.mins);
  return (
    <div class="k-split k-split-horizontal" style={{ display: 'flex', 'flex-direction': 'row' }} aria-hidden="true">
      <For each={sizes}>
        {(size, i) => (
          <>
            {i() > 0 ? (
              <div class="k-split-handle" style={{ position: 'relative', 'flex-shrink': 0 }}>
                <span class="k-split-grip" />
              </div>
            ) : null}
            <div class={`k-split-panel ${props.classes[i()] ?? ''}`} style={{ 'flex-basis': `${size * 100}%` }}>
              {props.contents[i()]}
            </div>
          </>
        )}
      </For>
    </div>
  );
}
