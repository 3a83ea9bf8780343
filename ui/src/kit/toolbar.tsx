// A row of a view's controls: its title at the start, actions after it, `ToolbarSpacer` pushing
// what follows to the end. Arrow keys are the controls' own; Tab moves through them.

import { Show, type JSX } from 'solid-js';
import './toolbar.css';

export interface ToolbarProps {
  label: string;
  // A heading drawn at the start (a screen's name).
  title?: string;
  children?: JSX.Element;
  variant?: 'header' | 'plain';
  testId?: string;
  class?: string;
}

export function Toolbar(props: ToolbarProps) {
  return (
    <div role="toolbar" aria-label={props.label} class={`k-toolbar k-toolbar-${props.variant ?? 'plain'} ${props.class ?? ''}`} data-testid={props.testId}>
      <Show when={props.title}>
        <h2 class="k-toolbar-title">{props.title}</h2>
      </Show>
      {props.children}
    </div>
  );
}

export function ToolbarSpacer() {
  return <span class="k-toolbar-spacer" />;
}

export function ToolbarDivider() {
  return <span class="k-toolbar-divider" role="separator" aria-orientation="vertical" />;
}
