// A choice among a long list, found by typing part of its label.

import { Combobox as Kobalte } from '@kobalte/core/combobox';
import Check from 'lucide-solid/icons/check';
import ChevronsUpDown from 'lucide-solid/icons/chevrons-up-down';
import { Show } from 'solid-js';
import { layerFor } from './layer';
import type { Option } from './option';
import './field.css';
import './select.css';
import './combobox.css';

export interface ComboboxProps<V extends string> {
  label: string;
  labelHidden?: boolean;
  options: Option<V>[];
  value: V | null;
  onChange: (value: V | null) => void;
  // Every keystroke, for a list the caller narrows itself (from a search).
  onInput?: (text: string) => void;
  placeholder?: string;
  description?: string;
  size?: 'sm' | 'md';
  disabled?: boolean;
  testId?: string;
  class?: string;
}

export function Combobox<V extends string>(props: ComboboxProps<V>) {
  let anchor: HTMLElement | undefined;
  const selected = () => props.options.find((o) => o.value === props.value) ?? null;
  return (
    <Kobalte<Option<V>>
      class={`k-field k-combobox ${props.class ?? ''}`}
      options={props.options}
      optionValue="value"
      optionTextValue="label"
      optionLabel="label"
      optionDisabled="disabled"
      value={selected() ?? undefined}
      onChange={(o) => props.onChange(o ? o.value : null)}
      onInputChange={(t) => props.onInput?.(t)}
      defaultFilter="contains"
      triggerMode="focus"
      disabled={props.disabled}
      placeholder={props.placeholder}
      gutter={4}
      itemComponent={(p) => (
        <Kobalte.Item item={p.item} class="k-option">
          <Kobalte.ItemIndicator class="k-option-check">
            <Check size={14} aria-hidden="true" />
          </Kobalte.ItemIndicator>
          <span class="k-option-text">
            <Kobalte.ItemLabel class="k-option-label">{p.item.rawValue.label}</Kobalte.ItemLabel>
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
      <Kobalte.Control ref={anchor} class={`k-combobox-control ${props.size === 'sm' ? 'k-combobox-sm' : ''}`}>
        <Kobalte.Input class="k-combobox-input" data-testid={props.testId} />
        <Kobalte.Trigger class="k-combobox-trigger" aria-label={`Show ${props.label.toLowerCase()} choices`}>
          <Kobalte.Icon class="k-select-icon">
            <ChevronsUpDown size={13} aria-hidden="true" />
          </Kobalte.Icon>
        </Kobalte.Trigger>
      </Kobalte.Control>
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
