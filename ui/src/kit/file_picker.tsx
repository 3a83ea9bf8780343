// Choosing a file from the disk: a button that opens the system's chooser and then names the file
// chosen, instead of the browser's own "Choose File" control, which no theme reaches.

import FileUp from 'lucide-solid/icons/file-up';
import { createSignal } from 'solid-js';
import { FieldFrame } from './field';
import './file_picker.css';

export interface FilePickerProps {
  label: string;
  labelHidden?: boolean;
  // What the system's chooser offers (".pem,.crt", "application/json").
  accept?: string;
  description?: string;
  error?: string | null;
  onFile: (file: File) => void;
  // The name to show when a file was chosen elsewhere (restored state).
  fileName?: string | null;
  buttonText?: string;
  disabled?: boolean;
  testId?: string;
}

export function FilePicker(props: FilePickerProps) {
  const [chosen, setChosen] = createSignal<string | null>(null);
  let input!: HTMLInputElement;
  const shown = () => props.fileName ?? chosen();
  return (
    <FieldFrame label={props.label} labelHidden={props.labelHidden} description={props.description} error={props.error}>
      {(ids) => (
        <div class="k-file">
          <input
            ref={input}
            id={ids.control}
            type="file"
            class="k-visually-hidden"
            tabIndex={-1}
            accept={props.accept}
            disabled={props.disabled}
            aria-describedby={ids.describedBy}
            onChange={(e) => {
              const f = e.currentTarget.files?.[0];
              if (!f) return;
              setChosen(f.name);
              props.onFile(f);
            }}
            data-testid={props.testId}
          />
          <button type="button" class="k-button k-button-secondary k-button-md" disabled={props.disabled} onClick={() => input.click()} aria-label={`${props.label}: ${shown() ?? 'no file chosen'}`}>
            <FileUp size={14} aria-hidden="true" />
            <span>{props.buttonText ?? 'Choose file…'}</span>
          </button>
          <span class="k-file-name" classList={{ 'k-file-none': !shown() }} title={shown() ?? undefined}>
            {shown() ?? 'No file chosen'}
          </span>
        </div>
      )}
    </FieldFrame>
  );
}
