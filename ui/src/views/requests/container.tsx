// The tab of a collection or a folder: its description, the auth and variables the requests
// inside it inherit, the scripts that run around each of them, and their transport settings.
// A collection saves through collection_update, a folder through node_update; both carry the
// revision last read, and a conflict reads the collection again.

import { createEffect, createSignal, on, Show } from 'solid-js';
import { Badge, Button, InlineError, Note, PageSection, Tabs, TextField } from '../../kit';
import { errorSentence } from '../../model/format';
import type { FolderJson } from '../../api/types';
import { collectionUpdate, containerDraft, findFolder, folderPatch, type ContainerDraft, type VariableRow } from '../../model/container';
import type { AppState, ContainerTab } from '../../state';
import { AuthEditor } from './auth';
import { Code } from './code';
import { SettingsEditor } from './editor';
import { RowsEditor } from '../environments/rows';
import './container.css';

type Section = 'overview' | 'auth' | 'variables' | 'scripts' | 'settings';
const SECTIONS: [Section, string][] = [
  ['overview', 'Overview'],
  ['auth', 'Auth'],
  ['variables', 'Variables'],
  ['scripts', 'Scripts'],
  ['settings', 'Settings'],
];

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
      setError(errorSentence(e, 'save'));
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

  const sectionBody = (x: () => ContainerDraft, key: Section) => {
    switch (key) {
      case 'overview':
        return (
          <TextField
            label="Description"
            multiline
            rows={8}
            value={x().description}
            placeholder={isCollection ? 'What this collection is for, and how to use it.' : 'What the requests in this folder do.'}
            onInput={(description) => edit({ description })}
            testId="container-description"
          />
        );
      case 'auth':
        return <AuthEditor client={s.client} auth={x().auth} inheritable={!isCollection} onChange={(auth) => edit({ auth })} />;
      case 'variables':
        return (
          <>
            <RowsEditor<VariableRow>
              label="Variables"
              rows={x().variables}
              blank={() => ({ enabled: true, name: '', value: '' })}
              testId="container-variables"
              onChange={(variables) => edit({ variables })}
            />
            <Show when={x().variables.some((row) => row.kept !== undefined)}>
              <Note>Secret and secret-manager values are kept as they are stored.</Note>
            </Show>
          </>
        );
      case 'scripts':
        return (
          <>
            <PageSection title="Pre-request script" description="Runs before each request inside it is sent.">
              <Code value={x().preRequestScript} language="javascript" onChange={(v) => edit({ preRequestScript: v })} />
            </PageSection>
            <PageSection title="Post-response script" description="Runs after each response arrives.">
              <Code value={x().postResponseScript} language="javascript" onChange={(v) => edit({ postResponseScript: v })} />
            </PageSection>
          </>
        );
      case 'settings':
        return <SettingsEditor settings={x().settings} onChange={(settings) => edit({ settings })} />;
    }
  };

  // Built once: a new list on every keystroke would draw the panels anew and lose the focus.
  const sectionItems = SECTIONS.map(([key, label]) => ({
    value: key,
    label,
    testId: `container-${key}`,
    content: () => <Show when={draft()}>{(x) => <div class="container-pane">{sectionBody(x, key)}</div>}</Show>,
  }));

  return (
    <div class="container-editor" data-testid="container">
      <Show
        when={doc()}
        fallback={<InlineError>{isCollection ? 'This collection no longer exists.' : 'This folder no longer exists in its collection.'}</InlineError>}
      >
        {(d) => (
          <>
            <header class="container-head">
              <div class="container-titles">
                <h2 class="container-title" data-testid="container-name">
                  <span class="container-kind">{isCollection ? 'Collection' : 'Folder'}</span> {d().name}
                </h2>
                <p class="container-subtitle">
                  {isCollection
                    ? 'Every request in the collection inherits its auth, variables, scripts and settings unless a folder or the request sets its own.'
                    : 'Every request in this folder inherits its auth, variables, scripts and settings unless a folder below or the request sets its own.'}
                </p>
              </div>
              <div class="container-actions">
                <Show when={saved() && !dirty()}>
                  <Badge kind="state" tone="good" dot testId="container-saved">Saved</Badge>
                </Show>
                <Button onClick={discard} disabled={!dirty() || saving()} testId="container-discard">Discard</Button>
                <Button variant="primary" onClick={() => void save()} disabled={!dirty() || saving()} busy={saving()} testId="container-save">
                  {saving() ? 'Saving…' : 'Save'}
                </Button>
              </div>
            </header>
            <Show when={error()}>
              <InlineError testId="container-error">{error()}</InlineError>
            </Show>
            <Tabs
              class="container-sections"
              label="Sections"
              value={section()}
              onChange={setSection}
              items={sectionItems}
            />
          </>
        )}
      </Show>
    </div>
  );
}
