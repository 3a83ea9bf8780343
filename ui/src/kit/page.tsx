// The frame of a screen that takes the tabs' place: its heading with the screen's actions and a way
// back, then its body, which scrolls by itself so the window never does. `PageSection` groups a
// part of the body under a small heading; `FormGrid` lines fields up in columns that fold to fewer
// as the window narrows, so a form never runs off the side.

import X from 'lucide-solid/icons/x';
import { Show, type JSX } from 'solid-js';
import { detailsOf } from '../model/failure';
import { IconButton } from './icon_button';
import './page.css';

export interface PageProps {
  title: string;
  // A line under the title: what the screen is for.
  subtitle?: string;
  // Buttons at the heading's end, before the close button.
  actions?: JSX.Element;
  onClose?: () => void;
  closeTestId?: string;
  testId?: string;
  children?: JSX.Element;
  // A body that fills the height (a split of list and detail) instead of scrolling as a column.
  fill?: boolean;
}

export function Page(props: PageProps) {
  return (
    <section class="k-page" aria-label={props.title} data-testid={props.testId}>
      <header class="k-page-head">
        <div class="k-page-titles">
          <h2 class="k-page-title">{props.title}</h2>
          <Show when={props.subtitle}>
            <p class="k-page-subtitle">{props.subtitle}</p>
          </Show>
        </div>
        <div class="k-page-actions">
          {props.actions}
          <Show when={props.onClose}>
            <IconButton label={`Close ${props.title.toLowerCase()}`} icon={X} onClick={() => props.onClose?.()} testId={props.closeTestId} />
          </Show>
        </div>
      </header>
      <div class="k-page-body" classList={{ 'k-page-fill': !!props.fill }}>
        {props.children}
      </div>
    </section>
  );
}

export interface PageSectionProps {
  title?: string;
  // Buttons at the end of the section's heading.
  actions?: JSX.Element;
  description?: string;
  testId?: string;
  children?: JSX.Element;
  class?: string;
}

export function PageSection(props: PageSectionProps) {
  return (
    <section class={`k-section ${props.class ?? ''}`} data-testid={props.testId} aria-label={props.title}>
      <Show when={props.title || props.actions}>
        <div class="k-section-head">
          <Show when={props.title}>
            <h3 class="k-section-title">{props.title}</h3>
          </Show>
          <span class="k-section-spacer" />
          {props.actions}
        </div>
      </Show>
      <Show when={props.description}>
        <p class="k-section-description">{props.description}</p>
      </Show>
      {props.children}
    </section>
  );
}

export interface FormGridProps {
  // The narrowest a column may be; as many columns as fit.
  min?: string;
  children?: JSX.Element;
  testId?: string;
  class?: string;
}

export function FormGrid(props: FormGridProps) {
  return (
    <div class={`k-form-grid ${props.class ?? ''}`} style={{ '--k-form-min': props.min ?? '200px' }} data-testid={props.testId}>
      {props.children}
    </div>
  );
}

// A row of buttons that ends a form: the main action first.
export function FormActions(props: { children?: JSX.Element; end?: boolean }) {
  return <div class="k-form-actions" classList={{ 'k-form-actions-end': !!props.end }}>{props.children}</div>;
}

// A line of facts (a run's totals, a server's address), each a label over its value.
export function Facts(props: { items: { label: string; value: JSX.Element; tone?: 'good' | 'bad' | 'warn'; testId?: string }[]; testId?: string }) {
  return (
    <dl class="k-facts" data-testid={props.testId}>
      {props.items.map((f) => (
        <div class="k-fact" classList={{ [`k-fact-${f.tone}`]: !!f.tone }}>
          <dt>{f.label}</dt>
          <dd data-testid={f.testId}>{f.value}</dd>
        </div>
      ))}
    </dl>
  );
}

// A sentence about what went wrong, where it went wrong; announced to screen readers.
// A failure as the presenter says it (`errorSentence`): its sentences, and the cause as the core
// gave it behind "Details" where that says more.
export function InlineError(props: { children?: JSX.Element; details?: string | null; class?: string; testId?: string }) {
  const details = () => props.details ?? (typeof props.children === 'string' ? detailsOf(props.children) : null);
  return (
    <div class={`k-inline-error ${props.class ?? ''}`} role="alert">
      <span class="k-inline-error-text" data-testid={props.testId}>
        {props.children}
      </span>
      <Show when={details()}>
        {(d) => (
          <details class="k-failure-details" data-testid="failure-details">
            <summary>Details</summary>
            <code>{d()}</code>
          </details>
        )}
      </Show>
    </div>
  );
}

// A quiet sentence under a control or a section: what something means or what happens next.
export function Note(props: { children?: JSX.Element; testId?: string; tone?: 'muted' | 'good' | 'warn' }) {
  return (
    <p class={`k-note k-note-${props.tone ?? 'muted'}`} data-testid={props.testId}>
      {props.children}
    </p>
  );
}
