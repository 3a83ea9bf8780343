import { describe, expect, it } from 'vitest';
import type { CollectionView, RequestNodeJson } from '../api/types';
import { blankDraft, draftFromNode, type Draft } from './request';
import { fingerprint, readStoredTabs, restoreOf, TABS_KEY, TabsStore, type StoredRequestTab, type TabsHost } from './tabs_store';
import { createRoot, createSignal } from 'solid-js';

const node = (url: string): RequestNodeJson => ({ id: 'r1', name: 'Ping', request: { name: '', method: 'GET', url, headers: [['Accept', '*/*']] } });
const view = (url: string, revision: number): CollectionView => ({ collection: { id: 'c1', name: 'Shop', requests: [node(url)] }, revision, updated_at: null });
const where = { collectionId: 'c1', requestId: 'r1' };
const edited = (url: string): Draft => ({ ...draftFromNode(node('http://a/one')), url });

describe('kept tabs read back', () => {
  it('opens nothing from what is not its own form', () => {
    for (const text of [null, '', 'not json', '[]', '{"version": 2, "tabs": []}', '{"version": 1, "tabs": {}}']) {
      expect(readStoredTabs(text)).toEqual({ version: 1, active: null, tabs: [] });
    }
  });

  it('keeps the tabs it can open, in their order, and drops the rest', () => {
    const kept = {
      version: 1,
      active: 2,
      tabs: [
        { kind: 'environment', id: 'e1' },
        { kind: 'request', where, draft: null, dirty: false, base: null },
        { kind: 'request', where: null, draft: { ...blankDraft(), url: 'http://new' }, dirty: true, base: null },
        { kind: 'request', where: null, draft: null, dirty: true },
        { kind: 'request', where, draft: { name: 5 }, dirty: true, base: { revision: 'x', stored: 1 } },
        { kind: 'mystery' },
        'text',
      ],
    };
    const got = readStoredTabs(JSON.stringify(kept));
    expect(got.tabs.map((t) => t.kind)).toEqual(['environment', 'request', 'request', 'request']);
    expect(got.active).toBe(2);
    const [, clean, fresh, broken] = got.tabs as StoredRequestTab[];
    expect(clean).toEqual({ kind: 'request', where, draft: null, dirty: false, base: null });
    expect(fresh!.draft!.url).toBe('http://new');
    // A draft that is not one is dropped, and with it the unsaved mark; the stored request opens.
    expect(broken).toEqual({ kind: 'request', where, draft: null, dirty: false, base: null });
  });

  it('forgets an active index that names no tab', () => {
    expect(readStoredTabs('{"version": 1, "active": 3, "tabs": [{"kind": "environment", "id": "e"}]}').active).toBeNull();
  });
});

describe('a kept draft against the stored request', () => {
  const madeFrom = { revision: 4, stored: fingerprint(draftFromNode(node('http://a/one'))) };
  const entry = (draft: Draft | null, base = madeFrom): StoredRequestTab => ({ kind: 'request', where, draft, dirty: draft !== null, base });
  const cases: { what: string; entry: StoredRequestTab; view: CollectionView | undefined; want: string }[] = [
    { what: 'no draft: the stored request', entry: entry(null), view: view('http://a/changed', 9), want: 'stored' },
    { what: 'same revision: the draft', entry: entry(edited('http://a/mine')), view: view('http://a/one', 4), want: 'draft' },
    { what: 'a newer revision that left this request alone: the draft', entry: entry(edited('http://a/mine')), view: view('http://a/one', 7), want: 'draft' },
    { what: 'a newer revision that changed this request: both', entry: entry(edited('http://a/mine')), view: view('http://a/theirs', 7), want: 'conflict' },
    { what: 'no record of the base and a different request: both', entry: { ...entry(edited('http://a/mine')), base: null }, view: view('http://a/one', 4), want: 'conflict' },
    { what: 'the request is gone: the draft as a new one', entry: entry(edited('http://a/mine')), view: undefined, want: 'orphan' },
  ];
  for (const c of cases) {
    it(c.what, () => {
      const r = restoreOf(c.entry, c.view);
      expect(r.kind).toBe(c.want);
      if (r.kind === 'conflict') {
        expect(r.mine.url).toBe('http://a/mine');
        expect(r.stored.url).toBe(c.view!.collection.requests![0]!.request.url);
      }
      if (r.kind === 'orphan') expect(r.draft?.url).toBe('http://a/mine');
    });
  }
});

describe('the running store', () => {
  // A page's worth of tabs over a map as storage.
  function page(storage: Map<string, string>, v: CollectionView | undefined) {
    return createRoot((dispose) => {
      const [tabs, setTabs] = createSignal<any[]>([]);
      const [active, setActive] = createSignal<string | null>(null);
      let n = 0;
      const host: TabsHost = {
        tabs,
        setTabs,
        activeTab: active,
        activate: (t) => setActive(t.id),
        view: () => v,
        read: async () => v,
        environmentExists: () => true,
        newRequestTab: (d, w) => {
          const [draft, setDraft] = createSignal(d);
          const [dirty, setDirty] = createSignal(false);
          const [wh] = createSignal(w);
          return { id: `t${n++}`, kind: 'request', draft, setDraft, dirty, setDirty, where: wh };
        },
        newEnvironmentTab: (id) => ({ id: `t${n++}`, kind: 'environment', environmentId: id }) as never,
        newContainerTab: (collectionId, folderId) => ({ id: `t${n++}`, kind: 'container', collectionId, folderId }) as never,
        onRefused: () => undefined,
      };
      const store = new TabsStore(host, { getItem: (k) => storage.get(k) ?? null, setItem: (k, val) => void storage.set(k, val) });
      return { store, tabs, active, dispose };
    });
  }

  it('brings back a draft made over a request that changed since, holding it aside until the user chooses', async () => {
    const storage = new Map<string, string>();
    const base = { revision: 4, stored: fingerprint(draftFromNode(node('http://a/one'))) };
    storage.set(TABS_KEY, JSON.stringify({ version: 1, active: 0, tabs: [{ kind: 'request', where, draft: edited('http://a/mine'), dirty: true, base }] }));
    const second = page(storage, view('http://a/theirs', 5));
    await second.store.restore();
    const [back] = second.tabs();
    expect(back.draft().url).toBe('http://a/theirs');
    expect(back.dirty()).toBe(false);
    const c = second.store.conflictOf(back)!;
    expect([c.mine.url, c.stored.url]).toEqual(['http://a/mine', 'http://a/theirs']);
    // Until the user chose, the draft is what is kept.
    createRoot(() => second.store.start());
    second.store.flush();
    expect(JSON.parse(storage.get(TABS_KEY)!).tabs[0].draft.url).toBe('http://a/mine');
    second.store.resolve(back, 'mine');
    expect(back.draft().url).toBe('http://a/mine');
    expect(back.dirty()).toBe(true);
    expect(second.store.conflictOf(back)).toBeUndefined();
    second.dispose();
  });
});
