// Rows of name and value (headers, parameters, form fields, variables): each can be turned off
// without losing it, carry a description, be dragged (or moved with the arrow keys on its handle)
// to another place, and the whole list can be edited as text at once. A blank last row is always
// there to type a new one into.

import GripVertical from 'lucide-solid/icons/grip-vertical';
import Trash from 'lucide-solid/icons/trash';
import { createSignal, Index, Show, type JSX } from 'solid-js';
import { Button } from './button';
import { IconButton } from './icon_button';
import { rowsToText, textToRows, type KeyValueRow } from './kv_text';
import './field.css';
import './checkbox.css';
import './key_value_editor.css';

export type { KeyValueRow } from './kv_text';

export interface KeyValueEditorProps {
  // What the rows are ("Headers"): names the table and each field in it.
  label: string;
  rows: KeyValueRow[];
  onChange: (rows: KeyValueRow[]) => void;
  namePlaceholder?: string;
  valuePlaceholder?: string;
  descriptions?: boolean;
  // A value field of the caller's own (one that marks {{variables}}); else a plain input.
  valueField?: (p: { value: string; onInput: (v: string) => void; label: string; placeholder: string }) => JSX.Element;
  testId?: string;
  class?: string;
}

const blank = (): KeyValueRow => ({ enabled: true, name: '', value: '' });

export function moveRow<T>(rows: readonly T[], from: number, to: number): T[] {
  const out = [...rows];
  if (from < 0 || from >= out.length) return out;
  const [r] = out.splice(from, 1);
  out.splice(Math.max(0, Math.min(out.length, to)), 0, r!);
  return out;
}

export function KeyValueEditor(props: KeyValueEditorProps) {
  const [bulk, setBulk] = createSignal(false);
  const [text, setText] = createSignal('');
  const [dragFrom, setDragFrom] = createSignal<number | null>(null);
  const [dropAt, setDropAt] = createSignal<number | null>(null);
  // The rows with the blank one to type into at the end.
  const shown = () => [...props.rows, blank()];
  const singular = () => props.label.replace(/s$/, '').toLowerCase();
  const set = (i: number, change: Partial<KeyValueRow>) => {
    const rows = [...props.rows];
    if (i >= rows.length) rows.push({ ...blank(), ...change });
    else rows[i] = { ...rows[i]!, ...change };
    props.onChange(rows);
  };
  const remove = (i: number) => props.onChange(props.rows.filter((_, j) => j !== i));
  const move = (from: number, to: number) => props.onChange(moveRow(props.rows, from, to));
  const openBulk = () => {
    setText(rowsToText(props.rows));
    setBulk(true);
  };
  const closeBulk = () => {
    props.onChange(textToRows(text(), props.rows));
    setBulk(false);
  };
  return (
    <div class={`k-kv ${props.class ?? ''}`} data-testid={props.testId}>
      <div class="k-kv-head">
        <span class="k-kv-title">{props.label}</span>
        <Button variant="quiet" size="sm" onClick={() => (bulk() ? closeBulk() : openBulk())} testId={props.testId ? `${props.testId}-bulk` : undefined}>
          {bulk() ? 'Edit as rows' : 'Edit as text'}
        </Button>
      </div>
      <Show
        when={!bulk()}
        fallback={
          <textarea
            class="k-input k-input-mono k-kv-text"
            aria-label={`${props.label} as text`}
            aria-description="One name: value a line; a line starting with // is turned off."
            spellcheck={false}
            rows={Math.max(4, props.rows.length + 1)}
            value={text()}
            onInput={(e) => setText(e.currentTarget.value)}
            data-testid={props.testId ? `${props.testId}-text` : undefined}
          />
        }
      >
        <div class="k-kv-rows" role="table" aria-label={props.label} classList={{ 'k-kv-described': !!props.descriptions }}>
          <Index each={shown()}>
            {(row, i) => {
              const last = () => i === props.rows.length;
              return (
                <div
                  class="k-kv-row"
                  role="row"
                  classList={{ 'k-kv-off': !row().enabled && !last(), 'k-kv-drop': dropAt() === i && dragFrom() !== i }}
                  onDragOver={(e) => {
                    if (dragFrom() === null || last()) return;
                    e.preventDefault();
                    setDropAt(i);
                  }}
                  onDrop={(e) => {
                    e.preventDefault();
                    const from = dragFrom();
                    if (from !== null && !last()) move(from, i);
                    setDragFrom(null);
                    setDropAt(null);
                  }}
                >
                  <span role="cell" class="k-kv-cell-handle">
                    <Show when={!last()}>
                      <button
                        type="button"
                        class="k-kv-handle"
                        draggable="true"
                        aria-label={`Move ${singular()} ${i + 1}`}
                        aria-description="Drag, or press the up and down arrows, to move it."
                        onDragStart={(e) => {
                          setDragFrom(i);
                          e.dataTransfer?.setData('text/plain', String(i));
                        }}
                        onDragEnd={() => {
                          setDragFrom(null);
                          setDropAt(null);
                        }}
                        onKeyDown={(e) => {
                          const to = e.key === 'ArrowUp' ? i - 1 : e.key === 'ArrowDown' ? i + 1 : null;
                          if (to === null || to < 0 || to >= props.rows.length) return;
                          e.preventDefault();
                          move(i, to);
                          const handles = (e.currentTarget.closest('.k-kv-rows') as HTMLElement).querySelectorAll<HTMLElement>('.k-kv-handle');
                          queueMicrotask(() => handles[to]?.focus());
                        }}
                      >
                        <GripVertical size={13} aria-hidden="true" />
                      </button>
                    </Show>
                  </span>
                  <span role="cell" class="k-kv-cell-on">
                    <Show when={!last()}>
                      <input
                        type="checkbox"
                        class="k-kv-check"
                        checked={row().enabled}
                        aria-label={`Use ${singular()} ${i + 1}`}
                        onChange={(e) => set(i, { enabled: e.currentTarget.checked })}
                      />
                    </Show>
                  </span>
                  <span role="cell">
                    <input
                      class="k-input k-input-sm k-kv-name"
                      value={row().name}
                      placeholder={last() ? props.namePlaceholder ?? 'Name' : ''}
                      aria-label={`${singular()} ${i + 1} name`}
                      spellcheck={false}
                      autocomplete="off"
                      onInput={(e) => set(i, { name: e.currentTarget.value })}
                    />
                  </span>
                  <span role="cell">
                    {props.valueField ? (
                      props.valueField({
                        value: row().value,
                        onInput: (v) => set(i, { value: v }),
                        label: `${singular()} ${i + 1} value`,
                        placeholder: last() ? props.valuePlaceholder ?? 'Value' : '',
                      })
                    ) : (
                      <input
                        class="k-input k-input-sm k-kv-value"
                        value={row().value}
                        placeholder={last() ? props.valuePlaceholder ?? 'Value' : ''}
                        aria-label={`${singular()} ${i + 1} value`}
                        spellcheck={false}
                        autocomplete="off"
                        onInput={(e) => set(i, { value: e.currentTarget.value })}
                      />
                    )}
                  </span>
                  <Show when={props.descriptions}>
                    <span role="cell">
                      <input
                        class="k-input k-input-sm k-kv-description"
                        value={row().description ?? ''}
                        placeholder={last() ? 'Description' : ''}
                        aria-label={`${singular()} ${i + 1} description`}
                        onInput={(e) => set(i, { description: e.currentTarget.value })}
                      />
                    </span>
                  </Show>
                  <span role="cell" class="k-kv-cell-delete">
                    <Show when={!last()}>
                      <IconButton size="sm" variant="danger" icon={Trash} label={`Delete ${singular()} ${i + 1}`} onClick={() => remove(i)} />
                    </Show>
                  </span>
                </div>
              );
            }}
          </Index>
        </div>
      </Show>
    </div>
  );
}

