// Bringing documents in and taking them out: the import dialog (a dropped, picked or pasted file,
// or a Bruno folder by its path; the kind always chosen by the user, never guessed; the preview's
// counts and warnings by severity; then a new collection or a folder of an existing one, or a new
// environment for a Postman environment file), the export menu of collections and folders, and
// saving a file (through the shell's save panel, or as a download in a browser).

import { createSignal, For, Show } from 'solid-js';
import type { Client } from '../../api/client';
import type { AuthJson, CollectionView, RequestJson, SettingsJson, Uuid } from '../../api/types';
import { draftFromRequest } from '../../model/request';
import { RequestTab, type AppState } from '../../state';
import { Button, Dialog, FilePicker, InlineError, Note, PageSection, Select, TextField } from '../../kit';
import { errorSentence, formatSize } from '../../model/format';
import './transfer.css';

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
const SEVERITIES: [Severity, string, string][] = [
  ['lost', 'Lost', 'Not brought in: there is no place for it here.'],
  ['approximated', 'Approximated', 'Brought in as the nearest thing there is here.'],
  ['skipped', 'Skipped', 'Left out.'],
];

const NEW_COLLECTION = 'new';

const EXPORT_FORMATS: ['quenlade' | 'postman' | 'openapi', string, string][] = [
  ['quenlade', 'Quenlade file', 'Everything, to open here again.'],
  ['postman', 'Postman collection', 'A collection file other API clients read.'],
  ['openapi', 'OpenAPI', 'An API description (JSON) of its requests.'],
];

interface Preview {
  collection: { name: string } | null;
  request: RequestJson | null;
  environment: { name: string; variables: number; secrets: number } | null;
  report: { items: { folders: number; requests: number }; warnings: { severity: Severity; text: string }[] };
  // A command line's authentication and transfer settings, which open with its request.
  auth?: AuthJson | null;
  settings?: SettingsJson | null;
}

// Longer texts are not put into the text box: laying out megabytes of text would hold the page.
const SHOWN_TEXT = 256 * 1024;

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

// "orders" for "https://shop.test/api/orders?x=1": the path's last step, else the host.
function requestName(url: string): string {
  const bare = url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').split(/[?#]/)[0]!;
  const steps = bare.split('/').filter(Boolean);
  return steps.length > 1 ? steps[steps.length - 1]! : (steps[0] ?? url);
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
      setError(errorSentence(e, 'read the document'));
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
        const p = preview();
        const draft = draftFromRequest(request, {
          ...(p?.auth ? { auth: p.auth } : {}),
          ...(p?.settings ? { settings: p.settings } : {}),
        });
        // Named by its address: the tab shows the method beside the name already.
        if (!draft.name) draft.name = requestName(request.url);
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
      setError(errorSentence(e, 'import it'));
    } finally {
      setBusy(null);
    }
  };
  const warnings = (severity: Severity) => preview()?.report.warnings.filter((w) => w.severity === severity) ?? [];

  const size = () => formatSize(new Blob([text()]).size);
  const counted = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

  return (
    <Dialog
      open
      onClose={props.onClose}
      title="Import"
      description="Bring in a collection, a request or an environment from a file or its text."
      size="lg"
      testId="import-dialog"
      footer={
        <>
          <Button variant="quiet" onClick={props.onClose}>Cancel</Button>
          <Button disabled={!!busy() || !/\S/.test(text())} busy={busy() === 'preview'} onClick={() => void look()} testId="import-preview-button">
            Preview
          </Button>
          <Button variant="primary" disabled={!!busy() || !preview()} busy={busy() === 'commit'} onClick={() => void commit()} testId="import-commit">
            {preview()?.request ? 'Open as request' : 'Import'}
          </Button>
        </>
      }
    >
      <div class="import-form">
        <Select
          label="Kind of document"
          options={IMPORT_KINDS.map(([value, label]) => ({ value, label }))}
          value={kind()}
          onChange={(k) => (setKind(k), setPreview(null))}
          testId="import-kind"
        />
        <Show
          when={kind() === 'bruno'}
          fallback={
            <div
              class="import-drop"
              onDragOver={(e) => e.preventDefault()}
              onDrop={(e) => {
                e.preventDefault();
                void readFile(e.dataTransfer?.files[0]);
              }}
              data-testid="import-drop"
            >
              <FilePicker
                label="Drop a file here or choose one, or paste its text below."
                fileName={fileName()}
                onFile={(f) => void readFile(f)}
                testId="import-file"
              />
              <Show when={fileName()}>
                <Note testId="import-file-name">
                  Read {fileName()}, {size()}.
                </Note>
              </Show>
            </div>
          }
        >
          <Note>A Bruno collection folder by its path, or the text of one request file.</Note>
        </Show>
        <Show when={text().length > SHOWN_TEXT}>
          <Note testId="import-size">The file's text ({size()}) is too long to show here.</Note>
        </Show>
        <TextField
          label={kind() === 'bruno' ? 'Path or text to import' : 'Text to import'}
          labelHidden
          multiline
          mono
          rows={6}
          value={text().length > SHOWN_TEXT ? '' : text()}
          disabled={text().length > SHOWN_TEXT}
          onInput={changed}
          placeholder={kind() === 'bruno' ? '/path/to/collection' : 'Paste the document here'}
          testId="import-text"
        />
        {/* Keyed: the preview goes away while a commit's answer is being shown, and a narrowed
            read of it then would be of a value no longer there. */}
        <Show when={preview()} keyed>
          {(preview) => (
            <div class="import-preview" data-testid="import-preview">
              <Show when={preview.collection}>
                <p class="import-counts" data-testid="import-counts">
                  {preview.collection!.name}: {counted(preview.report.items.folders, 'folder', 'folders')}, {counted(preview.report.items.requests, 'request', 'requests')}
                </p>
              </Show>
              <Show when={preview.request}>
                <p class="import-counts" data-testid="import-counts">
                  One request: {preview.request!.method} {preview.request!.url}. It opens as a new request, which you can then save into a collection.
                </p>
              </Show>
              <Show when={preview.environment}>
                <p class="import-counts" data-testid="import-counts">
                  Environment {preview.environment!.name}: {counted(preview.environment!.variables, 'variable', 'variables')}, {counted(preview.environment!.secrets, 'secret', 'secrets')}
                </p>
              </Show>
              {/* Where it goes comes before the detail of what changes on the way, so it is in view. */}
              <Show when={preview.collection}>
                <Select
                  label="Import into"
                  options={[
                    { value: NEW_COLLECTION, label: 'A new collection' },
                    ...s.collectionList().map((c) => ({ value: c.id as string, label: `A folder of ${c.name}` })),
                  ]}
                  value={into() || NEW_COLLECTION}
                  onChange={(v) => setInto(v === NEW_COLLECTION ? '' : (v as Uuid))}
                  testId="import-into"
                />
              </Show>
              <Show when={preview.report.warnings.length === 0}>
                <Note tone="good">Everything in it comes across as it is.</Note>
              </Show>
              <For each={SEVERITIES}>
                {([severity, label, meaning]) => (
                  <Show when={warnings(severity).length > 0}>
                    <PageSection title={`${label} (${warnings(severity).length})`} description={meaning} class="import-warnings">
                      <ul data-testid={`import-warnings-${severity}`}>
                        <For each={warnings(severity)}>{(w) => <li data-testid="import-warning">{w.text}</li>}</For>
                      </ul>
                    </PageSection>
                  </Show>
                )}
              </For>
            </div>
          )}
        </Show>
        <Show when={busy()} keyed>
          {(step) => (
            <Note testId="import-busy">
              <span role="status">
                {step === 'preview' ? 'Reading' : 'Importing'} {size()}…
              </span>
            </Note>
          )}
        </Show>
        <Show when={error()}>
          <InlineError testId="import-error">{error()}</InlineError>
        </Show>
      </div>
    </Dialog>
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
      // Every format is written as JSON, the OpenAPI document included.
      await saveFile(s.client, file.file_name, file.content, 'application/json');
      if (file.notes.length === 0) props.onClose();
    } catch (e) {
      setError(errorSentence(e, 'export it'));
    }
  };
  return (
    <Dialog
      open
      onClose={props.onClose}
      title="Export"
      description={props.folderId ? 'Save this folder as a file.' : 'Save this collection as a file.'}
      size="sm"
      closeButton={false}
      testId="export-menu"
      footer={<Button variant="quiet" onClick={props.onClose}>Close</Button>}
    >
      <div class="export-choices">
        <For each={EXPORT_FORMATS}>
          {([format, label, what]) => (
            <button type="button" class="export-choice" onClick={() => void run(format)} data-testid={`export-${format}`}>
              <span class="export-choice-label">{label}</span>
              <span class="export-choice-text">{what}</span>
            </button>
          )}
        </For>
      </div>
      <Show when={notes().length > 0}>
        <PageSection title="Notes" description="The file is saved; these parts of it differ from what is here.">
          <ul class="export-notes" data-testid="export-notes">
            <For each={notes()}>{(n) => <li>{n}</li>}</For>
          </ul>
        </PageSection>
      </Show>
      <Show when={error()}>
        <InlineError testId="export-error">{error()}</InlineError>
      </Show>
    </Dialog>
  );
}
