// A short hint shown beside a control on hover or focus; the control keeps its own accessible
// name, the hint only repeats it (and names the shortcut, when there is one).

import type { JSX } from 'solid-js';
import { createHint } from './hint';
import './tooltip.css';

export interface TooltipProps {
  text: string;
  shortcut?: string;
  placement?: 'top' | 'bottom' | 'left' | 'right';
  // The control the hint belongs to.
  children: JSX.Element;
}

export function Tooltip(props: TooltipProps) {
  const hint = createHint({ text: () => props.text, shortcut: () => props.shortcut, placement: () => props.placement });
  return (
    <span
      class="k-tooltip-anchor"
      aria-describedby={hint.describedBy()}
      onPointerEnter={hint.handlers.onPointerEnter}
      onPointerLeave={hint.handlers.onPointerLeave}
      onPointerDown={hint.handlers.onPointerDown}
      onFocusIn={hint.handlers.onFocus}
      onFocusOut={hint.handlers.onBlur}
      onKeyDown={hint.handlers.onKeyDown}
    >
      {props.children}
      {hint.view}
    </span>
  );
}
