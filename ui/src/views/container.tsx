// The tab of a collection or a folder: its description, the auth and variables the requests
// inside it inherit, the scripts that run around each of them, and their transport settings.
// A collection saves through collection_update, a folder through node_update; both carry the
// revision last read, and a conflict reads the collection again.

import { createEffect, createSignal, on, Show } from 'solid-js';
import { Button } from '../kit';
import { describe } from '../api/errors';
import type { FolderJson } from '../api/types';
import { collectionUpdate, containerDraft, findFolder, folderPatch, type ContainerDraft, type VariableRow } from '../model/container';
import type { AppState, ContainerTab } from '../state';
import { AuthEditor } from './auth';
import { Code } from './code';
import { SettingsEditor } from './editor';
import { RowsEditor } from './rows';
import './container.css';

type Section = 'overview' | 'auth' | 'variables' | 'scripts' | 'settings';
const SECTIONS: [Section, string][] = [
  ['overview', 'Overview'],
  ['auth', 'Auth'],
  ['variables', 'Variables'],
  ['scripts', 'Scripts'],
  ['settings', 'Settings'],
];

export function containerTitle(state: AppState, tab: ContainerTab): string {
  const view = state.collectionViews().get(tab.collectionId);
  if (!view) return 'Collection';
  if (tab.folderId === null) return view.collection.name;
  return findFolder(view.collection, tab.folderId)?.name ?? 'Folder';
}

export function ContainerEditor(props: { state: AppState; tab: ContainerTab }) {
  const s = props.state;
  const t = props.tab;
  const isCollection = t.folderId === null;
  const doc = (): FolderJson | null => {
    const view = s.collectionViews().get(t.collectionId);
    if (!view) return null;
    return isCollection ? view.collection : findFolder(view.collection, t.folderId!);
  };
  const [draft, setDraft] = createSignal<ContainerDraft | null>(null);
  const [dirty, setDirty] = createSignal(false);
  const [section, setSection] = createSignal<Section>('overview');
  const [error, setError] = createSignal<string | null>(null);
  const [saving, setSaving] = createSignal(false);
  const [saved, setSaved] = createSignal(false);

  // The draft follows the document until the user edits it; a save's answer resets it.
  createEffect(
    on(doc, (d) => {
      if (d && !dirty()) setDraft(containerDraft(d, isCollection));
    }),
  );
  const edit = (change: Partial<ContainerDraft>) => {
    const d = draft();
    if (!d) return;
    setDraft({ ...d, ...change });
    setDirty(true);
    setSaved(false);
  };

  const save = async () => {
    const d = draft();
    const current = doc();
    if (!d || !current) return;
    setSaving(true);
    setError(null);
    try {
      if (isCollection) await s.collections.change('collection_update', t.collectionId, collectionUpdate(d), false);
      else await s.collections.saveNode(t.collectionId, current.id, folderPatch(current, d));
      setDirty(false);
      const next = doc();
      if (next) setDraft(containerDraft(next, isCollection));
      setSaved(true);
    } catch (e) {
      setError(describe(e));
    } finally {
      setSaving(false);
    }
  };
  const discard = () => {
    const current = doc();
    setDirty(false);
    setError(null);
    if (current) setDraft(containerDraft(current, isCollection));
  };

  return (
    <div class="container-editor" data-testid="container">
      <Show when={doc()} fallback={<p class="field-error">{isCollection ? 'This collection no longer exists.' : 'This folder no longer exists in its collection.'}</p>}>
        {(d) => (
          <>
            <header class="container-head">
              <h2 data-testid="container-name">
                <span class="muted">{isCollection ? 'Collection' : 'Folder'}</span> {d().name}
              </h2>
              <span class="spacer" />
              <Show when={saved() && !dirty()}>
                <span class="muted" data-testid="container-saved">Saved</span>
              </Show>
              <Button onClick={discard} disabled={!dirty() || saving()} testId="container-discard">Discard</Button>
              <Button variant="primary" onClick={() => void save()} disabled={!dirty() || saving()} testId="container-save">
                {saving() ? 'Saving…' : 'Save'}
              </Button>
            </header>
            <p class="hint">
              {isCollection
                ? 'Every request in the collection inherits its auth, variables, scripts and settings unless a folder or the request sets its own.'
                : 'Every request in this folder inherits its auth, variables, scripts and settings unless a folder below or the request sets its own.'}
            </p>
            <Show when={error()}>
              <p class="field-error" data-testid="container-error">{error()}</p>
            </Show>
            <nav class="panes" aria-label="Sections">
              {SECTIONS.map(([key, label]) => (
                <Button classList={{ on: section() === key }} pressed={section() === key} onClick={() => setSection(key)} testId={`container-${key}`}>
                  {label}
                </Button>
              ))}
            </nav>
            <Show when={draft()}>
              {(x) => (
                <div class="pane-body">
                  <Show when={section() === 'overview'}>
                    <label class="container-description">
                      Description
                      <textarea value={x().description} onInput={(e) => edit({ description: e.currentTarget.value })} data-testid="container-description" />
                    </label>
                  </Show>
                  <Show when={section() === 'auth'}>
                    <AuthEditor client={s.client} auth={x().auth} inheritable={!isCollection} onChange={(auth) => edit({ auth })} />
                  </Show>
                  <Show when={section() === 'variables'}>
                    <RowsEditor<VariableRow>
                      label="Variables"
                      rows={x().variables}
                      blank={() => ({ enabled: true, name: '', value: '' })}
                      testId="container-variables"
                      onChange={(variables) => edit({ variables })}
                    />
                    <Show when={x().variables.some((row) => row.kept !== undefined)}>
                      <p class="muted">Secret and secret-manager values are kept as they are stored.</p>
                    </Show>
                  </Show>
                  <Show when={section() === 'scripts'}>
                    <h4>Pre-request script</h4>
                    <Code value={x().preRequestScript} language="javascript" onChange={(v) => edit({ preRequestScript: v })} />
                    <h4>Post-response script</h4>
                    <Code value={x().postResponseScript} language="javascript" onChange={(v) => edit({ postResponseScript: v })} />
                  </Show>
                  <Show when={section() === 'settings'}>
                    <SettingsEditor settings={x().settings} onChange={(settings) => edit({ settings })} />
                  </Show>
                </div>
              )}
            </Show>
          </>
        )}
      </Show>
    </div>
  );
}
