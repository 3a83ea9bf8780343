// A short label in colour: a request's method, a response's status by its class, or a state
// (running, failed, linked).

import { Show, type JSX } from 'solid-js';
import './badge.css';

export type BadgeTone = 'neutral' | 'accent' | 'good' | 'bad' | 'warn';

export type BadgeProps =
  | { kind: 'method'; method: string; compact?: boolean; class?: string }
  | { kind: 'status'; code: number; text?: string; class?: string; testId?: string }
  | { kind: 'state'; tone: BadgeTone; children: JSX.Element; dot?: boolean; class?: string; testId?: string; title?: string };

const KNOWN = new Set(['get', 'post', 'put', 'patch', 'delete', 'head', 'options']);

// The colour a method is shown in; other methods take the text's own.
export function methodColour(method: string): string {
  const m = method.toLowerCase();
  return KNOWN.has(m) ? `var(--m-${m})` : 'var(--fg)';
}

// "2xx" for 204; a code outside 100..599 has no class.
export function statusClass(code: number): string | null {
  return code >= 100 && code < 600 ? `${Math.floor(code / 100)}xx` : null;
}

export function Badge(props: BadgeProps) {
  if (props.kind === 'method') {
    const m = () => props.method.toUpperCase();
    return (
      <span class={`k-method ${props.class ?? ''}`} style={{ color: methodColour(props.method) }} title={m()}>
        {m()}
      </span>
    );
  }
  if (props.kind === 'status') {
    const cls = () => statusClass(props.code);
    return (
      <span class={`k-badge k-status ${props.class ?? ''}`} data-class={cls() ?? 'none'} data-testid={props.testId}>
        {props.code}
        <Show when={props.text}> {props.text}</Show>
      </span>
    );
  }
  return (
    <span class={`k-badge k-badge-${props.tone} ${props.class ?? ''}`} data-testid={props.testId} title={props.title}>
      <Show when={props.dot}>
        <span class="k-badge-dot" aria-hidden="true" />
      </Show>
      {props.children}
    </span>
  );
}
