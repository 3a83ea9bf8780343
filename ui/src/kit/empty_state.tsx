// What a view shows while it has nothing to show: what goes here, and how to make the first one.

import { Show, type JSX } from 'solid-js';
import type { Icon } from './icon';
import './empty_state.css';

export interface EmptyStateProps {
  icon?: Icon;
  title: string;
  text?: string;
  // Buttons, the main one first.
  actions?: JSX.Element;
  compact?: boolean;
  testId?: string;
  class?: string;
}

export function EmptyState(props: EmptyStateProps) {
  return (
    <div class={`k-empty ${props.compact ? 'k-empty-compact' : ''} ${props.class ?? ''}`} data-testid={props.testId}>
      {props.icon ? (
        <span class="k-empty-icon">
          <props.icon size={props.compact ? 20 : 28} stroke-width={1.5} aria-hidden="true" />
        </span>
      ) : null}
      <p class="k-empty-title">{props.title}</p>
      <Show when={props.text}>
        <p class="k-empty-text">{props.text}</p>
      </Show>
      <Show when={props.actions}>
        <div class="k-empty-actions">{props.actions}</div>
      </Show>
    </div>
  );
}
