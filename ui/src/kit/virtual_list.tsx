// A list of any length with only the rows in view in the document. New items appended at the end
// are drawn in place; with `follow`, a list scrolled to its end stays at the end as items arrive.
//
// A following list with a `key` is a log: it grows at its end and drops from its start, so every
// index shifts with each new item. Its rows keep their elements by key and only move, so a burst
// draws the new rows alone instead of every row in view; the index such a row is given is the
// one it had when it was drawn.

import { createVirtualizer, type Virtualizer, type VirtualItem } from '@tanstack/solid-virtual';
import { createEffect, createMemo, createSignal, For, on, onCleanup, onMount, untrack, type JSX } from 'solid-js';
import { afterFrame } from './after_frame';
import './virtual_list.css';

// The most rows made in one task. When more come at once (the first rows, a collection read
// anew, a folder of many opened), the rest are made a frame later, each in place of the row
// drawn there before until then: forty-odd rows of a tree made and laid out in one task held the
// page's thread past 50 ms.
const ROWS_PER_TASK = 12;

export interface VirtualListProps<T> {
  items: readonly T[];
  // The height a row is drawn at (rows may be measured when `measure` is on).
  rowHeight: number;
  row: (item: T, index: number) => JSX.Element;
  key?: (item: T, index: number) => string | number;
  measure?: boolean;
  follow?: boolean;
  overscan?: number;
  label?: string;
  role?: 'list' | 'tree' | 'listbox' | 'log' | 'grid';
  empty?: JSX.Element;
  class?: string;
  testId?: string;
  // Handed the scroller, so a caller can bring an index into view.
  ref?: (api: VirtualListApi) => void;
}

export interface VirtualListApi {
  scrollToIndex(index: number, align?: 'start' | 'center' | 'end' | 'auto'): void;
  element(): HTMLElement;
}

// The scroller's size, first from its observer's own first report (made once the frame is laid
// out) and not read as the list is made: a read then laid out the whole page in the middle of the
// task drawing it. Until that report the list takes the window's height, so its first rows are
// drawn at once all the same.
function observeSize(instance: Virtualizer<HTMLDivElement, Element>, cb: (rect: { width: number; height: number }) => void) {
  const element = instance.scrollElement;
  if (!element) return;
  const read = () => cb({ width: element.clientWidth, height: element.clientHeight });
  if (typeof ResizeObserver === 'undefined') {
    read();
    return () => undefined;
  }
  const observer = new ResizeObserver(read);
  observer.observe(element);
  return () => observer.disconnect();
}

export function VirtualList<T>(props: VirtualListProps<T>) {
  let scroller!: HTMLDivElement;
  // The scroller is handed to the virtualizer once the frame holding it is laid out: taking it
  // on, the virtualizer scrolls it to its offset and reads its height, and done as the list is
  // made, that laid the whole page out in the middle of the task drawing it. Until then the rows
  // are placed from the top and the window's height, as they would be; a scroll asked for
  // meanwhile is made once the scroller is handed over.
  let attached = false;
  let pending: { index: number; align: 'start' | 'center' | 'end' | 'auto' } | null = null;
  const virtual = createVirtualizer({
    get count() {
      return props.items.length;
    },
    getScrollElement: () => (attached ? scroller : null),
    observeElementRect: observeSize,
    initialRect: { width: 0, height: globalThis.innerHeight || 800 },
    estimateSize: () => props.rowHeight,
    overscan: props.overscan ?? 8,
    getItemKey: (i) => (props.key ? props.key(props.items[i]!, i) : i),
  });
  const scrollTo = (index: number, align: 'start' | 'center' | 'end' | 'auto') => {
    if (attached) virtual.scrollToIndex(index, { align });
    else pending = { index, align };
  };
  const attach = () => {
    if (attached) return;
    attached = true;
    virtual._willUpdate();
    const asked = pending;
    pending = null;
    if (asked && asked.index < props.items.length) virtual.scrollToIndex(asked.index, { align: asked.align });
  };
  onMount(() => {
    if (typeof ResizeObserver === 'undefined') return attach();
    // Its first report comes once the scroller is laid out.
    const laidOut = new ResizeObserver(() => {
      laidOut.disconnect();
      attach();
    });
    laidOut.observe(scroller);
    onCleanup(() => laidOut.disconnect());
  });
  // At the end when the last item came, so the next one is followed too.
  let atEnd = true;
  const onScroll = () => {
    atEnd = scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - props.rowHeight;
  };
  createEffect(
    on(
      () => props.items.length,
      (n) => {
        if (props.follow && atEnd && n > 0) queueMicrotask(() => scrollTo(n - 1, 'end'));
      },
    ),
  );
  // Decided once: a list does not turn into a log while it is drawn.
  const keyed = untrack(() => !!props.follow && !!props.key);
  const placed = createMemo(() => {
    const byKey = new Map<string | number, VirtualItem>();
    for (const v of virtual.getVirtualItems()) byKey.set(v.key as string | number, v);
    return byKey;
  });
  const shownKeys = createMemo(() => [...placed().keys()]);
  // The rows drawn, at most ROWS_PER_TASK of them new in a task.
  const [more, setMore] = createSignal(0);
  let asked = false;
  let drawnRows = new Set<VirtualItem>();
  const shown = createMemo(() => {
    more();
    const before = drawnRows;
    const at = new Map<number, VirtualItem>();
    for (const v of before) at.set(v.index, v);
    const out: VirtualItem[] = [];
    let made = 0;
    let held = false;
    for (const v of virtual.getVirtualItems()) {
      if (before.has(v) || made < ROWS_PER_TASK) {
        if (!before.has(v)) made++;
        out.push(v);
        continue;
      }
      held = true;
      const old = at.get(v.index);
      if (old) out.push(old);
    }
    drawnRows = new Set(out);
    if (held && !asked) {
      asked = true;
      afterFrame(() => {
        asked = false;
        setMore((n) => n + 1);
      });
    }
    return out;
  });
  // A row already wholly in view stays where it is: asking the scroller to move reads the page's
  // layout at once, which after a click that drew a new tab cost as much as the tab itself.
  const inView = (index: number) => {
    const row = virtual.measurementsCache[index];
    const top = virtual.scrollOffset;
    const height = virtual.scrollRect?.height;
    return row !== undefined && top !== null && height !== undefined && height > 0 && row.start >= top && row.end <= top + height;
  };
  props.ref?.({
    scrollToIndex: (index, align = 'auto') => {
      if (align === 'auto' && inView(index)) return;
      scrollTo(index, align);
    },
    element: () => scroller,
  });
  return (
    <div ref={scroller} class={`k-vlist ${props.class ?? ''}`} onScroll={onScroll} data-testid={props.testId} role={props.role === 'grid' ? 'grid' : undefined}>
      <div
        class="k-vlist-space"
        style={{ height: `${virtual.getTotalSize()}px` }}
        role={props.role && props.role !== 'grid' ? props.role : undefined}
        aria-label={props.label}
      >
        {keyed ? (
          <For each={shownKeys()}>
            {(k) => {
              const at = () => placed().get(k);
              const item = createMemo(() => {
                const v = at();
                return v === undefined ? undefined : props.items[v.index];
              });
              return (
                <div
                  class="k-vlist-row"
                  data-index={at()?.index}
                  ref={(el) => props.measure && queueMicrotask(() => virtual.measureElement(el))}
                  style={{ transform: `translateY(${at()?.start ?? 0}px)`, height: props.measure ? undefined : `${at()?.size ?? props.rowHeight}px` }}
                >
                  {(() => {
                    const it = item();
                    return it === undefined ? null : untrack(() => props.row(it, at()!.index));
                  })()}
                </div>
              );
            }}
          </For>
        ) : (
          <For each={shown()}>
            {(v) => {
              // A row is drawn again only when another item comes to its place: handed a new list
              // of the same items (the tree once a collection's document has come), every row in
              // view was drawn again, which with a garbage collection held the page's thread past
              // 50 ms.
              const item = createMemo(() => props.items[v.index]);
              return (
                <div
                  class="k-vlist-row"
                  data-index={v.index}
                  ref={(el) => props.measure && queueMicrotask(() => virtual.measureElement(el))}
                  style={{ transform: `translateY(${v.start}px)`, height: props.measure ? undefined : `${v.size}px` }}
                >
                  {(() => {
                    const it = item();
                    return it === undefined ? null : untrack(() => props.row(it, v.index));
                  })()}
                </div>
              );
            }}
          </For>
        )}
      </div>
      {props.items.length === 0 ? props.empty : null}
    </div>
  );
}
