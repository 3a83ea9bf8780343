import { createRoot, createSignal, onCleanup, type JSX } from 'solid-js';
import { KeyValueEditor, type KeyValueRow } from '../../kit';
import type { Row } from '../../model/request';
import type { Scope } from '../../model/variables';
import { VarInput } from './variables';

export function focusLastName(table: HTMLElement): void {
  const names = table.querySelectorAll<HTMLInputElement>('input.name');
  names[names.length - 1]?.focus();
}

interface ValueFieldArgs {
  value: string;
  onInput: (v: string) => void;
  label: string;
  placeholder: string;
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
  // The editor asks for a row's value field again whenever the row changes. A new field for every
  // keystroke would lose the caret and the completion being typed, so each row's place keeps one
  // field, fed the latest value.
  const fields = new Map<string, { update: (a: ValueFieldArgs) => void; element: JSX.Element; dispose: () => void }>();
  onCleanup(() => fields.forEach((f) => f.dispose()));
  const valueField = (a: ValueFieldArgs): JSX.Element => {
    let field = fields.get(a.label);
    if (!field) {
      field = createRoot((dispose) => {
        const [args, setArgs] = createSignal(a);
        const element = props.scope ? (
          <VarInput class="value" size="sm" label={args().label} value={args().value} placeholder={args().placeholder} scope={props.scope} onValue={(v) => args().onInput(v)} />
        ) : (
          <input class="k-input k-input-sm value" aria-label={args().label} value={args().value} placeholder={args().placeholder} onInput={(e) => args().onInput(e.currentTarget.value)} />
        );
        return { update: (next: ValueFieldArgs) => setArgs(() => next), element, dispose };
      });
      fields.set(a.label, field);
    } else field.update(a);
    return field.element;
  };
  return (
    <KeyValueEditor
      label={props.label}
      rows={props.rows}
      onChange={keep}
      namePlaceholder={props.namePlaceholder}
      valuePlaceholder={props.valuePlaceholder}
      valueField={valueField}
      testId={props.testId}
    />
  );
}
