// Saving a text to a file of the user's choice, and the line that follows a save: where it went
// and "Show in folder". Inside the desktop shell the file goes through the save dialog; a browser
// downloads it instead, and a download has no folder the page may open.

import { createSignal, Show } from 'solid-js';
import { Button, InlineError } from '../../kit';
import type { Client } from '../../api/client';
import { errorSentence } from '../../model/format';

export class SavedFile {
  readonly path: () => string | null;
  private readonly setPath: (p: string | null) => void;
  readonly error: () => string | null;
  private readonly setError: (e: string | null) => void;

  constructor(private readonly client: Client) {
    [this.path, this.setPath] = createSignal<string | null>(null);
    [this.error, this.setError] = createSignal<string | null>(null);
  }

  async save(fileName: string, content: string, type = 'text/plain'): Promise<void> {
    this.setError(null);
    this.setPath(null);
    try {
      if (this.client.insideShell) {
        this.setPath(await this.client.call<string | null>('file_save', { file_name: fileName, content, base64: false }));
        return;
      }
      const url = URL.createObjectURL(new Blob([content], { type }));
      const a = document.createElement('a');
      a.href = url;
      a.download = fileName;
      a.click();
      queueMicrotask(() => URL.revokeObjectURL(url));
    } catch (error) {
      this.setError(errorSentence(error, 'save the file'));
    }
  }

  async reveal(): Promise<void> {
    const path = this.path();
    if (!path) return;
    try {
      await this.client.call('file_reveal', { path });
    } catch (error) {
      this.setError(errorSentence(error, 'show the file in its folder'));
    }
  }
}

export function SavedFileLine(props: { saved: SavedFile }) {
  return (
    <>
      <Show when={props.saved.path()}>
        <p class="saved-file" data-testid="saved-file">
          Saved to <code>{props.saved.path()}</code>{' '}
          <Button variant="quiet" size="sm" onClick={() => void props.saved.reveal()} testId="file-reveal">
            Show in folder
          </Button>
        </p>
      </Show>
      <Show when={props.saved.error()}>
        <InlineError testId="saved-file-error">{props.saved.error()}</InlineError>
      </Show>
    </>
  );
}
