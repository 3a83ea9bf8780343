// A credential's field: its text shows as dots until the user reveals it with the eye beside it.
// The auth pane and the environment editor share it so a secret looks and behaves the same in both.
// A value that only names variables ("{{token}}") holds no secret itself: it reads as text, marked
// as a reference, and the variable's own value stays where it is kept.

import Eye from 'lucide-solid/icons/eye';
import EyeOff from 'lucide-solid/icons/eye-off';
import { createSignal } from 'solid-js';
import { FieldFrame, IconButton } from '../../kit';
import './secret_field.css';

export interface SecretFieldProps {
  label: string;
  labelHidden?: boolean;
  value: string;
  onInput?: (value: string) => void;
  placeholder?: string;
  description?: string;
  readOnly?: boolean;
  size?: 'sm' | 'md';
  testId?: string;
  class?: string;
}

const ONLY_REFERENCES = /^\s*(?:\{\{[^{}]+\}\}\s*)+$/;

export function SecretField(props: SecretFieldProps) {
  const [shown, setShown] = createSignal(false);
  const reference = () => ONLY_REFERENCES.test(props.value);
  return (
    <FieldFrame label={props.label} labelHidden={props.labelHidden} description={props.description} class={props.class}>
      {(ids) => (
        <div class="secret-field">
          <input
            id={ids.control}
            class={`k-input ${props.size === 'sm' ? 'k-input-sm' : ''}`}
            classList={{ 'secret-field-reference': reference() }}
            type={shown() || reference() ? 'text' : 'password'}
            value={props.value}
            placeholder={props.placeholder}
            readOnly={props.readOnly}
            autocomplete="off"
            spellcheck={false}
            aria-describedby={ids.describedBy}
            data-testid={props.testId}
            onInput={(e) => props.onInput?.(e.currentTarget.value)}
          />
          <IconButton
            disabled={reference()}
            label={shown() ? `Hide ${props.label.toLowerCase()}` : `Show ${props.label.toLowerCase()}`}
            icon={shown() ? EyeOff : Eye}
            size="sm"
            pressed={shown()}
            onClick={() => setShown(!shown())}
            testId={props.testId ? `${props.testId}-reveal` : undefined}
          />
        </div>
      )}
    </FieldFrame>
  );
}
