// Panels of one view under a row of tabs; arrows move between the tabs, and only the chosen
// panel is drawn. A tab may carry a count (the headers a request has) or a dot (it holds edits).

import { Tabs as Kobalte } from '@kobalte/core/tabs';
import { createEffect, createSignal, For, on, onCleanup, Show, type JSX } from 'solid-js';
import type { Icon } from './icon';
import './tabs.css';

export interface TabItem<V extends string> {
  value: V;
  label: string;
  icon?: Icon;
  count?: number | string | null;
  dot?: boolean;
  disabled?: boolean;
  testId?: string;
  // The panel; left out, the tabs are a row alone and the caller draws what follows.
  content?: () => JSX.Element;
}

export interface TabsProps<V extends string> {
  label: string;
  items: TabItem<V>[];
  value: V;
  onChange: (value: V) => void;
  size?: 'sm' | 'md';
  // Drawn at the row's right end (a pane's own actions).
  end?: JSX.Element;
  testId?: string;
  class?: string;
}

// A row of tabs wider than its pane scrolls sideways: the wheel scrolls it, the chosen tab is kept
// in view, and a fade at an edge says more tabs lie beyond it.
function overflowing(list: HTMLElement) {
  const update = () => {
    const max = list.scrollWidth - list.clientWidth;
    list.toggleAttribute('data-more-start', max > 1 && list.scrollLeft > 1);
    list.toggleAttribute('data-more-end', max > 1 && list.scrollLeft < max - 1);
  };
  const onWheel = (e: WheelEvent) => {
    if (list.scrollWidth <= list.clientWidth || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
    list.scrollLeft += e.deltaY;
    e.preventDefault();
  };
  const sizes = new ResizeObserver(update);
  sizes.observe(list);
  list.addEventListener('scroll', update, { passive: true });
  list.addEventListener('wheel', onWheel, { passive: false });
  update();
  onCleanup(() => {
    sizes.disconnect();
    list.removeEventListener('scroll', update);
    list.removeEventListener('wheel', onWheel);
  });
  return update;
}

export function Tabs<V extends string>(props: TabsProps<V>) {
  // The list's element arrives through its ref once drawn, which may be after this component mounts.
  const [list, setList] = createSignal<HTMLElement>();
  createEffect(() => {
    const el = list();
    if (!el) return;
    const update = overflowing(el);
    createEffect(
      on(
        () => [props.value, props.items.length] as const,
        () =>
          queueMicrotask(() => {
            // Only the row scrolls: the panes around it stay where the user left them.
            const tab = el.querySelector<HTMLElement>('.k-tab[data-selected]');
            if (tab && tab.offsetLeft < el.scrollLeft) el.scrollLeft = tab.offsetLeft;
            else if (tab && tab.offsetLeft + tab.offsetWidth > el.scrollLeft + el.clientWidth) el.scrollLeft = tab.offsetLeft + tab.offsetWidth - el.clientWidth;
            update();
          }),
      ),
    );
  });
  return (
    <Kobalte
      class={`k-tabs ${props.size === 'sm' ? 'k-tabs-sm' : ''} ${props.class ?? ''}`}
      value={props.value}
      onChange={(v) => props.onChange(v as V)}
      activationMode="automatic"
    >
      <div class="k-tabs-bar">
        <Kobalte.List ref={setList} class="k-tabs-list" aria-label={props.label} data-testid={props.testId}>
          <For each={props.items}>
            {(t) => (
              <Kobalte.Trigger value={t.value} disabled={t.disabled} class="k-tab" data-testid={t.testId}>
                {t.icon ? <t.icon size={14} aria-hidden="true" /> : null}
                <span>{t.label}</span>
                <Show when={t.count}>
                  <span class="k-tab-count">{t.count}</span>
                </Show>
                <Show when={t.dot}>
                  <span class="k-tab-dot" aria-label="edited" />
                </Show>
              </Kobalte.Trigger>
            )}
          </For>
          <Kobalte.Indicator class="k-tabs-indicator" />
        </Kobalte.List>
        <Show when={props.end}>
          <div class="k-tabs-end">{props.end}</div>
        </Show>
      </div>
      <For each={props.items.filter((t) => t.content)}>
        {(t) => (
          <Kobalte.Content value={t.value} class="k-tab-panel">
            {t.content!()}
          </Kobalte.Content>
        )}
      </For>
    </Kobalte>
  );
}
