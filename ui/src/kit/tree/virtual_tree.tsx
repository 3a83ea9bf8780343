// A tree drawn as a flat list of equal-height rows over the kit's VirtualList: only those in view
// (and a few around them) are in the document, so tens of thousands of rows cost what forty do.
// The tree takes the focus as a whole and moves a highlighted row with the keyboard (arrows,
// Home, End, Page keys, typing the start of a row's label), as a tree of the system's own does.

import { createEffect, on, type JSX } from 'solid-js';
import { VirtualList, type VirtualListApi } from '../virtual_list';

export interface TreeRows<R extends object> {
  // The rows in order; read inside the component's effects.
  items: () => readonly R[];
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
  // F2 (rename) or Delete on the row; false when the row has no such action.
  command?: (row: R, key: 'F2' | 'Delete') => boolean;
}

export interface VirtualTreeProps<R extends object> {
  rows: TreeRows<R>;
  rowHeight: number;
  label: string;
  testId?: string;
  // The highlighted row, kept by the caller so it can draw that row's actions.
  focused: () => number;
  setFocused: (index: number) => void;
  // Set to an index to bring that row into view (the selected request, say).
  reveal?: () => number | null;
  children: (row: R, index: number) => JSX.Element;
}

const TYPE_AHEAD_MS = 700;

// A row read again (its collection answered anew) keeps its id but is a new value: keyed by
// the value, the list draws it again. The number is kept on the row under a symbol of its own
// (out of sight of JSON and of the row's keys): a weak map of tens of thousands of new rows took
// a long task by itself.
const IDENTITY = Symbol('row identity');
let nextId = 0;
const identity = (row: object) => {
  const held = row as { [IDENTITY]?: number };
  return (held[IDENTITY] ??= ++nextId);
};

export function VirtualTree<R extends object>(props: VirtualTreeProps<R>) {
  let box!: HTMLDivElement;
  let list: VirtualListApi | undefined;
  const count = () => props.rows.items().length;
  const rowAt = (i: number) => props.rows.items()[i]!;
  const pageRows = () => Math.max(1, Math.floor((list?.element().clientHeight ?? props.rowHeight) / props.rowHeight) - 1);

  createEffect(
    on(
      () => props.reveal?.() ?? null,
      (index) => {
        if (index !== null && index >= 0) list?.scrollToIndex(index, 'auto');
      },
    ),
  );

  const move = (index: number) => {
    const n = count();
    if (n === 0) return;
    const at = Math.max(0, Math.min(n - 1, index));
    props.setFocused(at);
    list?.scrollToIndex(at, 'auto');
  };

  let typed = '';
  let typedAt = 0;
  const typeAhead = (ch: string) => {
    const now = performance.now();
    typed = now - typedAt > TYPE_AHEAD_MS ? ch : typed + ch;
    typedAt = now;
    const n = count();
    const start = Math.max(0, props.focused());
    const wanted = typed.toLowerCase();
    // A repeated first letter steps through the rows that start with it.
    const stepping = typed.length > 1 && [...typed].every((c) => c === typed[0]);
    const prefix = stepping ? wanted[0]! : wanted;
    for (let k = stepping || typed.length === 1 ? 1 : 0; k <= n; k++) {
      const i = (start + k) % n;
      if (props.rows.label(rowAt(i)).toLowerCase().startsWith(prefix)) return move(i);
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.target !== box) return;
    const i = props.focused();
    const r = i >= 0 && i < count() ? rowAt(i) : null;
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
        move(count() - 1);
        break;
      case 'PageDown':
        move(i + pageRows());
        break;
      case 'PageUp':
        move(i - pageRows());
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
      case 'F2':
      case 'Delete':
        if (!r || !props.rows.command?.(r, e.key)) return;
        break;
      default:
        if (e.key.length !== 1 || e.ctrlKey || e.metaKey || e.altKey) return;
        typeAhead(e.key);
    }
    e.preventDefault();
    e.stopPropagation();
  };

  const activeId = () => {
    const i = props.focused();
    return i >= 0 && i < count() ? `tree-row-${props.rows.key(rowAt(i))}` : undefined;
  };

  return (
    <div
      ref={box}
      class="virtual-tree"
      role="tree"
      aria-label={props.label}
      aria-activedescendant={activeId()}
      tabindex="0"
      onKeyDown={onKeyDown}
      onFocus={(e) => {
        if (e.target === box && props.focused() < 0) move(0);
      }}
      data-testid={props.testId}
    >
      <VirtualList
        items={props.rows.items()}
        rowHeight={props.rowHeight}
        key={(row) => identity(row)}
        ref={(api) => (list = api)}
        row={(row, index) => (
          <div class="virtual-tree-slot" onMouseDown={() => props.setFocused(index)}>
            {props.children(row, index)}
          </div>
        )}
      />
    </div>
  );
}
