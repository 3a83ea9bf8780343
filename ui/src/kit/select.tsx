// A choice of one among a short list, drawn as a button that opens the list below it. Keyboard:
// arrows move, typing jumps by the label, Enter picks, Escape closes.

import { Select as Kobalte } from '@kobalte/core/select';
import Check from 'lucide-solid/icons/check';
import ChevronsUpDown from 'lucide-solid/icons/chevrons-up-down';
import { Show } from 'solid-js';
import { layerFor } from './layer';
import type { Option } from './option';
import './field.css';
import './select.css';

export interface SelectProps<V extends string> {
  label: string;
  labelHidden?: boolean;
  options: Option<V>[];
  value: V | null;
  onChange: (value: V) => void;
  placeholder?: string;
  description?: string;
  size?: 'sm' | 'md';
  disabled?: boolean;
  testId?: string;
  class?: string;
  // The trigger's text colour follows the option (a method's colour).
  tone?: (value: V) => string | undefined;
}

export function Select<V extends string>(props: SelectProps<V>) {
  let anchor: HTMLElement | undefined;
  const selected = () => props.options.find((o) => o.value === props.value) ?? null;
  return (
    <Kobalte<Option<V>>
      class={`k-field k-select ${props.class ?? ''}`}
      options={props.options}
      optionValue="value"
      optionTextValue="label"
      optionDisabled="disabled"
      value={selected()}
      // The list also reports its value when its options are made again; only a change is passed on.
      onChange={(o) => o && o.value !== props.value && props.onChange(o.value)}
      disallowEmptySelection
      disabled={props.disabled}
      placeholder={props.placeholder ?? 'Choose…'}
      gutter={4}
      sameWidth={false}
      itemComponent={(p) => (
        <Kobalte.Item item={p.item} class="k-option">
          <Kobalte.ItemIndicator class="k-option-check">
            <Check size={14} aria-hidden="true" />
          </Kobalte.ItemIndicator>
          <span class="k-option-text">
            <Kobalte.ItemLabel class="k-option-label" style={props.tone ? { color: props.tone(p.item.rawValue.value) } : undefined}>
              {p.item.rawValue.label}
            </Kobalte.ItemLabel>
            <Show when={p.item.rawValue.description}>
              <Kobalte.ItemDescription class="k-option-description">{p.item.rawValue.description}</Kobalte.ItemDescription>
            </Show>
          </span>
        </Kobalte.Item>
      )}
    >
      <Kobalte.Label class="k-field-label" classList={{ 'k-visually-hidden': !!props.labelHidden }}>
        {props.label}
      </Kobalte.Label>
      <Kobalte.Trigger ref={anchor} class={`k-select-trigger ${props.size === 'sm' ? 'k-select-sm' : ''}`} data-testid={props.testId}>
        <Kobalte.Value<Option<V>> class="k-select-value" style={props.tone && props.value ? { color: props.tone(props.value) } : undefined}>
          {(state) => state.selectedOption()?.label}
        </Kobalte.Value>
        <Kobalte.Icon class="k-select-icon">
          <ChevronsUpDown size={13} aria-hidden="true" />
        </Kobalte.Icon>
      </Kobalte.Trigger>
      <Show when={props.description}>
        <Kobalte.Description class="k-field-description">{props.description}</Kobalte.Description>
      </Show>
      <Kobalte.Portal mount={layerFor(anchor)}>
        <Kobalte.Content class="k-popover k-listbox-popover">
          <Kobalte.Listbox class="k-listbox" />
        </Kobalte.Content>
      </Kobalte.Portal>
    </Kobalte>
  );
}
