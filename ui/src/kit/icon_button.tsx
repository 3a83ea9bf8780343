// A button drawn as an icon alone. Its label is required: it is the accessible name and the
// tooltip, so no icon button goes unnamed.

import { createHint } from './hint';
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
  const hint = createHint({ text: () => props.label, shortcut: () => props.shortcut, placement: () => props.placement });
  return (
    <>
      <button
        type="button"
        class={`k-icon-button k-icon-button-${size()} k-icon-button-${props.variant ?? 'quiet'} ${props.class ?? ''}`}
        aria-label={props.label}
        aria-describedby={hint.describedBy()}
        aria-pressed={props.pressed === undefined ? undefined : props.pressed}
        disabled={props.disabled}
        data-testid={props.testId}
        onClick={(e: MouseEvent) => props.onClick?.(e)}
        onPointerEnter={hint.handlers.onPointerEnter}
        onPointerLeave={hint.handlers.onPointerLeave}
        onPointerDown={hint.handlers.onPointerDown}
        onFocus={hint.handlers.onFocus}
        onBlur={hint.handlers.onBlur}
        onKeyDown={hint.handlers.onKeyDown}
      >
        <props.icon size={ICON_SIZE[size()]} aria-hidden="true" />
      </button>
      {hint.view}
    </>
  );
}
