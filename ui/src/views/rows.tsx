import { Index, Show } from 'solid-js';
import type { Row } from '../model/request';
import { CloseIcon, ICON, IconButton } from './icons';
import type { Scope } from '../model/variables';
import { VarInput } from './variables';

export function focusLastName(table: HTMLElement): void {
  const names = table.querySelectorAll<HTMLInputElement>('input.name');
  names[names.length - 1]?.focus();
}

// A table of name and value rows, each switched on or off, with a button to add one. Rows are
// kept by position, so typing never replaces the field being typed in.
export function RowsEditor<R extends Row>(props: {
  rows: R[];
  onChange: (rows: R[]) => void;
  blank: () => R;
  testId: string;
  extra?: (row: () => R, set: (r: R) => void) => unknown;
  // With the request's variables, names and values mark their references and complete names.
  scope?: () => Scope;
}) {
  const set = (i: number, row: R) => props.onChange(props.rows.map((r, j) => (j === i ? row : r)));
  let table!: HTMLTableElement;
  // A new row takes the focus, so what is typed next is its name.
  const add = () => {
    props.onChange([...props.rows, props.blank()]);
    queueMicrotask(() => focusLastName(table));
  };
  return (
    <table class="rows" data-testid={props.testId} ref={table}>
      <tbody>
        <Index each={props.rows}>
          {(row, i) => (
            <tr classList={{ off: !row().enabled }} data-testid={`${props.testId}-row`}>
              <td>
                <input type="checkbox" checked={row().enabled} onChange={(e) => set(i, { ...row(), enabled: e.currentTarget.checked })} />
              </td>
              <td>
                <Show
                  when={props.scope}
                  fallback={<input class="name" value={row().name} placeholder="Name" onInput={(e) => set(i, { ...row(), name: e.currentTarget.value })} />}
                >
                  {(scope) => <VarInput class="name" value={row().name} placeholder="Name" scope={scope()} onValue={(name) => set(i, { ...row(), name })} />}
                </Show>
              </td>
              <td>
                <Show
                  when={props.scope}
                  fallback={<input class="value" value={row().value} placeholder="Value" onInput={(e) => set(i, { ...row(), value: e.currentTarget.value })} />}
                >
                  {(scope) => <VarInput class="value" value={row().value} placeholder="Value" scope={scope()} onValue={(value) => set(i, { ...row(), value })} />}
                </Show>
              </td>
              <td>{props.extra?.(row, (r) => set(i, r)) as never}</td>
              <td>
                <IconButton title="Remove" onClick={() => props.onChange(props.rows.filter((_, j) => j !== i))}>
                  <CloseIcon size={ICON} />
                </IconButton>
              </td>
            </tr>
          )}
        </Index>
        <tr>
          <td colSpan={5}>
            <button onClick={add} data-testid={`${props.testId}-add`}>
              Add
            </button>
          </td>
        </tr>
      </tbody>
    </table>
  );
}
