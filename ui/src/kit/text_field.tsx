// A one-line text field (or several lines with `multiline`) with its label, description and error.

import { Show } from 'solid-js';
import { FieldFrame } from './field';

export interface TextFieldProps {
  label: string;
  labelHidden?: boolean;
  value: string;
  onInput?: (value: string) => void;
  onChange?: (value: string) => void;
  onEnter?: () => void;
  placeholder?: string;
  description?: string;
  error?: string | null;
  type?: 'text' | 'password' | 'url' | 'search' | 'email';
  multiline?: boolean;
  rows?: number;
  mono?: boolean;
  size?: 'sm' | 'md';
  disabled?: boolean;
  readOnly?: boolean;
  autofocus?: boolean;
  autocomplete?: string;
  testId?: string;
  class?: string;
  ref?: (el: HTMLInputElement | HTMLTextAreaElement) => void;
}

export function TextField(props: TextFieldProps) {
  const cls = () => `k-input ${props.size === 'sm' ? 'k-input-sm' : ''} ${props.mono ? 'k-input-mono' : ''}`;
  return (
    <FieldFrame label={props.label} labelHidden={props.labelHidden} description={props.description} error={props.error} class={props.class}>
      {(ids) => (
        <Show
          when={props.multiline}
          fallback={
            <input
              id={ids.control}
              class={cls()}
              type={props.type ?? 'text'}
              value={props.value}
              placeholder={props.placeholder}
              disabled={props.disabled}
              readOnly={props.readOnly}
              autofocus={props.autofocus}
              autocomplete={props.autocomplete ?? 'off'}
              spellcheck={false}
              aria-invalid={ids.invalid ? 'true' : undefined}
              aria-describedby={ids.describedBy}
              data-testid={props.testId}
              ref={(el) => props.ref?.(el)}
              onInput={(e) => props.onInput?.(e.currentTarget.value)}
              onChange={(e) => props.onChange?.(e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && props.onEnter) {
                  e.preventDefault();
                  props.onEnter();
                }
              }}
            />
          }
        >
          <textarea
            id={ids.control}
            class={cls()}
            rows={props.rows ?? 4}
            value={props.value}
            placeholder={props.placeholder}
            disabled={props.disabled}
            readOnly={props.readOnly}
            spellcheck={false}
            aria-invalid={ids.invalid ? 'true' : undefined}
            aria-describedby={ids.describedBy}
            data-testid={props.testId}
            ref={(el) => props.ref?.(el)}
            onInput={(e) => props.onInput?.(e.currentTarget.value)}
            onChange={(e) => props.onChange?.(e.currentTarget.value)}
          />
        </Show>
      )}
    </FieldFrame>
  );
}
