import { KeyValueEditor, type KeyValueRow } from '../kit';
import type { Row } from '../model/request';
import type { Scope } from '../model/variables';
import { VarInput } from './variables';

export function focusLastName(table: HTMLElement): void {
  const names = table.querySelectorAll<HTMLInputElement>('input.name');
  names[names.length - 1]?.focus();
}

// A request's name and value rows (query, headers, form fields) in the kit's key-value editor,
// their values marking `{{variable}}` references and completing names in scope. A row's own
// members beyond name and value (a query row without "=") ride along; a new row takes them from
// `blank`.
export function RowsEditor<R extends Row>(props: {
  label: string;
  rows: R[];
  onChange: (rows: R[]) => void;
  blank: () => R;
  testId: string;
  scope?: () => Scope;
  namePlaceholder?: string;
  valuePlaceholder?: string;
}) {
  const keep = (rows: KeyValueRow[]) => props.onChange(rows.map((r) => ({ ...props.blank(), ...r }) as R));
  const value = (p: { value: string; onInput: (v: string) => void; label: string; placeholder: string }) =>
    props.scope ? (
      <VarInput class="value" size="sm" label={p.label} value={p.value} placeholder={p.placeholder} scope={props.scope} onValue={p.onInput} />
    ) : (
      <input class="k-input k-input-sm value" aria-label={p.label} value={p.value} placeholder={p.placeholder} onInput={(e) => p.onInput(e.currentTarget.value)} />
    );
  return (
    <KeyValueEditor
      label={props.label}
      rows={props.rows}
      onChange={keep}
      namePlaceholder={props.namePlaceholder}
      valuePlaceholder={props.valuePlaceholder}
      valueField={value}
      testId={props.testId}
    />
  );
}
