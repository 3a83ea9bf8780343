// A push button in one of four weights: primary for the one main action of a view, secondary for
// the rest, quiet for actions that sit in dense rows and bars, danger for what destroys.

import { Show, splitProps, type JSX } from 'solid-js';
import { ICON_SIZE, type Icon } from './icon';
import './button.css';

export type ButtonVariant = 'primary' | 'secondary' | 'quiet' | 'danger';

export interface ButtonProps extends Omit<JSX.ButtonHTMLAttributes<HTMLButtonElement>, 'onClick'> {
  variant?: ButtonVariant;
  size?: 'sm' | 'md';
  icon?: Icon;
  // Shown after the label (a chevron on a menu trigger).
  iconAfter?: Icon;
  // Shows a spinner in place of the icon and keeps the button from being pressed again.
  busy?: boolean;
  pressed?: boolean;
  testId?: string;
  onClick?: (e: MouseEvent) => void;
  children?: JSX.Element;
}

export function Button(props: ButtonProps) {
  const [own, rest] = splitProps(props, ['variant', 'size', 'icon', 'iconAfter', 'busy', 'pressed', 'testId', 'onClick', 'children', 'class', 'type', 'disabled']);
  const size = () => own.size ?? 'md';
  return (
    <button
      {...rest}
      type={own.type ?? 'button'}
      class={`k-button k-button-${own.variant ?? 'secondary'} k-button-${size()} ${own.class ?? ''}`}
      disabled={own.disabled || own.busy}
      aria-busy={own.busy ? 'true' : undefined}
      aria-pressed={own.pressed === undefined ? undefined : own.pressed}
      data-testid={own.testId}
      onClick={(e) => own.onClick?.(e)}
    >
      <Show when={own.busy} fallback={own.icon ? <own.icon size={ICON_SIZE[size()]} aria-hidden="true" /> : null}>
        <span class="k-spinner" aria-hidden="true" />
      </Show>
      <Show when={own.children !== undefined}>
        <span class="k-button-label">{own.children}</span>
      </Show>
      {own.iconAfter ? <own.iconAfter size={ICON_SIZE[size()] - 1} aria-hidden="true" class="k-button-after" /> : null}
    </button>
  );
}
