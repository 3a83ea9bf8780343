// The open tabs, their order and their unsaved drafts, kept in the page's own storage so a reload
// or a restart brings them back as they were.
//
// A draft is kept with the stored request it was made from (the collection's revision and a
// fingerprint of the request as stored then). When the tabs come back and the stored request has
// changed since, the draft is not laid over it: the tab opens on the stored request and holds the
// draft aside until the user has seen both and chosen. A draft whose request is gone comes back as
// a new unsaved request, so no edit is ever lost to a restore.

import { batch, createEffect, createSignal, onCleanup, type Accessor } from 'solid-js';
import type { CollectionView, Uuid } from '../api/types';
import { findRequest } from './collections';
import { blankDraft, draftFromNode, requestPatch, type Draft } from './request';

export const TABS_KEY = 'quenlade.tabs';

export interface Base {
  revision: number | null;
  stored: string;
}

export interface StoredRequestTab {
  kind: 'request';
  where: { collectionId: Uuid; requestId: Uuid } | null;
  // Kept only while it holds what the stored request does not (unsaved, or no request at all).
  draft: Draft | null;
  dirty: boolean;
  base: Base | null;
}

export interface StoredEnvironmentTab {
  kind: 'environment';
  id: Uuid;
}

// A collection's or a folder's own tab (folderId null: the collection's).
export interface StoredContainerTab {
  kind: 'container';
  collectionId: Uuid;
  folderId: Uuid | null;
}

export type StoredTab = StoredRequestTab | StoredEnvironmentTab | StoredContainerTab;

export interface StoredTabs {
  version: 1;
  active: number | null;
  tabs: StoredTab[];
}

const EMPTY: StoredTabs = { version: 1, active: null, tabs: [] };

export function fingerprint(draft: Draft): string {
  return JSON.stringify(requestPatch(draft));
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === 'string';

// A kept draft as the editor can show it: the members it must have of the right kind, the rest
// from a blank draft. Anything else is no draft.
export function readDraft(v: unknown): Draft | null {
  if (!isObject(v)) return null;
  const d = { ...blankDraft(), ...v } as Draft;
  const rows = (r: unknown) => Array.isArray(r) && r.every((x) => isObject(x) && isText(x.name) && isText(x.value));
  if (!isText(d.name) || !isText(d.method) || !isText(d.url) || !isText(d.bodyText)) return null;
  if (!rows(d.params) || !rows(d.headers) || !rows(d.formRows) || !rows(d.parts)) return null;
  if (!Array.isArray(d.pathVariables) || !Array.isArray(d.assertions) || !isObject(d.auth)) return null;
  if (!isText(d.preRequestScript) || !isText(d.postResponseScript) || !isText(d.filePath)) return null;
  return d;
}

// Whatever storage holds, the answer is tabs the window can open.
export function readStoredTabs(text: string | null): StoredTabs {
  let v: unknown;
  try {
    v = JSON.parse(text ?? 'null');
  } catch {
    return EMPTY;
  }
  if (!isObject(v) || v.version !== 1 || !Array.isArray(v.tabs)) return EMPTY;
  const tabs: StoredTab[] = [];
  for (const t of v.tabs) {
    if (!isObject(t)) continue;
    if (t.kind === 'environment' && isText(t.id)) tabs.push({ kind: 'environment', id: t.id });
    if (t.kind === 'container' && isText(t.collectionId) && (t.folderId === null || isText(t.folderId)))
      tabs.push({ kind: 'container', collectionId: t.collectionId, folderId: t.folderId });
    if (t.kind !== 'request') continue;
    const w = t.where;
    const where = isObject(w) && isText(w.collectionId) && isText(w.requestId) ? { collectionId: w.collectionId, requestId: w.requestId } : null;
    const draft = readDraft(t.draft);
    const b = t.base;
    const base = isObject(b) && isText(b.stored) && (b.revision === null || typeof b.revision === 'number') ? { revision: b.revision, stored: b.stored } : null;
    // A tab of no request is its draft alone: without one there is nothing to open.
    if (!where && !draft) continue;
    tabs.push({ kind: 'request', where, draft, dirty: t.dirty === true && draft !== null, base });
  }
  const active = typeof v.active === 'number' && Number.isInteger(v.active) && v.active >= 0 && v.active < tabs.length ? v.active : null;
  return { version: 1, active, tabs };
}

export type Restored =
  // The stored request as it is now.
  | { kind: 'stored'; draft: Draft }
  // The draft over a stored request that has not changed since it was made.
  | { kind: 'draft'; draft: Draft }
  // The stored request changed since the draft was made: both, for the user to choose.
  | { kind: 'conflict'; stored: Draft; mine: Draft }
  // The request is gone; the draft, if any, comes back as a new request.
  | { kind: 'orphan'; draft: Draft | null };

export function restoreOf(entry: StoredRequestTab, view: CollectionView | undefined): Restored {
  const node = entry.where && view ? findRequest(view.collection, entry.where.requestId) : null;
  if (!node) return { kind: 'orphan', draft: entry.dirty || !entry.where ? entry.draft : null };
  const stored = draftFromNode(node);
  if (!entry.dirty || !entry.draft) return { kind: 'stored', draft: stored };
  const base = entry.base;
  if (base && (base.revision === view!.revision || base.stored === fingerprint(stored))) return { kind: 'draft', draft: entry.draft };
  // No record of what the draft was made from: equal texts need no question.
  if (!base && fingerprint(entry.draft) === fingerprint(stored)) return { kind: 'stored', draft: stored };
  return { kind: 'conflict', stored, mine: entry.draft };
}

// --- the store in the running page -------------------------------------------------------------

// What the store needs of the page's state: the tabs as the state holds them.
export interface TabLike {
  readonly id: string;
  readonly kind: 'request' | 'environment' | 'container';
}

export interface RequestTabLike extends TabLike {
  readonly kind: 'request';
  draft: Accessor<Draft>;
  setDraft: (d: Draft) => void;
  where: Accessor<{ collectionId: Uuid; requestId: Uuid } | null>;
  dirty: Accessor<boolean>;
  setDirty: (v: boolean) => void;
}

export interface EnvironmentTabLike extends TabLike {
  readonly kind: 'environment';
  readonly environmentId: Uuid;
}

export interface ContainerTabLike extends TabLike {
  readonly kind: 'container';
  readonly collectionId: Uuid;
  readonly folderId: Uuid | null;
}

export interface TabsHost {
  tabs: Accessor<TabLike[]>;
  setTabs: (tabs: TabLike[]) => void;
  activeTab: Accessor<string | null>;
  activate: (tab: TabLike) => void;
  view: (collectionId: Uuid) => CollectionView | undefined;
  read: (collectionId: Uuid) => Promise<CollectionView | undefined>;
  environmentExists: (id: Uuid) => boolean;
  newRequestTab: (draft: Draft, where: { collectionId: Uuid; requestId: Uuid } | null) => RequestTabLike;
  newEnvironmentTab: (id: Uuid) => TabLike;
  newContainerTab: (collectionId: Uuid, folderId: Uuid | null) => TabLike;
  // Storage refused what was kept (too large): said once.
  onRefused: () => void;
}

export interface Conflict {
  mine: Draft;
  stored: Draft;
  base: Base | null;
}

export class TabsStore {
  private readonly bases = new WeakMap<TabLike, Base>();
  private readonly pending: Accessor<Map<string, Conflict>>;
  private readonly setPending: (m: Map<string, Conflict>) => void;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private started = false;
  private refused = false;
  private keepDrafts = true;

  constructor(
    private readonly host: TabsHost,
    private readonly storage: Pick<Storage, 'getItem' | 'setItem'> | null = globalThis.localStorage ?? null,
  ) {
    [this.pending, this.setPending] = createSignal(new Map<string, Conflict>(), { equals: false });
  }

  conflictOf(tab: TabLike): Conflict | undefined {
    return this.pending().get(tab.id);
  }

  // The user chose after seeing both: their draft over the stored request, or the stored one.
  resolve(tab: RequestTabLike, choice: 'mine' | 'stored'): void {
    const c = this.pending().get(tab.id);
    if (!c) return;
    const m = new Map(this.pending());
    m.delete(tab.id);
    batch(() => {
      if (choice === 'mine') {
        const where = tab.where();
        // The draft now stands over the stored request as the user saw it.
        this.bases.set(tab, { revision: where ? this.host.view(where.collectionId)?.revision ?? null : null, stored: fingerprint(c.stored) });
        tab.setDraft(c.mine);
        tab.setDirty(true);
      }
      this.setPending(m);
    });
    this.schedule();
  }

  async restore(): Promise<void> {
    let text: string | null = null;
    try {
      text = this.storage?.getItem(TABS_KEY) ?? null;
    } catch {
      // Nothing kept can be read: the window opens without tabs.
    }
    const kept = readStoredTabs(text);
    const opened: TabLike[] = [];
    const conflicts = new Map<string, Conflict>();
    let active: TabLike | null = null;
    for (const [i, entry] of kept.tabs.entries()) {
      let tab: TabLike | null = null;
      if (entry.kind === 'environment') {
        if (this.host.environmentExists(entry.id)) tab = this.host.newEnvironmentTab(entry.id);
      } else if (entry.kind === 'container') {
        // Opened again only while its collection still exists; the tab itself reads the folder.
        const view = this.host.view(entry.collectionId) ?? (await this.host.read(entry.collectionId).catch(() => undefined));
        if (view) tab = this.host.newContainerTab(entry.collectionId, entry.folderId);
      } else {
        const view = entry.where ? this.host.view(entry.where.collectionId) ?? (await this.host.read(entry.where.collectionId).catch(() => undefined)) : undefined;
        const r = restoreOf(entry, view);
        if (r.kind === 'orphan') {
          if (r.draft) {
            const t = this.host.newRequestTab(r.draft, null);
            t.setDirty(entry.dirty || !entry.where);
            tab = t;
          }
        } else if (r.kind === 'conflict') {
          const t = this.host.newRequestTab(r.stored, entry.where);
          this.bases.set(t, { revision: view?.revision ?? null, stored: fingerprint(r.stored) });
          conflicts.set(t.id, { mine: r.mine, stored: r.stored, base: entry.base });
          tab = t;
        } else {
          const t = this.host.newRequestTab(r.draft, entry.where);
          if (r.kind === 'draft') {
            t.setDirty(true);
            if (entry.base) this.bases.set(t, entry.base);
          }
          tab = t;
        }
      }
      if (!tab) continue;
      opened.push(tab);
      if (kept.active === i) active = tab;
    }
    if (opened.length === 0) return;
    batch(() => {
      this.host.setTabs([...this.host.tabs(), ...opened]);
      this.setPending(conflicts);
    });
    const first = [...conflicts.keys()][0];
    this.host.activate(opened.find((t) => t.id === first) ?? active ?? opened[opened.length - 1]!);
  }

  // From now on every change of the tabs is kept, a moment after it settles and at once when the
  // page is hidden or goes away.
  start(): void {
    if (this.started) return;
    this.started = true;
    createEffect(() => {
      this.snapshot();
      this.noteBases();
      this.schedule();
    });
    if (typeof window === 'undefined') return;
    const flush = () => this.flush();
    const hidden = () => document.visibilityState === 'hidden' && this.flush();
    window.addEventListener('pagehide', flush);
    document.addEventListener('visibilitychange', hidden);
    onCleanup(() => {
      window.removeEventListener('pagehide', flush);
      document.removeEventListener('visibilitychange', hidden);
      this.flush();
    });
  }

  // The window closes after the user chose to give up the unsaved edits: the tabs are kept, the
  // drafts are not.
  forgetDrafts(): void {
    this.keepDrafts = false;
    this.flush();
  }

  flush(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (!this.started) return;
    const text = JSON.stringify(this.snapshot());
    try {
      this.storage?.setItem(TABS_KEY, text);
    } catch {
      if (!this.refused) {
        this.refused = true;
        this.host.onRefused();
      }
    }
  }

  // A clean tab's draft is the stored request: it is the base of the edits that follow. An edit
  // sets the draft a moment before it marks the tab unsaved, so the base is taken once the
  // change has settled, and only from a tab still clean with the same draft.
  private noteBases(): void {
    for (const tab of this.host.tabs()) {
      if (tab.kind !== 'request' || this.pending().has(tab.id)) continue;
      const t = tab as RequestTabLike;
      const where = t.where();
      const draft = t.draft();
      if (!where || t.dirty()) continue;
      queueMicrotask(() => {
        if (t.dirty() || t.draft() !== draft) return;
        // The fingerprint is the stored request's, read as a restore reads it: an editor that
        // fills in its own defaults on a clean draft (a GraphQL pane's empty variables) must not
        // make an unchanged request look changed once the collection's revision moves on.
        const view = this.host.view(where.collectionId);
        const node = view ? findRequest(view.collection, where.requestId) : null;
        this.bases.set(t, { revision: view?.revision ?? null, stored: fingerprint(node ? draftFromNode(node) : draft) });
      });
    }
  }

  private schedule(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.flush(), 400);
  }

  private snapshot(): StoredTabs {
    const tabs = this.host.tabs();
    const activeId = this.host.activeTab();
    const out: StoredTab[] = [];
    let active: number | null = null;
    for (const tab of tabs) {
      if (tab.kind === 'environment') {
        out.push({ kind: 'environment', id: (tab as EnvironmentTabLike).environmentId });
      } else if (tab.kind === 'container') {
        const c = tab as ContainerTabLike;
        out.push({ kind: 'container', collectionId: c.collectionId, folderId: c.folderId });
      } else {
        const t = tab as RequestTabLike;
        const where = t.where();
        const draft = t.draft();
        const conflict = this.pending().get(t.id);
        if (conflict) {
          out.push({ kind: 'request', where, draft: this.keepDrafts ? conflict.mine : null, dirty: this.keepDrafts, base: conflict.base });
        } else {
          const dirty = t.dirty();
          const keep = this.keepDrafts && (dirty || !where);
          if (!keep && !where) continue;
          out.push({ kind: 'request', where, draft: keep ? draft : null, dirty: keep && dirty, base: where ? this.bases.get(t) ?? null : null });
        }
      }
      if (tab.id === activeId) active = out.length - 1;
    }
    return { version: 1, active, tabs: out };
  }
}
