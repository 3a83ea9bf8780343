// The collections the page has read, each replaced by the whole document a change answers, and
// the one retry a save makes when another writer got there first.

import { CommandError } from '../api/errors';
import type { CollectionJson, CollectionSummary, CollectionView, FolderJson, RequestNodeJson, Uuid } from '../api/types';
import type { TreeRowsPage } from './tree';

type Call = <T>(name: string, args?: object) => Promise<T>;

export class Collections {
  list: CollectionSummary[] = [];
  readonly views = new Map<Uuid, CollectionView>();
  readonly missing = new Set<Uuid>();
  private readonly reading = new Map<Uuid, Promise<CollectionView>>();
  private readonly call: Call;
  onChange: () => void = () => {};

  constructor(call: Call) {
    this.call = call;
  }

  async refreshList(): Promise<CollectionSummary[]> {
    this.list = await this.call<CollectionSummary[]>('collections_list', {});
    this.onChange();
    return this.list;
  }

  // The read of a collection under way, or a new one: what waits for a document shares the read
  // the page started instead of asking for tens of megabytes again.
  read(id: Uuid): Promise<CollectionView> {
    return this.reading.get(id) ?? this.get(id);
  }

  // A page of the collection's tree, its folders opened, as the sidebar lists it.
  rows(id: Uuid, offset: number, limit: number): Promise<TreeRowsPage> {
    return this.call<TreeRowsPage>('collection_rows', { id, offset, limit });
  }

  get(id: Uuid): Promise<CollectionView> {
    const reading = this.getOnce(id).finally(() => {
      if (this.reading.get(id) === reading) this.reading.delete(id);
    });
    this.reading.set(id, reading);
    return reading;
  }

  private async getOnce(id: Uuid): Promise<CollectionView> {
    try {
      const view = await this.call<CollectionView>('collection_get', { id });
      this.keep(view);
      return view;
    } catch (error) {
      if (error instanceof CommandError && error.kind === 'not_found') {
        this.views.delete(id);
        this.missing.add(id);
        this.onChange();
      }
      throw error;
    }
  }

  // A collection view some other command answered (an import), kept as the cached one.
  adopt(view: CollectionView): CollectionView {
    return this.keep(view);
  }

  private keep(view: CollectionView): CollectionView {
    this.views.set(view.collection.id, view);
    this.missing.delete(view.collection.id);
    this.onChange();
    return view;
  }

  revision(id: Uuid): number {
    const view = this.views.get(id);
    if (!view) throw new CommandError('not_found', 'The collection does not exist.', 'collection_get');
    return view.revision;
  }

  async create(name: string): Promise<CollectionView> {
    const view = this.keep(await this.call<CollectionView>('collection_create', { name }));
    await this.refreshList();
    return view;
  }

  async rename(id: Uuid, name: string): Promise<CollectionView> {
    const view = await this.change('collection_rename', id, { name }, false);
    await this.refreshList();
    return view;
  }

  async remove(id: Uuid): Promise<void> {
    await this.call('collection_delete', { id });
    this.views.delete(id);
    await this.refreshList();
  }

  // A change carries the revision last read. On a conflict the collection is read again; a save
  // of a request or folder then tries once more with the new revision, and a second conflict is
  // the caller's failure.
  async change(name: string, collectionId: Uuid, args: object, retry: boolean): Promise<CollectionView> {
    const idMember = name.startsWith('collection_') ? 'id' : 'collection_id';
    const attempt = () =>
      this.call<CollectionView>(name, { [idMember]: collectionId, revision: this.revision(collectionId), ...args });
    try {
      return this.keep(await attempt());
    } catch (error) {
      if (!(error instanceof CommandError) || error.kind !== 'conflict') throw error;
      await this.get(collectionId);
      if (!retry) throw error;
      return this.keep(await attempt());
    }
  }

  createNode(collectionId: Uuid, kind: 'folder' | 'request', name: string, parentId: Uuid | null) {
    return this.change('node_create', collectionId, { parent_id: parentId, kind, name, protocol: null }, false);
  }

  saveNode(collectionId: Uuid, nodeId: Uuid, patch: object) {
    return this.change('node_update', collectionId, { node_id: nodeId, patch }, true);
  }

  deleteNode(collectionId: Uuid, nodeId: Uuid) {
    return this.change('node_delete', collectionId, { node_id: nodeId }, false);
  }

  duplicateNode(collectionId: Uuid, nodeId: Uuid) {
    return this.change('node_duplicate', collectionId, { node_id: nodeId }, false);
  }

  saveExample(collectionId: Uuid, requestId: Uuid, historyId: Uuid, name: string) {
    return this.change('example_save', collectionId, { request_id: requestId, history_id: historyId, name }, false);
  }

  deleteExample(collectionId: Uuid, requestId: Uuid, exampleId: Uuid) {
    return this.change('example_delete', collectionId, { request_id: requestId, example_id: exampleId }, false);
  }

  moveNode(collectionId: Uuid, nodeId: Uuid, newParentId: Uuid | null, index: number) {
    return this.change('node_move', collectionId, { node_id: nodeId, new_parent_id: newParentId, index }, false);
  }
}

export function findRequest(folder: FolderJson, id: Uuid): RequestNodeJson | null {
  for (const r of folder.requests ?? []) if (r.id === id) return r;
  for (const f of folder.folders ?? []) {
    const found = findRequest(f, id);
    if (found) return found;
  }
  return null;
}

export function sortedChildren(folder: FolderJson | CollectionJson) {
  const byOrder = <T extends { order?: number; name: string }>(a: T, b: T) =>
    (a.order ?? 0) - (b.order ?? 0) || a.name.localeCompare(b.name);
  return {
    folders: [...(folder.folders ?? [])].sort(byOrder),
    requests: [...(folder.requests ?? [])].sort(byOrder),
  };
}
