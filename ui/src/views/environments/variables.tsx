// A one-line field that shows its `{{name}}` references as known, secret or unknown, shows a card
// of what each resolves to under the pointer (a screen reader hears it as the field's
// description), and offers the names in scope while one is typed. The marks are
// drawn behind the field's own text, which stays the input's, so typing, selection and the
// clipboard behave as in any input.

import { createSignal, createUniqueId, For, Show } from 'solid-js';
import { Portal } from 'solid-js/web';
import { referenceCard } from '../../kit';
import './variables.css';
import { complete, completions, describeAll, factsOf, kindOf, references, typingAt, type Known, type Scope, type Typing } from '../../model/variables';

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
  // The reference a card is shown for, and where: under its mark, in the window's coordinates so
  // that no scrolling pane around the field cuts it.
  const [card, setCard] = createSignal<{ name: string; left: number; top: number } | null>(null);
  const described = createUniqueId();
  const cardAt = (i: number) => {
    const r = references(input.value)[i];
    const mark = backdrop.querySelectorAll('mark')[i];
    if (!r || !mark) return setCard(null);
    const box = mark.getBoundingClientRect();
    const field = input.getBoundingClientRect();
    const left = Math.max(field.left, Math.min(box.left, window.innerWidth - 380));
    setCard({ name: r.name, left, top: field.bottom + 4 });
  };
  const hover = (e: MouseEvent) => {
    if (options().length > 0) return setCard(null);
    const marks = [...backdrop.querySelectorAll('mark')];
    const i = marks.findIndex((m) => {
      const b = m.getBoundingClientRect();
      return e.clientX >= b.left && e.clientX <= b.right && e.clientY >= b.top && e.clientY <= b.bottom;
    });
    if (i < 0) setCard(null);
    else if (card()?.name !== references(input.value)[i]?.name) cardAt(i);
  };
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
    setCard(null);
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
        aria-describedby={references(props.value).length > 0 ? described : undefined}
        onInput={(e) => {
          props.onValue(e.currentTarget.value);
          look();
        }}
        onMouseMove={hover}
        onMouseLeave={() => setCard(null)}
        onKeyDown={onKey}
        onKeyUp={(e) => (e.key === 'ArrowLeft' || e.key === 'ArrowRight' || e.key === 'Home' || e.key === 'End') && look()}
        onClick={look}
        onScroll={() => {
          backdrop.scrollLeft = input.scrollLeft;
          setCard(null);
        }}
        onBlur={() => {
          setTyping(null);
          setCard(null);
        }}
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={options().length > 0}
        data-testid={props.testId}
      />
      {/* What the references resolve to, for a screen reader; the card shows it to the eye. */}
      <span id={described} class="var-described">
        {describeAll(props.value, props.scope())}
      </span>
      <Show when={card()}>
        {(c) => (
          <Portal>
            <div class="var-card-float" role="tooltip" style={{ left: `${c().left}px`, top: `${c().top}px` }}>
              {referenceCard(factsOf(c().name, props.scope()))}
            </div>
          </Portal>
        )}
      </Show>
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
