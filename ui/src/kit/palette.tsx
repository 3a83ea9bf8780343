// A search box over a list of things to open or do, opened from anywhere: typing narrows the list,
// arrows move, Enter runs the chosen entry, Escape or a click outside closes it. The caller
// filters and orders the entries; the palette draws them under their group headings.

import { Dialog as Kobalte } from '@kobalte/core/dialog';
import Search from 'lucide-solid/icons/search';
import { createEffect, createMemo, createSignal, createUniqueId, For, on, Show, type JSX } from 'solid-js';
import type { Icon } from './icon';
import './dialog.css';
import './palette.css';

export interface PaletteItem {
  id: string;
  title: string;
  group: string;
  detail?: string;
  icon?: Icon;
  // Drawn before the title (a method badge).
  lead?: JSX.Element;
  shortcut?: string;
  run: () => void;
}

export interface PaletteProps {
  open: boolean;
  onClose: () => void;
  query: string;
  onQuery: (query: string) => void;
  items: PaletteItem[];
  label: string;
  placeholder?: string;
  // A search still on its way: said below the entries.
  busy?: boolean;
  empty?: string;
  testId?: string;
}

export function Palette(props: PaletteProps) {
  const listId = `k-palette-${createUniqueId()}`;
  const [at, setAt] = createSignal(0);
  let list!: HTMLDivElement;
  // A new list starts at its first entry.
  createEffect(on(() => props.items, () => setAt(0)));
  const grouped = createMemo(() => {
    const groups: { name: string; items: { item: PaletteItem; index: number }[] }[] = [];
    props.items.forEach((item, index) => {
      let g = groups.find((x) => x.name === item.group);
      if (!g) groups.push((g = { name: item.group, items: [] }));
      g.items.push({ item, index });
    });
    return groups;
  });
  // Entries are drawn in group order, which is the order the arrows move in.
  const order = createMemo(() => grouped().flatMap((g) => g.items.map((x) => x.index)));
  const current = () => props.items[order()[at()] ?? -1];
  const optionId = (index: number) => `${listId}-${index}`;
  const move = (by: number) => {
    const n = order().length;
    if (n === 0) return;
    setAt((a) => (a + by + n) % n);
    const el = document.getElementById(optionId(order()[at()]!));
    el?.scrollIntoView({ block: 'nearest' });
  };
  const run = (item: PaletteItem | undefined) => {
    if (!item) return;
    props.onClose();
    item.run();
  };
  return (
    <Kobalte open={props.open} onOpenChange={(o) => !o && props.onClose()} modal preventScroll={false}>
      <Kobalte.Portal>
        <Kobalte.Overlay class="k-dialog-overlay k-palette-overlay" />
        <div class="k-dialog-position k-palette-position">
          <Kobalte.Content class="k-palette" data-testid={props.testId} aria-label={props.label} onEscapeKeyDown={(e) => e.stopPropagation()}>
            <Kobalte.Title class="k-visually-hidden">{props.label}</Kobalte.Title>
            <div class="k-palette-search">
              <Search size={16} aria-hidden="true" class="k-palette-search-icon" />
              <input
                class="k-palette-input"
                role="combobox"
                aria-expanded="true"
                aria-controls={listId}
                aria-autocomplete="list"
                aria-activedescendant={current() ? optionId(order()[at()]!) : undefined}
                aria-label={props.label}
                placeholder={props.placeholder}
                value={props.query}
                spellcheck={false}
                autocomplete="off"
                data-testid={props.testId ? `${props.testId}-input` : undefined}
                onInput={(e) => props.onQuery(e.currentTarget.value)}
                onKeyDown={(e) => {
                  if (e.key === 'ArrowDown') move(1);
                  else if (e.key === 'ArrowUp') move(-1);
                  else if (e.key === 'PageDown') move(8);
                  else if (e.key === 'PageUp') move(-8);
                  else if (e.key === 'Enter') run(current());
                  else return;
                  e.preventDefault();
                }}
              />
            </div>
            <div class="k-palette-list" id={listId} role="listbox" aria-label={props.label} ref={list}>
              <For each={grouped()}>
                {(g) => (
                  <div role="group" aria-label={g.name} class="k-palette-group">
                    <div class="k-palette-heading" aria-hidden="true">
                      {g.name}
                    </div>
                    <For each={g.items}>
                      {({ item, index }) => (
                        <div
                          id={optionId(index)}
                          role="option"
                          class="k-palette-item"
                          aria-selected={order()[at()] === index}
                          data-testid={props.testId ? `${props.testId}-item` : undefined}
                          onPointerMove={() => setAt(order().indexOf(index))}
                          onClick={() => run(item)}
                        >
                          <span class="k-palette-icon">{item.lead ?? (item.icon ? <item.icon size={15} aria-hidden="true" /> : null)}</span>
                          <span class="k-palette-title">{item.title}</span>
                          <Show when={item.detail}>
                            <span class="k-palette-detail">{item.detail}</span>
                          </Show>
                          <Show when={item.shortcut}>
                            <kbd class="k-palette-kbd">{item.shortcut}</kbd>
                          </Show>
                        </div>
                      )}
                    </For>
                  </div>
                )}
              </For>
              <Show when={props.items.length === 0}>
                <p class="k-palette-empty">{props.busy ? 'Searching…' : props.empty ?? 'Nothing matches.'}</p>
              </Show>
            </div>
            <div class="k-palette-foot" aria-hidden="true">
              <span><kbd>↑</kbd><kbd>↓</kbd> to move</span>
              <span><kbd>Enter</kbd> to open</span>
              <span><kbd>Esc</kbd> to close</span>
              <Show when={props.busy && props.items.length > 0}>
                <span class="k-palette-busy">Searching requests…</span>
              </Show>
            </div>
          </Kobalte.Content>
        </div>
      </Kobalte.Portal>
    </Kobalte>
  );
}
