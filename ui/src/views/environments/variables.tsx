// A one-line field that shows its `{{name}}` references as known, secret or unknown, says what
// each resolves to on hover, and offers the names in scope while one is typed. The marks are
// drawn behind the field's own text, which stays the input's, so typing, selection and the
// clipboard behave as in any input.

import { createSignal, For, Show } from 'solid-js';
import './variables.css';
import { complete, completions, describeAll, kindOf, references, typingAt, type Known, type Scope, type Typing } from '../../model/variables';

function segments(text: string, scope: Scope) {
  const out: { text: string; kind: string | null }[] = [];
  let at = 0;
  for (const r of references(text)) {
    if (r.start > at) out.push({ text: text.slice(at, r.start), kind: null });
    out.push({ text: text.slice(r.start, r.end), kind: kindOf(r.name, scope) });
    at = r.end;
  }
  if (at < text.length) out.push({ text: text.slice(at), kind: null });
  return out;
}

export function originLabel(k: Known): string {
  return k.origin.kind === 'globals' ? 'globals' : `${k.origin.kind} ${k.origin.name}`;
}

export function VarInput(props: {
  value: string;
  onValue: (text: string) => void;
  scope: () => Scope;
  class?: string;
  placeholder?: string;
  // The accessible name, where no visible label names the field.
  label?: string;
  size?: 'sm' | 'md';
  testId?: string;
  onKeyDown?: (e: KeyboardEvent) => void;
}) {
  let input!: HTMLInputElement;
  let backdrop!: HTMLDivElement;
  const [typing, setTyping] = createSignal<{ at: Typing; caret: number } | null>(null);
  const [chosen, setChosen] = createSignal(0);
  const options = () => {
    const t = typing();
    return t ? completions(t.at.prefix, props.scope()) : [];
  };
  const look = () => {
    const caret = input.selectionStart ?? input.value.length;
    const at = input.selectionStart === input.selectionEnd ? typingAt(input.value, caret) : null;
    setTyping(at ? { at, caret } : null);
    setChosen(0);
    backdrop.scrollLeft = input.scrollLeft;
  };
  const accept = (name: string) => {
    const t = typing();
    if (!t) return;
    const done = complete(input.value, t.at, t.caret, name);
    props.onValue(done.text);
    setTyping(null);
    queueMicrotask(() => {
      input.value = done.text;
      input.setSelectionRange(done.caret, done.caret);
      backdrop.scrollLeft = input.scrollLeft;
    });
  };
  const onKey = (e: KeyboardEvent) => {
    const list = options();
    if (list.length > 0) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        setChosen((c) => (c + (e.key === 'ArrowDown' ? 1 : list.length - 1)) % list.length);
        return;
      }
      if ((e.key === 'Enter' && !e.ctrlKey && !e.metaKey) || e.key === 'Tab') {
        e.preventDefault();
        e.stopPropagation();
        accept(list[Math.min(chosen(), list.length - 1)]!.name);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        setTyping(null);
        return;
      }
    }
    props.onKeyDown?.(e);
  };
  return (
    // A long value scrolls inside its field, as in any input.
    <span class={`var-field var-field-${props.size ?? 'md'} ${props.class ? `var-field-${props.class}` : ''}`} data-overflow-ok>
      <div class="var-backdrop" aria-hidden="true" ref={backdrop}>
        <For each={segments(props.value, props.scope())}>
          {(seg) => (seg.kind ? <mark class={`var var-${seg.kind}`}>{seg.text}</mark> : <span>{seg.text}</span>)}
        </For>
      </div>
      <input
        ref={input}
        class={`k-input ${props.size === 'sm' ? 'k-input-sm' : ''} ${props.class ?? ''}`}
        spellcheck={false}
        autocomplete="off"
        value={props.value}
        placeholder={props.placeholder}
        aria-label={props.label}
        title={describeAll(props.value, props.scope())}
        onInput={(e) => {
          props.onValue(e.currentTarget.value);
          look();
        }}
        onKeyDown={onKey}
        onKeyUp={(e) => (e.key === 'ArrowLeft' || e.key === 'ArrowRight' || e.key === 'Home' || e.key === 'End') && look()}
        onClick={look}
        onScroll={() => (backdrop.scrollLeft = input.scrollLeft)}
        onBlur={() => setTyping(null)}
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={options().length > 0}
        data-testid={props.testId}
      />
      <Show when={options().length > 0}>
        <ul class="var-menu" role="listbox" data-testid="var-completions">
          <For each={options()}>
            {(k, i) => (
              <li
                role="option"
                aria-selected={i() === chosen()}
                classList={{ on: i() === chosen() }}
                // Before the field's blur, so the click still finds the reference being typed.
                onMouseDown={(e) => {
                  e.preventDefault();
                  accept(k.name);
                }}
                data-testid="var-completion"
              >
                <span class="var-name">{k.name}</span>
                <span class="var-origin">{k.secret ? `secret · ${originLabel(k)}` : originLabel(k)}</span>
              </li>
            )}
          </For>
        </ul>
      </Show>
    </span>
  );
}
