// The frame every form control sits in: its label, a line that describes it, and the text of
// what is wrong with it, tied to the control by id so a screen reader reads them with it.

import { createUniqueId, Show, type JSX } from 'solid-js';
import './field.css';

export interface FieldFrameProps {
  label: string;
  // The label is read by screen readers only (a field whose place says what it is).
  labelHidden?: boolean;
  description?: string;
  error?: string | null;
  inline?: boolean;
  class?: string;
  // The control, given the ids it points its label, description and error at.
  children: (ids: { control: string; describedBy: string | undefined; invalid: boolean }) => JSX.Element;
}

export function FieldFrame(props: FieldFrameProps) {
  const id = createUniqueId();
  const control = `k-field-${id}`;
  const describedBy = () =>
    [props.description ? `${control}-desc` : '', props.error ? `${control}-err` : ''].filter(Boolean).join(' ') || undefined;
  return (
    <div class={`k-field ${props.inline ? 'k-field-inline' : ''} ${props.class ?? ''}`}>
      <label for={control} class="k-field-label" classList={{ 'k-visually-hidden': !!props.labelHidden }}>
        {props.label}
      </label>
      {props.children({
        control,
        get describedBy() {
          return describedBy();
        },
        get invalid() {
          return !!props.error;
        },
      })}
      <Show when={props.description && !props.error}>
        <p id={`${control}-desc`} class="k-field-description">
          {props.description}
        </p>
      </Show>
      <Show when={props.error}>
        <p id={`${control}-err`} class="k-field-error" role="alert">
          {props.error}
        </p>
      </Show>
    </div>
  );
}
