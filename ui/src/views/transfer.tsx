// Bringing documents in and taking them out: the import dialog (a dropped, picked or pasted file,
// or a Bruno folder by its path; the kind always chosen by the user, never guessed; the preview's
// counts and warnings by severity; then a new collection or a folder of an existing one, or a new
// environment for a Postman environment file), the export menu of collections and folders, and
// saving a file (through the shell's save panel, or as a download in a browser).

import { createSignal, For, Show } from 'solid-js';
import type { Client } from '../api/client';
import { describe } from '../api/errors';
import type { CollectionView, RequestJson, Uuid } from '../api/types';
import { draftFromRequest } from '../model/request';
import { RequestTab, type AppState } from '../state';
import { Modal } from './dialogs';

export const IMPORT_KINDS = [
  ['quenlade', 'Quenlade collection'],
  ['postman', 'Postman collection'],
  ['openapi', 'OpenAPI or Swagger'],
  ['curl', 'cURL command'],
  ['har', 'HAR archive'],
  ['insomnia', 'Insomnia export'],
  ['postman_environment', 'Postman environment'],
  ['bruno', 'Bruno collection'],
  ['http', '.http file'],
] as const;
export type ImportKind = (typeof IMPORT_KINDS)[number][0];

type Severity = 'lost' | 'approximated' | 'skipped';
const SEVERITIES: [Severity, string][] = [
  ['lost', 'Lost'],
  ['approximated', 'Approximated'],
  ['skipped', 'Skipped'],
];

interface Preview {
  collection: { name: string } | null;
  request: RequestJson | null;
  environment: { name: string; variables: number; secrets: number } | null;
  report: { items: { folders: number; requests: number }; warnings: { severity: Severity; text: string }[] };
}

// Longer texts are not put into the text box: laying out megabytes of text would hold the page.
const SHOWN_TEXT = 256 * 1024;
const megabytes = (chars: number) => (chars < 1024 * 1024 ? `${Math.max(1, Math.round(chars / 1024))} kB` : `${(chars / (1024 * 1024)).toFixed(1)} MB`);

export async function saveFile(client: Client, fileName: string, content: string, type: string): Promise<void> {
  if (client.insideShell) {
    await client.call('file_save', { file_name: fileName, content, base64: false });
    return;
  }
  const url = URL.createObjectURL(new Blob([content], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export function ImportDialog(props: { state: AppState; onClose: () => void; kind?: ImportKind }) {
  const s = props.state;
  const [kind, setKind] = createSignal<ImportKind>(props.kind ?? 'postman');
  const [text, setText] = createSignal('');
  const [fileName, setFileName] = createSignal<string | null>(null);
  const [preview, setPreview] = createSignal<Preview | null>(null);
  const [into, setInto] = createSignal<Uuid | ''>('');
  const [error, setError] = createSignal<string | null>(null);
  // What is under way: the import commands report no progress of their own, so the dialog says
  // which step runs and for how large a text.
  const [busy, setBusy] = createSignal<'preview' | 'commit' | null>(null);

  // Any change of what would be imported puts the old preview away.
  const changed = (t: string) => {
    setText(t);
    setPreview(null);
  };
  const readFile = async (file: File | undefined) => {
    if (!file) return;
    setFileName(file.name);
    changed(await file.text());
  };
  const look = async () => {
    setError(null);
    setBusy('preview');
    try {
      setPreview(await s.client.call<Preview>('import_preview', { kind: kind(), text: text() }));
    } catch (e) {
      setError(describe(e));
    } finally {
      setBusy(null);
    }
  };
  const commit = async () => {
    setError(null);
    setBusy('commit');
    try {
      const request = preview()?.request;
      if (request) {
        // A command line is one request: it opens as a new tab, to be saved where the user wants.
        const draft = draftFromRequest(request);
        if (!draft.name) draft.name = `${request.method} ${request.url}`;
        s.open(new RequestTab(draft, null));
      } else if (kind() === 'postman_environment') {
        await s.client.call('import_environment', { text: text() });
        await s.refreshEnvironments();
      } else {
        const target = into();
        const revision = target ? s.collectionViews().get(target)?.revision : undefined;
        const args: Record<string, unknown> = { kind: kind(), text: text() };
        if (target) args.into = { collection_id: target, revision: revision ?? 0 };
        // The answer is the collection imported into: kept as it is rather than read again.
        s.collections.adopt(await s.client.call<CollectionView>('import_commit', args));
        await s.collections.refreshList();
      }
      props.onClose();
    } catch (e) {
      setError(describe(e));
    } finally {
      setBusy(null);
    }
  };
  const warnings = (severity: Severity) => preview()?.report.warnings.filter((w) => w.severity === severity) ?? [];

  return (
    <Modal label="Import" onCancel={props.onClose} testId="import-dialog">
      <h2>Import</h2>
      <div class="dialog-form">
        <label>
          Kind of document
          <select value={kind()} onChange={(e) => (setKind(e.currentTarget.value as ImportKind), setPreview(null))} data-testid="import-kind">
            <For each={IMPORT_KINDS}>{([id, label]) => <option value={id}>{label}</option>}</For>
          </select>
        </label>
        <Show
          when={kind() === 'bruno'}
          fallback={
            <div
              class="drop-zone"
              onDragOver={(e) => e.preventDefault()}
              onDrop={(e) => {
                e.preventDefault();
                void readFile(e.dataTransfer?.files[0]);
              }}
              data-testid="import-drop"
            >
              <label>
                Drop a file here, pick one, or paste its text
                <input type="file" onChange={(e) => void readFile(e.currentTarget.files?.[0])} data-testid="import-file" />
              </label>
              <Show when={fileName()}>
                <span data-testid="import-file-name">{fileName()}</span>
              </Show>
            </div>
          }
        >
          <p>A Bruno collection folder by its path, or the text of one request file.</p>
        </Show>
        <Show when={text().length > SHOWN_TEXT}>
          <p class="muted" data-testid="import-size">The file's text ({megabytes(text().length)}) is too long to show here.</p>
        </Show>
        <textarea aria-label={kind() === 'bruno' ? 'Path or text to import' : 'Text to import'} rows={6} value={text().length > SHOWN_TEXT ? '' : text()} disabled={text().length > SHOWN_TEXT} onInput={(e) => changed(e.currentTarget.value)} placeholder={kind() === 'bruno' ? '/path/to/collection' : 'Text'} data-testid="import-text" />
        <Show when={preview()}>
          {(p) => (
            <div class="import-preview" data-testid="import-preview">
              <Show when={p().collection}>
                <p data-testid="import-counts">
                  {p().collection!.name}: {p().report.items.folders} folders, {p().report.items.requests} requests
                </p>
              </Show>
              <Show when={p().request}>
                <p data-testid="import-counts">
                  One request: {p().request!.method} {p().request!.url}. It opens as a new request, which you can then save into a collection.
                </p>
              </Show>
              <Show when={p().environment}>
                <p data-testid="import-counts">
                  Environment {p().environment!.name}: {p().environment!.variables} variables, {p().environment!.secrets} secret
                </p>
              </Show>
              <For each={SEVERITIES}>
                {([severity, label]) => (
                  <Show when={warnings(severity).length > 0}>
                    <h4>{label}</h4>
                    <ul data-testid={`import-warnings-${severity}`}>
                      <For each={warnings(severity)}>{(w) => <li data-testid="import-warning">{w.text}</li>}</For>
                    </ul>
                  </Show>
                )}
              </For>
              <Show when={p().collection}>
                <label>
                  Import into
                  <select value={into()} onChange={(e) => setInto(e.currentTarget.value as Uuid | '')} data-testid="import-into">
                    <option value="">A new collection</option>
                    <For each={s.collectionList()}>{(c) => <option value={c.id}>A folder of {c.name}</option>}</For>
                  </select>
                </label>
              </Show>
            </div>
          )}
        </Show>
        <Show when={busy()}>
          {(step) => (
            <div class="import-busy" role="status" data-testid="import-busy">
              <progress aria-label={step() === 'preview' ? 'Reading the file' : 'Importing'} />
              <span>
                {step() === 'preview' ? 'Reading' : 'Importing'} {megabytes(text().length)}…
              </span>
            </div>
          )}
        </Show>
        <Show when={error()}>
          <p class="field-error" data-testid="import-error">{error()}</p>
        </Show>
        <div class="dialog-actions">
          <button onClick={props.onClose}>Cancel</button>
          <button disabled={!!busy() || !/\S/.test(text())} onClick={() => void look()} data-testid="import-preview-button">
            Preview
          </button>
          <button disabled={!!busy() || !preview()} onClick={() => void commit()} data-testid="import-commit">
            {preview()?.request ? 'Open as request' : 'Import'}
          </button>
        </div>
      </div>
    </Modal>
  );
}

// The export choices of a collection or one of its folders; each is saved as a file.
export function ExportMenu(props: { state: AppState; collectionId: Uuid; folderId: Uuid | null; onClose: () => void }) {
  const s = props.state;
  const [notes, setNotes] = createSignal<string[]>([]);
  const [error, setError] = createSignal<string | null>(null);
  const run = async (format: 'quenlade' | 'postman' | 'openapi') => {
    setError(null);
    try {
      const file = await s.client.call<{ file_name: string; content: string; notes: string[] }>('collection_export', {
        id: props.collectionId,
        folder_id: props.folderId,
        format,
      });
      setNotes(file.notes);
      await saveFile(s.client, file.file_name, file.content, format === 'openapi' ? 'application/yaml' : 'application/json');
      if (file.notes.length === 0) props.onClose();
    } catch (e) {
      setError(describe(e));
    }
  };
  return (
    <Modal label="Export" onCancel={props.onClose} testId="export-menu">
      <h2>Export</h2>
      <div class="dialog-actions">
        <button onClick={() => void run('quenlade')} data-testid="export-quenlade">Quenlade file</button>
        <button onClick={() => void run('postman')} data-testid="export-postman">Postman collection</button>
        <button onClick={() => void run('openapi')} data-testid="export-openapi">OpenAPI</button>
      </div>
      <Show when={notes().length > 0}>
        <h4>Notes</h4>
        <ul data-testid="export-notes">
          <For each={notes()}>{(n) => <li>{n}</li>}</For>
        </ul>
      </Show>
      <Show when={error()}>
        <p class="field-error" data-testid="export-error">{error()}</p>
      </Show>
      <div class="dialog-actions">
        <button onClick={props.onClose}>Close</button>
      </div>
    </Modal>
  );
}
