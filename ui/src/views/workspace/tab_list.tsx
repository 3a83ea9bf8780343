// Every open tab in one list, opened from the strip's end: a filter at its top narrows it as the
// user types, and the list scrolls within the window however many tabs are open.

import { Popover as Kobalte } from '@kobalte/core/popover';
import ChevronDown from 'lucide-solid/icons/chevron-down';
import Check from 'lucide-solid/icons/check';
import { createMemo, createSignal, For, Show } from 'solid-js';
import { layerFor } from '../../kit/layer';
import { ranked } from '../../frame/match';
import './tab_list.css';

export interface TabListEntry {
  id: string;
  title: string;
  detail?: string;
  on: boolean;
  open: () => void;
}

export function TabList(props: { entries: TabListEntry[] }) {
  // The list's popover is made the first time it opens: the strip appears with the first tab
  // opened, and the popover's positioning machinery was a good part of that click's work.
  const [made, setMade] = createSignal(false);
  const [open, setOpen] = createSignal(false);
  const [query, setQuery] = createSignal('');
  let anchor: HTMLElement | undefined;
  let list: HTMLUListElement | undefined;
  const shown = createMemo(() => (query().trim() === '' ? props.entries : ranked(query(), props.entries, (e) => [e.title, e.detail ?? ''])));
  const choose = (e: TabListEntry | undefined) => {
    if (!e) return;
    setOpen(false);
    e.open();
  };
  const focusAt = (i: number) => list?.querySelectorAll<HTMLButtonElement>('button')[i]?.focus();
  const onListKey = (e: KeyboardEvent) => {
    const buttons = [...(list?.querySelectorAll<HTMLButtonElement>('button') ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === 'ArrowDown') focusAt(Math.min(buttons.length - 1, at + 1));
    else if (e.key === 'ArrowUp') at <= 0 ? list?.parentElement?.querySelector<HTMLInputElement>('input')?.focus() : focusAt(at - 1);
    else return;
    e.preventDefault();
  };
  const trigger = { class: 'k-icon-button k-icon-button-sm k-icon-button-quiet', 'aria-label': 'Open tabs', title: 'Open tabs', 'data-testid': 'tab-list' };
  return (
    <Show
      when={made()}
      fallback={
        <button
          type="button"
          {...trigger}
          aria-haspopup="dialog"
          aria-expanded="false"
          onClick={() => {
            setQuery('');
            setOpen(true);
            setMade(true);
          }}
        >
          <ChevronDown size={14} aria-hidden="true" />
        </button>
      }
    >
      <Kobalte
        modal={false}
        placement="bottom-end"
        gutter={4}
        open={open()}
        onOpenChange={(o) => {
          setOpen(o);
          if (o) setQuery('');
        }}
      >
        <Kobalte.Trigger ref={anchor} {...trigger}>
          <ChevronDown size={14} aria-hidden="true" />
        </Kobalte.Trigger>
        <Kobalte.Portal mount={layerFor(anchor)}>
          <Kobalte.Content class="k-popover v-tab-list" data-testid="tab-list-card" onKeyDown={onListKey}>
            <Kobalte.Title class="k-visually-hidden">Open tabs</Kobalte.Title>
            <input
              class="k-input k-input-sm v-tab-list-filter"
              type="search"
              placeholder={`Filter ${props.entries.length} open tabs`}
              aria-label="Filter the open tabs"
              value={query()}
              autofocus
              spellcheck={false}
              autocomplete="off"
              onInput={(e) => setQuery(e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') choose(shown()[0]);
                else if (e.key === 'ArrowDown') focusAt(0);
                else return;
                e.preventDefault();
                e.stopPropagation();
              }}
              data-testid="tab-list-filter"
            />
            <ul class="v-tab-list-entries" ref={list} aria-label="Open tabs">
              <For each={shown()}>
                {(e) => (
                  <li>
                    <button type="button" class="v-tab-list-entry" classList={{ on: e.on }} aria-current={e.on ? 'true' : undefined} onClick={() => choose(e)} title={e.detail} data-testid="tab-list-entry">
                      <span class="v-tab-list-check">{e.on ? <Check size={14} aria-hidden="true" /> : null}</span>
                      <span class="v-tab-list-title">{e.title}</span>
                    </button>
                  </li>
                )}
              </For>
            </ul>
            <Show when={shown().length === 0}>
              <p class="v-tab-list-empty">No open tab matches.</p>
            </Show>
          </Kobalte.Content>
        </Kobalte.Portal>
      </Kobalte>
    </Show>
  );
}
