// A collection's or folder's own settings as its tab edits them: description, auth, variables,
// scripts and transport settings, read from the document and turned back into the arguments of
// collection_update (a collection) or the patch of node_update (a folder).

import type { AuthJson, CollectionView, DisabledJson, FolderJson, SettingsJson, Uuid } from '../api/types';
import type { Row } from './request';

// A variable row; a value that is no plain text (a secret, a secret-manager reference) is kept
// as the document has it and shown as such.
export interface VariableRow extends Row {
  kept?: unknown;
}

export interface ContainerDraft {
  description: string;
  auth: AuthJson;
  variables: VariableRow[];
  preRequestScript: string;
  postResponseScript: string;
  settings: SettingsJson | null;
  // Disabled rows of other kinds, handed back as they were.
  otherDisabled: DisabledJson[];
}

export function containerDraft(doc: FolderJson, isCollection: boolean): ContainerDraft {
  const variables: VariableRow[] = [];
  const list = Array.isArray(doc.variables) ? (doc.variables as unknown[]) : [];
  for (const entry of list) {
    if (!Array.isArray(entry) || typeof entry[0] !== 'string') continue;
    const value = entry[1] as { kind?: string; value?: unknown } | undefined;
    if (value?.kind === 'text' && typeof value.value === 'string') variables.push({ enabled: true, name: entry[0], value: value.value });
    else variables.push({ enabled: true, name: entry[0], value: '', kept: value });
  }
  const disabled = Array.isArray(doc.disabled) ? (doc.disabled as DisabledJson[]) : [];
  // A switched-off variable is a disabled row that stands at its place in the list.
  for (const row of [...disabled].filter((d) => d.kind === 'variable').sort((a, b) => a.index - b.index)) {
    variables.splice(Math.min(row.index, variables.length), 0, { enabled: false, name: row.name, value: row.value });
  }
  return {
    description: typeof doc.description === 'string' ? doc.description : '',
    auth: (doc.auth as AuthJson | undefined) ?? (isCollection ? { type: 'none' } : { type: 'inherit' }),
    variables,
    preRequestScript: typeof doc.pre_request_script === 'string' ? doc.pre_request_script : '',
    postResponseScript: typeof doc.post_response_script === 'string' ? doc.post_response_script : '',
    settings: (doc.settings as SettingsJson | undefined) ?? null,
    otherDisabled: disabled.filter((d) => d.kind !== 'variable'),
  };
}

function variablesOf(draft: ContainerDraft): { variables: [string, unknown][]; disabled: DisabledJson[] } {
  const variables: [string, unknown][] = [];
  const disabled: DisabledJson[] = [...draft.otherDisabled];
  draft.variables.forEach((row, index) => {
    if (row.name.trim() === '' && row.value === '' && row.kept === undefined) return;
    if (!row.enabled) disabled.push({ kind: 'variable', name: row.name, value: row.value, index });
    // A stored secret stays as it is until the user types a value over it.
    else variables.push([row.name, row.kept !== undefined && row.value === '' ? row.kept : { kind: 'text', value: row.value }]);
  });
  return { variables, disabled };
}

const orNull = (text: string) => (text === '' ? null : text);

// The document's own fields, as collection_update takes them beside its id and revision.
export function collectionUpdate(draft: ContainerDraft): Record<string, unknown> {
  const { variables, disabled } = variablesOf(draft);
  const args: Record<string, unknown> = {
    description: orNull(draft.description),
    variables,
    auth: draft.auth,
    pre_request_script: orNull(draft.preRequestScript),
    post_response_script: orNull(draft.postResponseScript),
    disabled,
  };
  if (draft.settings) args.settings = draft.settings;
  return args;
}

// A folder's patch carries every member of its editable state, its name unchanged.
export function folderPatch(folder: FolderJson, draft: ContainerDraft): Record<string, unknown> {
  const { variables, disabled } = variablesOf(draft);
  const patch: Record<string, unknown> = {
    kind: 'folder',
    name: folder.name,
    description: orNull(draft.description),
    auth: draft.auth,
    variables,
    pre_request_script: orNull(draft.preRequestScript),
    post_response_script: orNull(draft.postResponseScript),
    disabled,
  };
  if (draft.settings) patch.settings = draft.settings;
  return patch;
}

// The name of a collection's or a folder's tab, from its document: kept here rather than beside
// the tab's editor, so the tab strip holds none of the editor's code.
export function containerTitle(
  state: { collectionViews: () => Map<Uuid, CollectionView> },
  tab: { collectionId: Uuid; folderId: Uuid | null },
): string {
  const view = state.collectionViews().get(tab.collectionId);
  if (!view) return 'Collection';
  if (tab.folderId === null) return view.collection.name;
  return findFolder(view.collection, tab.folderId)?.name ?? 'Folder';
}

export function findFolder(folder: FolderJson, id: string): FolderJson | null {
  for (const f of folder.folders ?? []) {
    if (f.id === id) return f;
    const found = findFolder(f, id);
    if (found) return found;
  }
  return null;
}
