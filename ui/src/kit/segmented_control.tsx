// A choice of one among two to five options shown side by side (a body's mode, a view of the
// same data). Arrow keys move between them as in any radio group.

import { RadioGroup as Kobalte } from '@kobalte/core/radio-group';
import { For } from 'solid-js';
import type { Option } from './option';
import './segmented_control.css';

export interface SegmentedControlProps<V extends string> {
  label: string;
  labelHidden?: boolean;
  options: Option<V>[];
  value: V;
  onChange: (value: V) => void;
  size?: 'sm' | 'md';
  disabled?: boolean;
  testId?: string;
  class?: string;
}

export function SegmentedControl<V extends string>(props: SegmentedControlProps<V>) {
  return (
    <Kobalte
      class={`k-segmented ${props.size === 'sm' ? 'k-segmented-sm' : ''} ${props.class ?? ''}`}
      value={props.value}
      onChange={(v) => props.onChange(v as V)}
      disabled={props.disabled}
      orientation="horizontal"
      data-testid={props.testId}
    >
      <Kobalte.Label class="k-segmented-label" classList={{ 'k-visually-hidden': props.labelHidden !== false }}>
        {props.label}
      </Kobalte.Label>
      <div class="k-segmented-track">
        <For each={props.options}>
          {(o) => (
            <Kobalte.Item value={o.value} disabled={o.disabled} class="k-segment">
              <Kobalte.ItemInput class="k-segment-input" data-testid={props.testId ? `${props.testId}-${o.value}` : undefined} />
              <Kobalte.ItemControl class="k-segment-control">
                {o.icon ? <o.icon size={13} aria-hidden="true" /> : null}
                <Kobalte.ItemLabel class="k-segment-label">{o.label}</Kobalte.ItemLabel>
              </Kobalte.ItemControl>
            </Kobalte.Item>
          )}
        </For>
      </div>
    </Kobalte>
  );
}
