// Panels of one view under a row of tabs; arrows move between the tabs, and only the chosen
// panel is drawn. A tab may carry a count (the headers a request has) or a dot (it holds edits).

import { createEffect, createSignal, createUniqueId, For, on, onCleanup, Show, type JSX } from 'solid-js';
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
  // Its first call comes once the row is laid out, not in the task that draws it.
  const sizes = new ResizeObserver(update);
  sizes.observe(list);
  list.addEventListener('scroll', update, { passive: true });
  list.addEventListener('wheel', onWheel, { passive: false });
  onCleanup(() => {
    sizes.disconnect();
    list.removeEventListener('scroll', update);
    list.removeEventListener('wheel', onWheel);
  });
  return update;
}

// The kit's own tab widget, as the platform's tabs behave: arrows (and Home and End) move the
// focus along the row and choose the tab they land on, the chosen tab alone is in the tab order,
// and only its panel is drawn. (A library's tabs made a collection and a measured indicator for
// every row of tabs as it was drawn: at the opening of a request's tab, the most of its work.)
export function Tabs<V extends string>(props: TabsProps<V>) {
  // The list's element arrives through its ref once drawn, which may be after this component mounts.
  const [list, setList] = createSignal<HTMLElement>();
  const base = createUniqueId();
  const idOf = (v: V, part: 'tab' | 'panel') => `${base}-${part}-${v}`;
  let indicator: HTMLDivElement | undefined;
  // The line under the chosen tab, and the chosen tab kept in the row's view, both in the next
  // frame: read in the task that draws the row, its layout was made twice.
  let placing = 0;
  let follow = false;
  const place = (el: HTMLElement, update?: () => void) => {
    cancelAnimationFrame(placing);
    placing = requestAnimationFrame(() => {
      const tab = el.querySelector<HTMLElement>('.k-tab[data-selected]');
      if (indicator) {
        indicator.style.width = tab ? `${tab.offsetWidth}px` : '0px';
        indicator.style.transform = `translateX(${tab ? tab.offsetLeft : 0}px)`;
      }
      if (!follow) return;
      follow = false;
      // Only the row scrolls: the panes around it stay where the user left them.
      if (tab && tab.offsetLeft < el.scrollLeft) el.scrollLeft = tab.offsetLeft;
      else if (tab && tab.offsetLeft + tab.offsetWidth > el.scrollLeft + el.clientWidth) el.scrollLeft = tab.offsetLeft + tab.offsetWidth - el.clientWidth;
      update?.();
    });
  };
  onCleanup(() => cancelAnimationFrame(placing));
  createEffect(() => {
    const el = list();
    if (!el) return;
    const update = overflowing(el);
    const sizes = new ResizeObserver(() => place(el));
    sizes.observe(el);
    onCleanup(() => sizes.disconnect());
    createEffect(
      on(
        () => [props.value, props.items.length] as const,
        () => {
          follow = true;
          place(el, update);
        },
      ),
    );
  });
  const onKeyDown = (e: KeyboardEvent) => {
    const tabs = [...(list()?.querySelectorAll<HTMLButtonElement>('.k-tab:not([disabled])') ?? [])];
    const at = tabs.indexOf(document.activeElement as HTMLButtonElement);
    if (at < 0) return;
    const to = e.key === 'ArrowRight' ? (at + 1) % tabs.length : e.key === 'ArrowLeft' ? (at - 1 + tabs.length) % tabs.length : e.key === 'Home' ? 0 : e.key === 'End' ? tabs.length - 1 : -1;
    if (to < 0) return;
    e.preventDefault();
    tabs[to]!.focus();
    tabs[to]!.click();
  };
  return (
    <div class={`k-tabs ${props.size === 'sm' ? 'k-tabs-sm' : ''} ${props.class ?? ''}`} data-orientation="horizontal">
      <div class="k-tabs-bar">
        <div ref={setList} role="tablist" aria-orientation="horizontal" class="k-tabs-list" aria-label={props.label} data-testid={props.testId} onKeyDown={onKeyDown}>
          <For each={props.items}>
            {(t) => {
              const chosen = () => props.value === t.value;
              return (
                <button
                  type="button"
                  role="tab"
                  id={idOf(t.value, 'tab')}
                  class="k-tab"
                  aria-selected={chosen()}
                  aria-controls={t.content && chosen() ? idOf(t.value, 'panel') : undefined}
                  tabIndex={chosen() ? 0 : -1}
                  disabled={t.disabled}
                  data-selected={chosen() ? '' : undefined}
                  data-disabled={t.disabled ? '' : undefined}
                  data-testid={t.testId}
                  onClick={() => !chosen() && props.onChange(t.value)}
                >
                  {t.icon ? <t.icon size={14} aria-hidden="true" /> : null}
                  <span>{t.label}</span>
                  <Show when={t.count}>
                    <span class="k-tab-count">{t.count}</span>
                  </Show>
                  <Show when={t.dot}>
                    <span class="k-tab-dot" aria-label="edited" />
                  </Show>
                </button>
              );
            }}
          </For>
          <div ref={indicator} class="k-tabs-indicator" />
        </div>
        <Show when={props.end}>
          <div class="k-tabs-end">{props.end}</div>
        </Show>
      </div>
      <For each={props.items.filter((t) => t.content)}>
        {(t) => (
          <Show when={props.value === t.value}>
            <div role="tabpanel" id={idOf(t.value, 'panel')} aria-labelledby={idOf(t.value, 'tab')} tabIndex={0} class="k-tab-panel">
              {t.content!()}
            </div>
          </Show>
        )}
      </For>
    </div>
  );
}
