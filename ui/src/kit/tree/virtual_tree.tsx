// A tree drawn as a flat list of equal-height rows, of which only those in view (and a few
// around them) are in the document: tens of thousands of rows cost what forty do. The tree takes
// the focus as a whole and moves a highlighted row with the keyboard (arrows, Home, End, typing
// the start of a row's label), as a tree of the system's own does.

import { createVirtualizer } from '@tanstack/solid-virtual';
import { createEffect, createMemo, For, on, Show, type JSX } from 'solid-js';

export interface TreeRows<R> {
  // Read inside the component's effects: bump it whenever the rows change.
  version: () => number;
  count: () => number;
  row: (index: number) => R;
  key: (row: R) => string;
  label: (row: R) => string;
  // Whether the row opens and closes, and whether it is open.
  branch: (row: R) => boolean;
  open: (row: R) => boolean;
  toggle: (row: R, open: boolean) => void;
  // The index of the row's parent, or -1 at the top.
  parentIndex: (index: number) => number;
  // Enter on the row: open its request, say.
  activate: (row: R) => void;
}

export interface VirtualTreeProps<R> {
  rows: TreeRows<R>;
  rowHeight: number;
  label: string;
  testId?: string;
  // The highlighted row, kept by the caller so it can draw that row's actions.
  focused: () => number;
  setFocused: (index: number) => void;
  // Set to an index to bring that row into view (the selected request, say).
  reveal?: () => number | null;
  children: (row: R, index: () => number) => JSX.Element;
}

const TYPE_AHEAD_MS = 700;

export function VirtualTree<R>(props: VirtualTreeProps<R>) {
  let scroller!: HTMLDivElement;
  const virtualizer = createVirtualizer({
    get count() {
      props.rows.version();
      return props.rows.count();
    },
    getScrollElement: () => scroller,
    estimateSize: () => props.rowHeight,
    overscan: 8,
    getItemKey: (i) => props.rows.key(props.rows.row(i)),
  });

  createEffect(
    on(
      () => props.reveal?.() ?? null,
      (index) => {
        if (index !== null && index >= 0) virtualizer.scrollToIndex(index, { align: 'auto' });
      },
    ),
  );

  const move = (index: number) => {
    const n = props.rows.count();
    if (n === 0) return;
    const at = Math.max(0, Math.min(n - 1, index));
    props.setFocused(at);
    virtualizer.scrollToIndex(at, { align: 'auto' });
  };

  let typed = '';
  let typedAt = 0;
  const typeAhead = (ch: string) => {
    const now = performance.now();
    typed = now - typedAt > TYPE_AHEAD_MS ? ch : typed + ch;
    typedAt = now;
    const n = props.rows.count();
    const start = Math.max(0, props.focused());
    const wanted = typed.toLowerCase();
    // A repeated first letter steps through the rows that start with it.
    const stepping = typed.length > 1 && [...typed].every((c) => c === typed[0]);
    const prefix = stepping ? wanted[0]! : wanted;
    for (let k = stepping || typed.length === 1 ? 1 : 0; k <= n; k++) {
      const i = (start + k) % n;
      if (props.rows.label(props.rows.row(i)).toLowerCase().startsWith(prefix)) return move(i);
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.target !== scroller) return;
    const i = props.focused();
    const r = i >= 0 && i < props.rows.count() ? props.rows.row(i) : null;
    switch (e.key) {
      case 'ArrowDown':
        move(i + 1);
        break;
      case 'ArrowUp':
        move(i - 1);
        break;
      case 'Home':
        move(0);
        break;
      case 'End':
        move(props.rows.count() - 1);
        break;
      case 'PageDown':
        move(i + Math.max(1, Math.floor(scroller.clientHeight / props.rowHeight) - 1));
        break;
      case 'PageUp':
        move(i - Math.max(1, Math.floor(scroller.clientHeight / props.rowHeight) - 1));
        break;
      case 'ArrowRight':
        if (!r) return;
        if (props.rows.branch(r) && !props.rows.open(r)) props.rows.toggle(r, true);
        else if (props.rows.branch(r)) move(i + 1);
        break;
      case 'ArrowLeft':
        if (!r) return;
        if (props.rows.branch(r) && props.rows.open(r)) props.rows.toggle(r, false);
        else move(props.rows.parentIndex(i));
        break;
      case 'Enter':
      case ' ':
        if (!r) return;
        if (props.rows.branch(r)) props.rows.toggle(r, !props.rows.open(r));
        else props.rows.activate(r);
        break;
      default:
        if (e.key.length !== 1 || e.ctrlKey || e.metaKey || e.altKey) return;
        typeAhead(e.key);
    }
    e.preventDefault();
    e.stopPropagation();
  };

  const activeId = () => {
    props.rows.version();
    const i = props.focused();
    return i >= 0 && i < props.rows.count() ? `tree-row-${props.rows.key(props.rows.row(i))}` : undefined;
  };

  return (
    <div
      ref={scroller}
      class="virtual-tree"
      role="tree"
      aria-label={props.label}
      aria-activedescendant={activeId()}
      tabindex="0"
      onKeyDown={onKeyDown}
      onFocus={(e) => {
        if (e.target === scroller && props.focused() < 0) move(0);
      }}
      data-testid={props.testId}
    >
      <div class="virtual-tree-space" style={{ height: `${virtualizer.getTotalSize()}px` }}>
        <For each={virtualizer.getVirtualItems()}>
          {(item) => {
            const index = () => item.index;
            // A row read again (its collection answered anew) keeps its key but is a new value.
            const current = createMemo(() => (props.rows.version(), props.rows.row(item.index)));
            return (
              <div
                class="virtual-tree-slot"
                style={{ transform: `translateY(${item.start}px)`, height: `${props.rowHeight}px` }}
                onMouseDown={() => props.setFocused(index())}
              >
                <Show when={current()} keyed>
                  {(row) => props.children(row, index)}
                </Show>
              </div>
            );
          }}
        </For>
      </div>
    </div>
  );
}
