// The strip along the window's foot: short facts (the active environment, sync, the proxy, the
// version), each a button when it opens something.

import { Show, type JSX } from 'solid-js';
import type { Icon } from './icon';
import './status_bar.css';

export function StatusBar(props: { label?: string; children: JSX.Element; testId?: string }) {
  return (
    <footer class="k-statusbar" aria-label={props.label ?? 'Status'} data-testid={props.testId}>
      {props.children}
    </footer>
  );
}

export interface StatusItemProps {
  icon?: Icon;
  // A dot in a tone before the text (a connection's state).
  tone?: 'good' | 'bad' | 'warn' | 'neutral' | 'accent';
  children: JSX.Element;
  title?: string;
  // Given, the item is a button.
  onClick?: (e: MouseEvent) => void;
  label?: string;
  testId?: string;
  end?: boolean;
}

export function StatusItem(props: StatusItemProps) {
  const inner = () => (
    <>
      <Show when={props.tone}>
        <span class={`k-status-dot k-status-dot-${props.tone}`} aria-hidden="true" />
      </Show>
      {props.icon ? <props.icon size={12} aria-hidden="true" /> : null}
      <span class="k-status-text">{props.children}</span>
    </>
  );
  return (
    <Show
      when={props.onClick}
      fallback={
        <span class="k-status-item" classList={{ 'k-status-end': !!props.end }} title={props.title} data-testid={props.testId}>
          {inner()}
        </span>
      }
    >
      <button
        type="button"
        class="k-status-item k-status-button"
        classList={{ 'k-status-end': !!props.end }}
        title={props.title}
        aria-label={props.label}
        data-testid={props.testId}
        onClick={(e) => props.onClick?.(e)}
      >
        {inner()}
      </button>
    </Show>
  );
}
