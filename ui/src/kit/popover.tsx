// A small card opened from a button: facts to look at, and a few actions. It closes on Escape and
// on a press outside it; the focus goes back to its button.

import { Popover as Kobalte } from '@kobalte/core/popover';
import type { JSX } from 'solid-js';
import { layerFor } from './layer';
import './popover.css';

export interface PopoverProps {
  // The button's accessible name.
  label: string;
  // What the button shows.
  trigger: JSX.Element;
  // The card's heading, which names it for assistive technology.
  title: JSX.Element;
  children: JSX.Element;
  // The button's look is the caller's (a status bar item, an icon button).
  class?: string;
  placement?: 'bottom-start' | 'bottom-end' | 'top-start' | 'top-end';
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  testId?: string;
  cardTestId?: string;
}

export function Popover(props: PopoverProps) {
  let anchor: HTMLElement | undefined;
  return (
    <Kobalte modal={false} placement={props.placement ?? 'bottom-start'} gutter={6} open={props.open} onOpenChange={(o) => props.onOpenChange?.(o)}>
      <Kobalte.Trigger ref={anchor} class={props.class} aria-label={props.label} data-testid={props.testId}>
        {props.trigger}
      </Kobalte.Trigger>
      <Kobalte.Portal mount={layerFor(anchor)}>
        <Kobalte.Content class="k-popover k-card" data-testid={props.cardTestId}>
          <Kobalte.Title class="k-card-title">{props.title}</Kobalte.Title>
          {props.children}
        </Kobalte.Content>
      </Kobalte.Portal>
    </Kobalte>
  );
}
