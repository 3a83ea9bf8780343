// A short hint shown beside a control on hover or focus; the control keeps its own accessible
// name, the hint only repeats it (and names the shortcut, when there is one).

import { Tooltip as Kobalte } from '@kobalte/core/tooltip';
import { Show, type JSX } from 'solid-js';
import './tooltip.css';

export interface TooltipProps {
  text: string;
  shortcut?: string;
  placement?: 'top' | 'bottom' | 'left' | 'right';
  // The control the hint belongs to; it must take `ref` and the pointer and focus handlers it is given.
  children: JSX.Element;
}

export function Tooltip(props: TooltipProps) {
  return (
    <Kobalte openDelay={450} closeDelay={0} placement={props.placement ?? 'bottom'} gutter={6}>
      <Kobalte.Trigger as="span" class="k-tooltip-anchor">
        {props.children}
      </Kobalte.Trigger>
      <Kobalte.Portal>
        <Kobalte.Content class="k-tooltip">
          {props.text}
          <Show when={props.shortcut}>
            <kbd class="k-tooltip-kbd">{props.shortcut}</kbd>
          </Show>
        </Kobalte.Content>
      </Kobalte.Portal>
    </Kobalte>
  );
}
