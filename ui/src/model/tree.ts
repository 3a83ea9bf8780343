// The collections as the sidebar shows them: every folder, request and example once, keyed by
// id, with its parent and its children in their sibling order; and the rows of the tree as a
// flat list that opening and closing a folder splices instead of building again. A collection
// is indexed in slices that give the page's thread back between them, so tens of thousands of
// requests never hold it in one long task.

import type { CollectionJson, CollectionSummary, FolderJson, RequestNodeJson, Uuid } from '../api/types';

export type NodeKind = 'collection' | 'folder' | 'request' | 'example';

export interface TreeNode {
  id: Uuid;
  kind: NodeKind;
  collectionId: Uuid;
  parent: TreeNode | null;
  depth: number;
  name: string;
  method: string;
  url: string;
  // Position among the siblings of the same kind, and how many there are.
  index: number;
  siblings: number;
  children: TreeNode[];
  json: CollectionJson | FolderJson | RequestNodeJson | { id: Uuid; name: string };
  // Lower-cased name, method and URL, what the filter looks in.
  hay: string;
  // Made from a row of the tree's first pages: its document has not been read yet, so `json`
  // holds only what the row shows.
  stub?: boolean;
}

// One row of a page of the tree, as the collection_rows command answers it.
export interface TreeRowJson {
  kind: 'folder' | 'request' | 'example';
  id: Uuid;
  parent_id: Uuid | null;
  depth: number;
  index: number;
  siblings: number;
  name: string;
  method: string;
  url: string;
  protocol: string | null;
}

export interface TreeRowsPage {
  collection_id: Uuid;
  revision: number;
  parent_id: Uuid | null;
  rows: TreeRowJson[];
  more: boolean;
}

// A collection listed but not read (yet, or its read failed).
export interface PendingRow {
  kind: 'pending';
  id: Uuid;
  name: string;
}

export type Row = TreeNode | PendingRow;

// How long a slice of indexing may hold the thread before it yields.
const SLICE_MS = 8;

export type Yield = () => Promise<void>;

export const yieldToPage: Yield = () =>
  new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });

const byOrder = <T extends { order?: number; name: string }>(a: T, b: T) =>
  (a.order ?? 0) - (b.order ?? 0) || a.name.localeCompare(b.name);

function sortedByOrder<T extends { order?: number; name: string }>(list: T[] | undefined): T[] {
  if (!list || list.length === 0) return [];
  // Most stored lists are in order already: checking is cheaper than sorting them.
  for (let i = 1; i < list.length; i++) if (byOrder(list[i - 1]!, list[i]!) > 0) return [...list].sort(byOrder);
  return list;
}

function node(
  kind: NodeKind,
  json: TreeNode['json'],
  collectionId: Uuid,
  parent: TreeNode | null,
  index: number,
  siblings: number,
): TreeNode {
  const request = kind === 'request' ? (json as RequestNodeJson).request : null;
  const method = request?.method ?? '';
  const url = request?.url ?? '';
  return {
    id: json.id,
    kind,
    collectionId,
    parent,
    depth: parent ? parent.depth + 1 : 0,
    name: json.name,
    method,
    url,
    index,
    siblings,
    children: [],
    json,
    hay: kind === 'request' ? `${json.name}\n${method}\n${url}`.toLowerCase() : '',
  };
}

// Indexes one collection document, yielding to the page every few milliseconds. Nodes are made
// in the order the tree shows them (each folder's contents before its next sibling), so what is
// indexed at any moment is the top of the tree: `early`, called once at the first yield, may show
// those rows while the rest is still being indexed.
export async function indexCollection(
  collection: CollectionJson,
  pause: Yield = yieldToPage,
  now = () => performance.now(),
  early?: (partial: TreeNode) => void,
): Promise<TreeNode> {
  const root = node('collection', collection, collection.id, null, 0, 1);
  let since = now();
  let made = 0;
  let shown = false;
  const due = () => (++made & 255) === 0 && now() - since > SLICE_MS;
  // The first rows are shown in a task of their own, after the slice that indexed them.
  const rest = async () => {
    await pause();
    if (!shown) {
      shown = true;
      early?.(root);
      await pause();
    }
    since = now();
  };
  const fill = async (parent: TreeNode): Promise<void> => {
    const folder = parent.json as FolderJson;
    const folders = sortedByOrder(folder.folders);
    const requests = sortedByOrder(folder.requests);
    for (let i = 0; i < folders.length; i++) {
      const child = node('folder', folders[i]!, root.id, parent, i, folders.length);
      parent.children.push(child);
      if (due()) await rest();
      await fill(child);
    }
    for (let i = 0; i < requests.length; i++) {
      const r = requests[i]!;
      const child = node('request', r, root.id, parent, i, requests.length);
      parent.children.push(child);
      const examples = (r.examples ?? []) as { id: Uuid; name: string }[];
      examples.forEach((e, j) => child.children.push(node('example', e, root.id, child, j, examples.length)));
      if (due()) await rest();
    }
  };
  await fill(root);
  return root;
}

// A collection's root made from the first page of its rows, drawn while its document is still on
// its way. The rows come in the order the tree shows them, so each one's parent is made before it.
export function rootFromRows(summary: CollectionSummary, rows: TreeRowJson[]): TreeNode {
  const root = node('collection', { id: summary.id, name: summary.name } as CollectionJson, summary.id, null, 0, 1);
  root.stub = true;
  addRows(root, rows);
  return root;
}

// Adds a further page of rows below a root made by `rootFromRows`; a row whose parent is not
// among the rows before it is left out.
export function addRows(root: TreeNode, rows: TreeRowJson[]): TreeNode[] {
  const parents = new Map<Uuid, TreeNode>();
  const added: TreeNode[] = [];
  const parentOf = (id: Uuid | null): TreeNode | undefined => {
    if (id === null) return root;
    let p = parents.get(id);
    if (!p) {
      // Only the last child of each node can be the parent of a row of a later page.
      for (let n: TreeNode | undefined = root; n; n = n.children[n.children.length - 1]) {
        if (n.id === id) {
          p = n;
          break;
        }
      }
      if (p) parents.set(id, p);
    }
    return p;
  };
  for (const r of rows) {
    const parent = parentOf(r.parent_id);
    if (!parent) continue;
    const json =
      r.kind === 'request'
        ? ({ id: r.id, name: r.name, request: { method: r.method, url: r.url }, protocol: r.protocol === null ? null : [r.protocol] } as unknown as RequestNodeJson)
        : ({ id: r.id, name: r.name } as FolderJson);
    const child = node(r.kind, json, root.id, parent, r.index, r.siblings);
    child.stub = true;
    parent.children.push(child);
    if (r.kind !== 'example') parents.set(r.id, child);
    added.push(child);
  }
  return added;
}

// Every node below `n` in tree order, walked without a generator or a call per level: put and
// filter visit tens of thousands of nodes in one task.
export function eachBelow(n: TreeNode, visit: (d: TreeNode) => void): void {
  const stack: TreeNode[] = [];
  for (let i = n.children.length - 1; i >= 0; i--) stack.push(n.children[i]!);
  while (stack.length > 0) {
    const d = stack.pop()!;
    visit(d);
    for (let i = d.children.length - 1; i >= 0; i--) stack.push(d.children[i]!);
  }
}

// The names of the folders above a node, the collection's first.
export function folderPath(n: TreeNode): string {
  const names: string[] = [];
  for (let p = n.parent; p; p = p.parent) names.push(p.name);
  return names.reverse().join(' / ');
}

// The folders above a node, outermost first, as their documents have them.
export function foldersAbove(n: TreeNode): FolderJson[] {
  const folders: FolderJson[] = [];
  for (let p = n.parent; p && p.kind === 'folder'; p = p.parent) folders.push(p.json as FolderJson);
  return folders.reverse();
}

// The nodes of every collection by id, in a map of each collection's own: a collection read
// anew takes the place of its map at once, however many nodes it holds, and the map can be
// built a slice at a time beforehand.
export class NodesById {
  private readonly of = new Map<Uuid, Map<Uuid, TreeNode>>();

  get(id: Uuid): TreeNode | undefined {
    for (const nodes of this.of.values()) {
      const n = nodes.get(id);
      if (n) return n;
    }
    return undefined;
  }

  *values(): IterableIterator<TreeNode> {
    for (const nodes of this.of.values()) yield* nodes.values();
  }

  get size(): number {
    let size = 0;
    for (const nodes of this.of.values()) size += nodes.size;
    return size;
  }

  collection(id: Uuid): Map<Uuid, TreeNode> | undefined {
    return this.of.get(id);
  }

  set(collectionId: Uuid, nodes: Map<Uuid, TreeNode>): void {
    this.of.set(collectionId, nodes);
  }

  delete(collectionId: Uuid): void {
    this.of.delete(collectionId);
  }
}

// A root and every node below it by id.
function nodesOf(root: TreeNode): Map<Uuid, TreeNode> {
  const nodes = new Map<Uuid, TreeNode>([[root.id, root]]);
  eachBelow(root, (d) => nodes.set(d.id, d));
  return nodes;
}

export class Tree {
  readonly roots = new Map<Uuid, TreeNode>();
  readonly byId = new NodesById();
  // Folders and collections shown closed; everything starts open.
  readonly closed = new Set<Uuid>();
  // Collections shown from the top of their index while the rest of it is still being built.
  readonly partial = new Set<Uuid>();
  rows: Row[] = [];
  private order: CollectionSummary[] = [];

  // Replaces a collection's nodes with those of its newly read document; what was closed stays
  // closed. A partial root is put again, whole, once its index is built.
  put(root: TreeNode, partial = false): void {
    this.take(root, nodesOf(root), partial);
  }

  // `put` of a whole root of tens of thousands of nodes, its nodes listed by id in slices that
  // give the page's thread back between them; the tree takes the root in the last slice, so what
  // it shows changes at one moment as with `put`. Nothing is put once `current` says the root
  // is no longer the collection's latest. Whether it was put.
  async putInSlices(root: TreeNode, current: () => boolean, pause: Yield = yieldToPage, now = () => performance.now()): Promise<boolean> {
    const nodes = new Map<Uuid, TreeNode>([[root.id, root]]);
    const stack: TreeNode[] = [root];
    let since = now();
    let made = 0;
    while (stack.length > 0) {
      const d = stack.pop()!;
      nodes.set(d.id, d);
      for (let i = d.children.length - 1; i >= 0; i--) stack.push(d.children[i]!);
      if ((++made & 1023) === 0 && now() - since > SLICE_MS) {
        await pause();
        if (!current()) return false;
        since = now();
      }
    }
    if (!current()) return false;
    this.take(root, nodes, false);
    return true;
  }

  private take(root: TreeNode, nodes: Map<Uuid, TreeNode>, partial: boolean): void {
    if (partial) this.partial.add(root.id);
    else this.partial.delete(root.id);
    this.roots.set(root.id, root);
    this.byId.set(root.id, nodes);
    this.layout();
  }

  // Rows added below a root already put (a further page of a collection read in pages).
  grow(root: TreeNode, added: TreeNode[]): void {
    if (this.roots.get(root.id) !== root || added.length === 0) return;
    const nodes = this.byId.collection(root.id);
    if (nodes) for (const n of added) nodes.set(n.id, n);
    this.layout();
  }

  remove(collectionId: Uuid): void {
    if (!this.roots.has(collectionId)) return;
    this.byId.delete(collectionId);
    this.roots.delete(collectionId);
    this.partial.delete(collectionId);
    this.layout();
  }

  list(order: CollectionSummary[]): void {
    this.order = order;
    this.layout();
  }

  isOpen(n: TreeNode): boolean {
    return !this.closed.has(n.id);
  }

  // Opens or closes a folder or collection by splicing its rows in or out of the list.
  toggle(n: TreeNode, open = !this.isOpen(n)): boolean {
    if (n.kind !== 'folder' && n.kind !== 'collection') return false;
    if (open === this.isOpen(n)) return false;
    const at = this.rows.indexOf(n);
    if (open) this.closed.delete(n.id);
    else this.closed.add(n.id);
    if (at < 0) return true;
    if (open) {
      const shown: Row[] = [];
      this.visible(n, shown);
      spliceIn(this.rows, at + 1, shown);
    } else {
      let end = at + 1;
      while (end < this.rows.length && isBelow(this.rows[end]!, n)) end++;
      this.rows.splice(at + 1, end - at - 1);
    }
    return true;
  }

  // Opens every folder above the node, so its row is in the list; its row's index.
  reveal(n: TreeNode): number {
    let changed = false;
    for (let p = n.parent; p; p = p.parent) if (this.closed.delete(p.id)) changed = true;
    if (changed) this.layout();
    return this.rows.indexOf(n);
  }

  // The requests whose name, method or URL hold the query, in tree order.
  filter(query: string): TreeNode[] {
    const q = query.trim().toLowerCase();
    if (q === '') return [];
    const out: TreeNode[] = [];
    for (const summary of this.order) {
      const root = this.roots.get(summary.id);
      if (!root) continue;
      eachBelow(root, (d) => {
        if (d.kind === 'request' && d.hay.includes(q)) out.push(d);
      });
    }
    return out;
  }

  // A rename shown before the collection's answer comes back.
  rename(id: Uuid, name: string): TreeNode | null {
    const n = this.byId.get(id);
    if (!n) return null;
    n.name = name;
    if (n.kind === 'request') n.hay = `${name}\n${n.method}\n${n.url}`.toLowerCase();
    return n;
  }

  private layout() {
    const rows: Row[] = [];
    for (const summary of this.order) {
      const root = this.roots.get(summary.id);
      if (!root) {
        rows.push({ kind: 'pending', id: summary.id, name: summary.name });
        continue;
      }
      rows.push(root);
      if (this.isOpen(root)) this.visible(root, rows);
    }
    this.rows = rows;
  }

  private visible(n: TreeNode, out: Row[]) {
    for (const c of n.children) {
      out.push(c);
      if ((c.kind === 'request' || this.isOpen(c)) && c.children.length > 0) this.visible(c, out);
    }
  }
}

function isBelow(row: Row, n: TreeNode): boolean {
  if (row.kind === 'pending') return false;
  for (let p = row.parent; p; p = p.parent) if (p === n) return true;
  return false;
}

// `splice(at, 0, ...items)` without putting tens of thousands of arguments on the stack.
function spliceIn<T>(list: T[], at: number, items: T[]) {
  if (items.length === 0) return;
  const tail = list.splice(at);
  for (const i of items) list.push(i);
  for (const t of tail) list.push(t);
}
