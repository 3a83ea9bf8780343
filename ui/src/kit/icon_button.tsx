// A button drawn as an icon alone. Its label is required: it is the accessible name and the
// tooltip, so no icon button goes unnamed.

import { Tooltip as Kobalte } from '@kobalte/core/tooltip';
import { Show } from 'solid-js';
import { ICON_SIZE, type Icon } from './icon';
import './button.css';
import './icon_button.css';
import './tooltip.css';

export interface IconButtonProps {
  label: string;
  icon: Icon;
  onClick?: (e: MouseEvent) => void;
  variant?: 'quiet' | 'secondary' | 'danger';
  size?: 'sm' | 'md' | 'lg';
  shortcut?: string;
  pressed?: boolean;
  disabled?: boolean;
  testId?: string;
  class?: string;
  placement?: 'top' | 'bottom' | 'left' | 'right';
}

export function IconButton(props: IconButtonProps) {
  const size = () => props.size ?? 'md';
  return (
    <Kobalte openDelay={450} closeDelay={0} placement={props.placement ?? 'bottom'} gutter={6}>
      <Kobalte.Trigger
        as="button"
        type="button"
        class={`k-icon-button k-icon-button-${size()} k-icon-button-${props.variant ?? 'quiet'} ${props.class ?? ''}`}
        aria-label={props.label}
        aria-pressed={props.pressed === undefined ? undefined : props.pressed}
        disabled={props.disabled}
        data-testid={props.testId}
        onClick={(e: MouseEvent) => props.onClick?.(e)}
      >
        <props.icon size={ICON_SIZE[size()]} aria-hidden="true" />
      </Kobalte.Trigger>
      <Kobalte.Portal>
        <Kobalte.Content class="k-tooltip">
          {props.label}
          <Show when={props.shortcut}>
            <kbd class="k-tooltip-kbd">{props.shortcut}</kbd>
          </Show>
        </Kobalte.Content>
      </Kobalte.Portal>
    </Kobalte>
  );
}
