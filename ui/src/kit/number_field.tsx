// A field for a number that says, in a sentence, what it accepts when the text is not that. The
// text typed is kept as typed while it is wrong; the value goes out only once it is right.

import { createEffect, createSignal, on, onCleanup } from 'solid-js';
import { FieldFrame } from './field';
import { checkNumber, type NumberRule } from './number';

export interface NumberFieldProps extends NumberRule {
  label: string;
  labelHidden?: boolean;
  value: number | null;
  // Called on every edit that leaves a valid number.
  onChange?: (value: number | null) => void;
  // Called once the user is done with a valid number: on Enter or when the field loses focus, and
  // only when it differs from the value last committed. For values that must be sent once.
  onCommit?: (value: number | null) => void;
  // Called with the check's answer on every edit, so a form can hold its submit while any field is wrong.
  onValidity?: (valid: boolean) => void;
  placeholder?: string;
  description?: string;
  // A unit shown after the number ("ms", "users").
  unit?: string;
  size?: 'sm' | 'md';
  disabled?: boolean;
  testId?: string;
  class?: string;
}

export function NumberField(props: NumberFieldProps) {
  const [text, setText] = createSignal(props.value === null ? '' : String(props.value));
  const [message, setMessage] = createSignal<string | null>(null);
  // A value set from outside replaces the text, unless it is what the text already reads as.
  createEffect(
    on(
      () => props.value,
      (v) => {
        const now = checkNumber(text(), props);
        if (now.ok && now.value === v) return;
        setText(v === null ? '' : String(v));
        setMessage(null);
      },
      { defer: true },
    ),
  );
  const edit = (t: string) => {
    setText(t);
    const c = checkNumber(t, props);
    setMessage(c.ok ? null : c.message);
    props.onValidity?.(c.ok);
    if (c.ok) props.onChange?.(c.value);
  };
  // A field taken off the form (a choice that hides it) no longer holds the form's submit.
  onCleanup(() => props.onValidity?.(true));
  let committed: number | null = props.value;
  createEffect(on(() => props.value, (v) => (committed = v), { defer: true }));
  const commit = () => {
    const c = checkNumber(text(), props);
    if (!c.ok || !props.onCommit || c.value === committed) return;
    committed = c.value;
    props.onCommit(c.value);
  };
  return (
    <FieldFrame label={props.label} labelHidden={props.labelHidden} description={props.description} error={message()} class={props.class}>
      {(ids) => (
        <div class="k-number">
          <input
            id={ids.control}
            class={`k-input ${props.size === 'sm' ? 'k-input-sm' : ''}`}
            inputMode={props.integer ? 'numeric' : 'decimal'}
            value={text()}
            placeholder={props.placeholder}
            disabled={props.disabled}
            autocomplete="off"
            aria-invalid={ids.invalid ? 'true' : undefined}
            aria-describedby={ids.describedBy}
            data-testid={props.testId}
            onInput={(e) => edit(e.currentTarget.value)}
            onBlur={commit}
            onKeyDown={(e) => {
              if (e.key === 'Enter') commit();
              const by = e.key === 'ArrowUp' ? 1 : e.key === 'ArrowDown' ? -1 : 0;
              const c = checkNumber(text(), props);
              if (by === 0 || !c.ok) return;
              e.preventDefault();
              let next = (c.value ?? 0) + by * (e.shiftKey ? 10 : 1);
              if (props.min !== undefined) next = Math.max(props.min, next);
              if (props.max !== undefined) next = Math.min(props.max, next);
              edit(String(next));
            }}
          />
          {props.unit ? <span class="k-number-unit">{props.unit}</span> : null}
        </div>
      )}
    </FieldFrame>
  );
}
