// The actions of what is under the pointer, opened by a right click (or a long press) anywhere in
// the area it wraps. The area says, for each press, whether there is anything to act on there;
// where there is not (a field being typed in, the space between rows), the browser's own opens.

import { ContextMenu as Kobalte } from '@kobalte/core/context-menu';
import { createSignal, type JSX } from 'solid-js';
import { layerFor } from './layer';
import { MenuEntries, type MenuEntry } from './menu';
import './menu.css';

export interface ContextMenuProps {
  // The entries for the press that opened the menu: read when it opens.
  entries: () => MenuEntry[];
  // Called first on each press: false when nothing under the pointer has actions.
  onPress: (e: MouseEvent) => boolean;
  onOpenChange?: (open: boolean) => void;
  label: string;
  testId?: string;
  class?: string;
  children: JSX.Element;
}

export function ContextMenu(props: ContextMenuProps) {
  let area: HTMLDivElement | undefined;
  // Decided by the press itself, before the menu reads it.
  const [off, setOff] = createSignal(false);
  return (
    <Kobalte modal={false} onOpenChange={(o) => props.onOpenChange?.(o)}>
      <Kobalte.Trigger
        as="div"
        ref={area}
        class={props.class}
        disabled={off()}
        onContextMenu={(e: MouseEvent) => setOff(!props.onPress(e))}
      >
        {props.children}
      </Kobalte.Trigger>
      <Kobalte.Portal mount={layerFor(area)}>
        <Kobalte.Content class="k-popover k-menu" aria-label={props.label} data-testid={props.testId}>
          <MenuEntries entries={props.entries()} />
        </Kobalte.Content>
      </Kobalte.Portal>
    </Kobalte>
  );
}
