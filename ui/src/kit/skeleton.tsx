// A grey shape where a view's content is about to be: shown while the first reads are on their
// way, so the frame paints at once in its final layout.

import { For } from 'solid-js';
import './skeleton.css';

export function Skeleton(props: { lines?: number; width?: string; height?: string; class?: string }) {
  return (
    <div class={`k-skeleton-group ${props.class ?? ''}`} aria-hidden="true">
      <For each={Array.from({ length: props.lines ?? 1 }, (_, i) => i)}>
        {(i) => <span class="k-skeleton" style={{ width: props.width ?? `${90 - ((i * 37) % 45)}%`, height: props.height }} />}
      </For>
    </div>
  );
}
