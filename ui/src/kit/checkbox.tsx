// A box to tick, with its label beside it (and read with it).

import { Checkbox as Kobalte } from '@kobalte/core/checkbox';
import Check from 'lucide-solid/icons/check';
import Minus from 'lucide-solid/icons/minus';
import { Show } from 'solid-js';
import './checkbox.css';

export interface CheckboxProps {
  label: string;
  labelHidden?: boolean;
  checked: boolean;
  // Some of what it stands for is ticked.
  indeterminate?: boolean;
  onChange: (checked: boolean) => void;
  description?: string;
  disabled?: boolean;
  testId?: string;
  class?: string;
}

export function Checkbox(props: CheckboxProps) {
  return (
    <Kobalte
      class={`k-checkbox ${props.class ?? ''}`}
      checked={props.checked}
      indeterminate={props.indeterminate}
      onChange={(c) => props.onChange(c)}
      disabled={props.disabled}
    >
      <Kobalte.Input class="k-checkbox-input" data-testid={props.testId} />
      <Kobalte.Control class="k-checkbox-control">
        <Kobalte.Indicator class="k-checkbox-indicator">
          <Show when={props.indeterminate} fallback={<Check size={12} stroke-width={3} aria-hidden="true" />}>
            <Minus size={12} stroke-width={3} aria-hidden="true" />
          </Show>
        </Kobalte.Indicator>
      </Kobalte.Control>
      <span class="k-checkbox-text" classList={{ 'k-visually-hidden': !!props.labelHidden }}>
        <Kobalte.Label class="k-checkbox-label">{props.label}</Kobalte.Label>
        <Show when={props.description}>
          <Kobalte.Description class="k-checkbox-description">{props.description}</Kobalte.Description>
        </Show>
      </span>
    </Kobalte>
  );
}
