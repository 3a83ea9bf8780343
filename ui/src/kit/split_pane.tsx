// Panels side by side (or stacked) with a bar between each two that the pointer drags and the
// arrow keys move. The sizes are kept in the page's storage under the pane's id, so they hold
// across reloads and restarts.

import Resizable from '@corvu/resizable';
import { For, type JSX } from 'solid-js';
import { keepSizes, loadSizes } from './split_sizes';
import './split_pane.css';

export interface SplitPanel {
  content: JSX.Element;
  // Fractions of the pane.
  initial: number;
  min?: number;
  max?: number;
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

export function SplitPane(props: SplitPaneProps) {
  const sizes = loadSizes(
    props.id,
    props.panels.map((p) => p.initial),
    props.panels.map((p) => p.min ?? 0),
  );
  const orientation = () => props.orientation ?? 'horizontal';
  return (
    <Resizable
      class={`k-split k-split-${orientation()} ${props.class ?? ''}`}
      orientation={orientation()}
      initialSizes={sizes}
      keyboardDelta={0.02}
      onSizesChange={(s) => {
        keepSizes(props.id, s);
        props.onSizes?.(s);
      }}
    >
      <For each={props.panels}>
        {(p, i) => (
          <>
            {i() > 0 ? (
              <Resizable.Handle
                class="k-split-handle"
                aria-label={props.handleLabels[i() - 1] ?? 'Resize'}
                data-testid={props.handleTestIds?.[i() - 1]}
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
