// An on/off setting that applies at once, with its label beside it.

import { Switch as Kobalte } from '@kobalte/core/switch';
import { Show } from 'solid-js';
import './switch.css';

export interface SwitchProps {
  label: string;
  labelHidden?: boolean;
  checked: boolean;
  onChange: (checked: boolean) => void;
  description?: string;
  disabled?: boolean;
  size?: 'sm' | 'md';
  testId?: string;
  class?: string;
}

export function Switch(props: SwitchProps) {
  return (
    <Kobalte
      class={`k-switch ${props.size === 'sm' ? 'k-switch-sm' : ''} ${props.class ?? ''}`}
      checked={props.checked}
      onChange={(c) => props.onChange(c)}
      disabled={props.disabled}
    >
      <Kobalte.Input class="k-switch-input" data-testid={props.testId} />
      <Kobalte.Control class="k-switch-control">
        <Kobalte.Thumb class="k-switch-thumb" />
      </Kobalte.Control>
      <span class="k-switch-text" classList={{ 'k-visually-hidden': !!props.labelHidden }}>
        <Kobalte.Label class="k-switch-label">{props.label}</Kobalte.Label>
        <Show when={props.description}>
          <Kobalte.Description class="k-switch-description">{props.description}</Kobalte.Description>
        </Show>
      </span>
    </Kobalte>
  );
}
