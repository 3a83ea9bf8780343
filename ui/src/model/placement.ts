// Where a dragged request or folder lands in its collection's tree, as the move command takes
// it: the new parent (null for the collection itself) and the position among the siblings of
// the same kind, counted after the node is taken out. Folders always list before requests, so
// a folder dropped beside a request goes after its parent's folders, and a request dropped
// beside a folder goes first among its parent's requests.

import type { CollectionJson, FolderJson, Uuid } from '../api/types';
import { sortedChildren } from './collections';

export type NodeKind = 'folder' | 'request';

export interface DragItem {
  collectionId: Uuid;
  nodeId: Uuid;
  kind: NodeKind;
}

// A drop on a row: into a folder or the collection (`nodeId` null), or beside a node.
export type DropTarget =
  | { collectionId: Uuid; nodeId: Uuid | null; where: 'into' }
  | { collectionId: Uuid; nodeId: Uuid; kind: NodeKind; where: 'before' | 'after' };

export interface Placement {
  newParentId: Uuid | null;
  index: number;
}

function findFolder(folder: FolderJson, id: Uuid): FolderJson | null {
  for (const f of folder.folders ?? []) {
    if (f.id === id) return f;
    const found = findFolder(f, id);
    if (found) return found;
  }
  return null;
}

// The folder (or the collection) that holds `id` directly.
function parentOf(folder: FolderJson, id: Uuid): FolderJson | null {
  if ((folder.folders ?? []).some((f) => f.id === id) || (folder.requests ?? []).some((r) => r.id === id)) return folder;
  for (const f of folder.folders ?? []) {
    const found = parentOf(f, id);
    if (found) return found;
  }
  return null;
}

function holds(folder: FolderJson, id: Uuid): boolean {
  return parentOf(folder, id) !== null;
}

const ids = (list: { id: Uuid }[]) => list.map((n) => n.id);

function siblingsOf(parent: FolderJson, kind: NodeKind): Uuid[] {
  const children = sortedChildren(parent);
  return ids(kind === 'folder' ? children.folders : children.requests);
}

// Null when the drop is not a move: another collection, the node itself, a folder into itself
// or a folder inside it, or the place the node already has.
export function placement(collection: CollectionJson, item: DragItem, target: DropTarget): Placement | null {
  if (item.collectionId !== target.collectionId || collection.id !== item.collectionId) return null;
  if (target.nodeId === item.nodeId) return null;
  const from = parentOf(collection, item.nodeId);
  if (!from) return null;
  if (item.kind === 'folder' && target.nodeId !== null) {
    const moved = findFolder(collection, item.nodeId);
    if (!moved || holds(moved, target.nodeId)) return null;
  }
  let parent: FolderJson | null;
  let index: number;
  if (target.where === 'into') {
    parent = target.nodeId === null ? collection : findFolder(collection, target.nodeId);
    if (!parent) return null;
    index = siblingsOf(parent, item.kind).filter((id) => id !== item.nodeId).length;
  } else {
    parent = parentOf(collection, target.nodeId);
    if (!parent) return null;
    const siblings = siblingsOf(parent, item.kind).filter((id) => id !== item.nodeId);
    if (target.kind === item.kind) {
      index = siblings.indexOf(target.nodeId) + (target.where === 'after' ? 1 : 0);
    } else {
      index = item.kind === 'folder' ? siblings.length : 0;
    }
  }
  const newParentId = parent === collection ? null : parent.id;
  if (parent.id === from.id && siblingsOf(from, item.kind).indexOf(item.nodeId) === index) return null;
  return { newParentId, index };
}

// The list with the entry at `from` moved so that it sits before the entry that was at `to`
// (or last when `to` is the length).
export function reordered<T>(list: readonly T[], from: number, to: number): T[] {
  if (from < 0 || from >= list.length || to < 0 || to > list.length || to === from || to === from + 1) return [...list];
  const out = [...list];
  const [moved] = out.splice(from, 1);
  out.splice(to > from ? to - 1 : to, 0, moved!);
  return out;
}
