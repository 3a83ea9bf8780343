// Rows under a header that stays in view. Column widths are fixed by the columns, so a long value
// never pushes the table off the screen: it is cut with an ellipsis and shown whole on hover.

import { For, Show, type JSX } from 'solid-js';
import './table.css';

export interface Column<R> {
  key: string;
  header: string;
  // A CSS width ("120px", "30%"); columns without one share the rest.
  width?: string;
  align?: 'start' | 'end' | 'center';
  // The cell's text, also its hover text when cut.
  text?: (row: R) => string;
  // A drawn cell (a badge, a button); `text` still gives its hover text.
  cell?: (row: R, index: number) => JSX.Element;
  // Values that wrap instead of being cut (a message).
  wrap?: boolean;
  mono?: boolean;
}

export interface TableProps<R> {
  label: string;
  columns: Column<R>[];
  rows: R[];
  rowKey?: (row: R, index: number) => string;
  empty?: JSX.Element;
  onRowClick?: (row: R, index: number) => void;
  selected?: (row: R) => boolean;
  // A tone per row ("bad" marks a failure).
  rowTone?: (row: R) => 'bad' | 'good' | 'muted' | undefined;
  rowTestId?: string;
  testId?: string;
  class?: string;
  dense?: boolean;
}

export function Table<R>(props: TableProps<R>) {
  return (
    <div class={`k-table-wrap ${props.class ?? ''}`} data-testid={props.testId}>
      <table class="k-table" classList={{ 'k-table-dense': !!props.dense, 'k-table-clickable': !!props.onRowClick }} aria-label={props.label}>
        <colgroup>
          <For each={props.columns}>{(c) => <col style={c.width ? { width: c.width } : undefined} />}</For>
        </colgroup>
        <thead>
          <tr>
            <For each={props.columns}>
              {(c) => (
                <th scope="col" class={`k-align-${c.align ?? 'start'}`} title={c.header}>
                  {c.header}
                </th>
              )}
            </For>
          </tr>
        </thead>
        <tbody>
          <For each={props.rows}>
            {(row, i) => (
              <tr
                classList={{ 'k-row-selected': !!props.selected?.(row), [`k-row-${props.rowTone?.(row)}`]: !!props.rowTone?.(row) }}
                aria-selected={props.selected ? !!props.selected(row) : undefined}
                tabIndex={props.onRowClick ? 0 : undefined}
                data-testid={props.rowTestId}
                data-key={props.rowKey?.(row, i())}
                onClick={() => props.onRowClick?.(row, i())}
                onKeyDown={(e) => {
                  if (props.onRowClick && (e.key === 'Enter' || e.key === ' ') && e.target === e.currentTarget) {
                    e.preventDefault();
                    props.onRowClick(row, i());
                  }
                }}
              >
                <For each={props.columns}>
                  {(c) => (
                    <td class={`k-align-${c.align ?? 'start'}`} classList={{ 'k-cell-wrap': !!c.wrap, 'k-cell-mono': !!c.mono }} title={c.text?.(row)}>
                      {c.cell ? c.cell(row, i()) : c.text?.(row)}
                    </td>
                  )}
                </For>
              </tr>
            )}
          </For>
        </tbody>
      </table>
      <Show when={props.rows.length === 0 && props.empty}>
        <div class="k-table-empty">{props.empty}</div>
      </Show>
    </div>
  );
}
