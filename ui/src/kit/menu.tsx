// A list of actions opened from a button. It closes on Escape, on a click outside it and when an
// action is chosen; arrows move, typing jumps by the label.

import { DropdownMenu as Kobalte } from '@kobalte/core/dropdown-menu';
import Check from 'lucide-solid/icons/check';
import { For, Match, Show, Switch, type JSX } from 'solid-js';
import type { Icon } from './icon';
import { layerFor } from './layer';
import './button.css';
import './icon_button.css';
import './select.css';
import './menu.css';

export type MenuEntry =
  | { kind?: 'item'; id: string; label: string; icon?: Icon; shortcut?: string; danger?: boolean; disabled?: boolean; checked?: boolean; testId?: string; onSelect: () => void }
  | { kind: 'separator' };

export interface MenuProps {
  // The trigger's accessible name (and its tooltip when it is an icon alone).
  label: string;
  entries: MenuEntry[];
  // The trigger's look: an icon button, or a button with text.
  icon?: Icon;
  text?: JSX.Element;
  // 'bare' leaves the trigger's look to `class` (an item of a status bar).
  variant?: 'quiet' | 'secondary' | 'bare';
  size?: 'sm' | 'md';
  placement?: 'bottom-start' | 'bottom-end' | 'top-start' | 'right-start';
  testId?: string;
  class?: string;
  onOpenChange?: (open: boolean) => void;
}

export function Menu(props: MenuProps) {
  const size = () => props.size ?? 'md';
  let anchor: HTMLElement | undefined;
  return (
    // Not modal: the page around stays readable to assistive technology while the menu is open;
    // Escape, a press outside and a choice still close it.
    <Kobalte modal={false} placement={props.placement ?? 'bottom-start'} gutter={4} onOpenChange={(o) => props.onOpenChange?.(o)}>
      <Show
        when={props.text !== undefined}
        fallback={
          <Kobalte.Trigger
            ref={anchor}
            class={`k-icon-button k-icon-button-${size()} k-icon-button-${props.variant ?? 'quiet'} ${props.class ?? ''}`}
            aria-label={props.label}
            title={props.label}
            data-testid={props.testId}
          >
            {props.icon ? <props.icon size={size() === 'sm' ? 14 : 15} aria-hidden="true" /> : null}
          </Kobalte.Trigger>
        }
      >
        <Kobalte.Trigger
          ref={anchor}
          class={props.variant === 'bare' ? props.class : `k-button k-button-${props.variant ?? 'secondary'} k-button-${size()} ${props.class ?? ''}`}
          aria-label={props.label}
          data-testid={props.testId}
        >
          {props.icon ? <props.icon size={size() === 'sm' ? 14 : 15} aria-hidden="true" /> : null}
          <span class={props.variant === 'bare' ? undefined : 'k-button-label'}>{props.text}</span>
        </Kobalte.Trigger>
      </Show>
      <Kobalte.Portal mount={layerFor(anchor)}>
        <Kobalte.Content class="k-popover k-menu">
          <MenuEntries entries={props.entries} />
        </Kobalte.Content>
      </Kobalte.Portal>
    </Kobalte>
  );
}

// The entries of a menu, inside whichever menu holds them (a button's or a context menu).
export function MenuEntries(props: { entries: MenuEntry[] }) {
  return (
    <For each={props.entries}>
      {(e) => (
        <Switch>
          <Match when={e.kind === 'separator'}>
            <Kobalte.Separator class="k-menu-separator" />
          </Match>
          <Match when={e.kind === undefined || e.kind === 'item'}>
            {(() => {
              const item = e as Extract<MenuEntry, { id: string }>;
              return (
                <Kobalte.Item
                  class="k-menu-item"
                  classList={{ 'k-menu-danger': !!item.danger }}
                  disabled={item.disabled}
                  onSelect={() => item.onSelect()}
                  data-testid={item.testId}
                >
                  <span class="k-menu-icon">
                    {item.icon ? <item.icon size={14} aria-hidden="true" /> : item.checked ? <Check size={14} aria-hidden="true" /> : null}
                  </span>
                  <span class="k-menu-label">{item.label}</span>
                  <Show when={item.shortcut}>
                    <kbd class="k-menu-shortcut">{item.shortcut}</kbd>
                  </Show>
                </Kobalte.Item>
              );
            })()}
          </Match>
        </Switch>
      )}
    </For>
  );
}
