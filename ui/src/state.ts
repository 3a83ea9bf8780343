// What the page holds while it runs: the command client, the reads it has cached, the open tabs
// and their sends.

import { createEffect, createSignal, on, type Accessor, type Setter } from 'solid-js';
import { Client } from './api/client';
import { CommandError } from './api/errors';
import { errorSentence } from './model/failure';
import type {
  CollectionJson,
  FolderJson,
  CollectionSummary,
  CollectionView,
  EnvironmentSummary,
  EnvironmentView,
  HistoryItem,
  RequestNodeJson,
  SendResult,
  Uuid,
} from './api/types';
import { Collections, findRequest, sortedChildren } from './model/collections';
import { foldersAbove, indexCollection, rootFromRows, Tree, yieldToPage, type TreeNode } from './model/tree';
import { HistoryPages, HistorySearch, type HistoryHit } from './model/history';
import { OneSearch, searchingOneAtATime } from './model/search';
import { scopeOf, type Scope } from './model/variables';
import { blankDraft, draftFromNode, draftFromRequest, newId, requestPatch, sendArgs, type Draft } from './model/request';

export type TabKind = 'request' | 'environment' | 'container';

// Rows of a collection's tree asked for before anything else of it: a screenful and some, so the
// answer is small whatever the collection's size. The rest of the tree comes with the whole
// document, indexed a slice at a time: further pages of rows each held the page's thread for
// 50 to 100 ms at 50,000 requests, as every page laid out and measured the whole list again.
const FIRST_ROWS = 100;

export interface Where {
  collectionId: Uuid;
  requestId: Uuid;
}

export class RequestTab {
  readonly id = newId();
  readonly kind = 'request' as const;
  readonly draft: Accessor<Draft>;
  readonly setDraft: Setter<Draft>;
  readonly where: Accessor<Where | null>;
  readonly setWhere: Setter<Where | null>;
  readonly sending: Accessor<Uuid | null>;
  readonly setSending: Setter<Uuid | null>;
  readonly result: Accessor<SendResult | null>;
  readonly setResult: Setter<SendResult | null>;
  readonly error: Accessor<string | null>;
  readonly setError: Setter<string | null>;
  readonly missing: Accessor<boolean>;
  readonly setMissing: Setter<boolean>;
  readonly dirty: Accessor<boolean>;
  readonly setDirty: Setter<boolean>;
  // The protected environment a send waits on the user's confirmation for.
  readonly confirming: Accessor<EnvironmentSummary | null>;
  readonly setConfirming: Setter<EnvironmentSummary | null>;
  // The conversation of an ended live session this tab was reopened from, as history kept it.
  transcript: unknown = null;

  constructor(draft: Draft, where: Where | null) {
    [this.draft, this.setDraft] = createSignal(draft);
    [this.where, this.setWhere] = createSignal(where);
    [this.sending, this.setSending] = createSignal<Uuid | null>(null);
    [this.result, this.setResult] = createSignal<SendResult | null>(null);
    [this.error, this.setError] = createSignal<string | null>(null);
    [this.missing, this.setMissing] = createSignal(false);
    [this.dirty, this.setDirty] = createSignal(false);
    [this.confirming, this.setConfirming] = createSignal<EnvironmentSummary | null>(null);
  }

  edit(change: (d: Draft) => Draft): void {
    this.setDraft((d) => change(d));
    this.setDirty(true);
  }
}

export class EnvironmentTab {
  readonly id = newId();
  readonly kind = 'environment' as const;
  constructor(readonly environmentId: Uuid) {}
}

// A collection's or a folder's own settings: folderId null is the collection itself.
export class ContainerTab {
  readonly id = newId();
  readonly kind = 'container' as const;
  constructor(
    readonly collectionId: Uuid,
    readonly folderId: Uuid | null,
  ) {}
}

export type Tab = RequestTab | EnvironmentTab | ContainerTab;

// A question the page puts to the user in a dialog; `cancel` is the answer Escape gives.
export interface Choice {
  id: string;
  label: string;
  danger?: boolean;
}

export interface Question {
  title: string;
  text: string;
  choices: Choice[];
  cancel: string;
  answer: (id: string) => void;
}

// A request tab waiting for the user to pick where it is saved.
export interface SaveAsRequest {
  tab: RequestTab;
  done: (saved: boolean) => void;
}

// A place a request can be saved into: a collection, or a folder in it.
export interface Place {
  collectionId: Uuid;
  parentId: Uuid | null;
  label: string;
}

export class AppState {
  readonly client: Client;
  readonly collections: Collections;
  readonly history: HistoryPages;

  readonly collectionList: Accessor<CollectionSummary[]>;
  private readonly setCollectionList: Setter<CollectionSummary[]>;
  readonly collectionViews: Accessor<Map<Uuid, CollectionView>>;
  private readonly setCollectionViews: Setter<Map<Uuid, CollectionView>>;
  readonly environments: Accessor<EnvironmentSummary[]>;
  readonly setEnvironments: Setter<EnvironmentSummary[]>;
  readonly activeEnvironment: Accessor<Uuid | null>;
  readonly setActiveEnvironment: Setter<Uuid | null>;
  readonly historyItems: Accessor<HistoryItem[]>;
  private readonly setHistoryItems: Setter<HistoryItem[]>;
  readonly historyDone: Accessor<boolean>;
  private readonly setHistoryDone: Setter<boolean>;
  readonly historySearch: HistorySearch;
  readonly searches: OneSearch;
  readonly historyQuery: Accessor<string>;
  private readonly setHistoryQuery: Setter<string>;
  // The entries the query finds, or null while there is no query.
  readonly historyHits: Accessor<HistoryHit[] | null>;
  private readonly setHistoryHits: Setter<HistoryHit[] | null>;
  readonly tabs: Accessor<Tab[]>;
  readonly setTabs: Setter<Tab[]>;
  readonly activeTab: Accessor<string | null>;
  readonly setActiveTab: Setter<string | null>;
  readonly notice: Accessor<string | null>;
  readonly setNotice: Setter<string | null>;
  readonly question: Accessor<Question | null>;
  private readonly setQuestion: Setter<Question | null>;
  readonly savingAs: Accessor<SaveAsRequest | null>;
  private readonly setSavingAs: Setter<SaveAsRequest | null>;
  // The active environment and the globals as last read, for the variables a request sees.
  readonly scopeEnvironments: Accessor<{ environment: EnvironmentView | null; globals: EnvironmentView | null }>;
  private readonly setScopeEnvironments: Setter<{ environment: EnvironmentView | null; globals: EnvironmentView | null }>;
  private scopeReads = 0;
  // The collections as the sidebar's tree shows them, indexed from each document read, and a
  // counter that moves on whenever the tree changes.
  readonly tree = new Tree();
  readonly treeVersion: Accessor<number>;
  private readonly setTreeVersion: Setter<number>;
  private readonly indexed = new Map<Uuid, CollectionView>();
  // Moves on when the user asks for the request filter (Ctrl+Shift+F, the palette).
  readonly filterAsked: Accessor<number>;
  private readonly setFilterAsked: Setter<number>;

  constructor(client: Client) {
    this.client = client;
    const call = <T,>(name: string, args?: object) => client.call<T>(name, args);
    this.collections = new Collections(call);
    this.history = new HistoryPages(call);
    [this.collectionList, this.setCollectionList] = createSignal<CollectionSummary[]>([]);
    [this.collectionViews, this.setCollectionViews] = createSignal(new Map(), { equals: false });
    [this.environments, this.setEnvironments] = createSignal<EnvironmentSummary[]>([]);
    [this.activeEnvironment, this.setActiveEnvironment] = createSignal<Uuid | null>(null);
    [this.historyItems, this.setHistoryItems] = createSignal<HistoryItem[]>([]);
    [this.historyDone, this.setHistoryDone] = createSignal(true);
    // The history's search and the palette's share one line to the store: one search at a time.
    this.searches = new OneSearch(call);
    this.historySearch = new HistorySearch(searchingOneAtATime(call, this.searches));
    [this.historyQuery, this.setHistoryQuery] = createSignal('');
    [this.historyHits, this.setHistoryHits] = createSignal<HistoryHit[] | null>(null);
    [this.tabs, this.setTabs] = createSignal<Tab[]>([]);
    [this.activeTab, this.setActiveTab] = createSignal<string | null>(null);
    [this.notice, this.setNotice] = createSignal<string | null>(null);
    [this.question, this.setQuestion] = createSignal<Question | null>(null);
    [this.savingAs, this.setSavingAs] = createSignal<SaveAsRequest | null>(null);
    [this.scopeEnvironments, this.setScopeEnvironments] = createSignal({ environment: null, globals: null } as {
      environment: EnvironmentView | null;
      globals: EnvironmentView | null;
    });
    // Every change of an environment reads the list again, so the variables follow it.
    createEffect(on([this.environments, this.activeEnvironment], () => void this.refreshScopes(), { defer: true }));
    [this.treeVersion, this.setTreeVersion] = createSignal(0);
    [this.filterAsked, this.setFilterAsked] = createSignal(0);
    this.collections.onChange = () => {
      this.setCollectionList([...this.collections.list]);
      this.setCollectionViews(this.collections.views);
      this.followCollections();
    };
  }

  treeChanged(): void {
    this.setTreeVersion((v) => v + 1);
  }

  askFilter(): void {
    this.setFilterAsked((n) => n + 1);
  }

  // Each collection document read or answered is indexed once, in slices; a document replaced
  // while its index is being built is dropped for the newer one.
  private followCollections(): void {
    const list = this.collections.list;
    this.tree.list(list);
    for (const [id, view] of this.collections.views) {
      if (this.indexed.get(id) === view) continue;
      this.indexed.set(id, view);
      // A collection not shown yet shows its first rows as soon as they are indexed; one shown
      // already keeps its rows until the new index is whole.
      const early = this.tree.roots.has(id)
        ? undefined
        : (partial: TreeNode) => {
            if (this.indexed.get(id) !== view) return;
            this.tree.put(partial, true);
            this.treeChanged();
          };
      // The index is begun in a task after the document's arrival, which holds its own task
      // already; the whole index is put in slices after its last one, and the tree's rows drawn
      // again in a task of their own: at tens of thousands of requests listing the nodes, laying
      // out the rows and drawing them held the page's thread past 50 ms together.
      const current = () => this.indexed.get(id) === view;
      void (async () => {
        await yieldToPage();
        if (!current()) return;
        const root = await indexCollection(view.collection, undefined, undefined, early);
        await yieldToPage();
        if (!(await this.tree.putInSlices(root, current))) return;
        await yieldToPage();
        this.treeChanged();
      })();
    }
    for (const id of [...this.indexed.keys()]) {
      if (this.collections.views.has(id)) continue;
      this.indexed.delete(id);
      this.tree.remove(id);
    }
    this.treeChanged();
  }

  // Shown in the tree at once; the answer's document then replaces it, and a failure puts the
  // stored name back.
  private renamedAtOnce(collectionId: Uuid, id: Uuid, name: string): () => void {
    const before = this.tree.byId.get(id)?.name;
    this.tree.rename(id, name.trim());
    this.treeChanged();
    return () => {
      if (before === undefined) return;
      this.tree.rename(id, before);
      this.indexed.delete(collectionId);
      this.followCollections();
    };
  }

  async renameCollection(id: Uuid, name: string): Promise<void> {
    const undo = this.renamedAtOnce(id, id, name);
    await this.collections.rename(id, name).catch((e) => {
      undo();
      throw e;
    });
  }

  // A request renamed in the tree keeps the rest of what is stored; an open tab of it that
  // holds no edits takes the new name too.
  async renameRequest(collectionId: Uuid, node: RequestNodeJson, name: string): Promise<void> {
    const undo = this.renamedAtOnce(collectionId, node.id, name);
    const draft = { ...draftFromNode(node), name: name.trim() };
    try {
      await this.collections.saveNode(collectionId, node.id, requestPatch(draft));
      for (const t of this.tabs()) {
        if (t instanceof RequestTab && t.where()?.requestId === node.id && !t.dirty()) t.setDraft((d) => ({ ...d, name: draft.name }));
      }
    } catch (error) {
      undo();
      this.fail(error);
    }
  }

  fail(error: unknown): void {
    this.setNotice(errorSentence(error));
  }

  // --- reads --------------------------------------------------------------------------------

  // Everything the workspace shows; at start-up the history is read once the first view is
  // drawn (`history: false`), since no first view shows it.
  async loadAll(options: { history?: boolean } = {}): Promise<void> {
    const lists = await Promise.allSettled([
      this.collections.refreshList().then((list) => Promise.allSettled(list.map((c) => this.readCollection(c)))),
      this.refreshEnvironments(),
      options.history === false ? Promise.resolve() : this.refreshHistory(),
    ]);
    for (const l of lists) if (l.status === 'rejected') this.fail(l.reason);
  }

  // A collection's tree is drawn from its first rows, asked for on their own; the whole
  // document, which the rest of the tree and editing need, is read behind them and then takes
  // their place.
  private readCollection(summary: CollectionSummary): Promise<CollectionView> {
    const rows = this.collections.rows(summary.id, 0, FIRST_ROWS);
    const whole = this.collections.get(summary.id);
    let done = false;
    const settle = () => (done = true);
    whole.then(settle, settle);
    void rows
      .then((page) => {
        // Whatever else put the collection in the tree (its document read) is newer than the rows.
        if (done || this.tree.roots.has(summary.id)) return;
        this.tree.put(rootFromRows(summary, page.rows), true);
        this.treeChanged();
      })
      .catch(() => undefined);
    return whole;
  }

  async refreshEnvironments(): Promise<void> {
    const [list, active] = await Promise.all([
      this.client.call<EnvironmentSummary[]>('environments_list'),
      this.client.call<Uuid | null>('environment_active'),
    ]);
    this.setEnvironments(list);
    this.setActiveEnvironment(active);
  }

  // Makes an environment (or none) the active one; the core answers what is active now.
  chooseEnvironment(id: Uuid | null): void {
    void this.client
      .call<Uuid | null>('environment_set_active', { id })
      .then((now) => this.setActiveEnvironment(now))
      .catch((e) => this.fail(e));
  }

  // A search on screen is asked again, so a new send that matches shows up in it.
  // A read overtaken by a later one is dropped. The highlighting is a help, so a failed read
  // leaves the last variables in place instead of a notice.
  async refreshScopes(): Promise<void> {
    const mine = ++this.scopeReads;
    const active = this.activeEnvironment();
    try {
      const [globals, environment] = await Promise.all([
        this.client.call<EnvironmentView>('environment_globals'),
        active ? this.client.call<EnvironmentView>('environment_get', { id: active }) : Promise.resolve(null),
      ]);
      if (mine === this.scopeReads) this.setScopeEnvironments({ environment, globals });
    } catch {
      // kept as they were
    }
  }

  // What `{{name}}` references in the tab's texts resolve to.
  scopeFor(tab: RequestTab): Scope {
    const where = tab.where();
    const view = where ? this.collectionViews().get(where.collectionId) : undefined;
    return scopeOf({
      ...this.scopeEnvironments(),
      collection: view?.collection ?? null,
      requestId: where?.requestId ?? null,
      folders: view && where ? this.indexedFolders(view.collection, where.requestId) : null,
    });
  }

  // The folders above a request, from the tree's index when it was built from this very
  // document: walking a document of tens of thousands of requests for every field that shows a
  // reference would cost the opening of a tab more than the tab's own drawing.
  private indexedFolders(collection: CollectionJson, requestId: Uuid): FolderJson[] | null {
    const n = this.tree.byId.get(requestId);
    if (!n || n.kind !== 'request' || this.tree.roots.get(n.collectionId)?.json !== collection) return null;
    return foldersAbove(n);
  }

  async refreshHistory(): Promise<void> {
    this.setHistoryItems([...(await this.history.first())]);
    this.setHistoryDone(this.history.done);
    if (this.historyQuery().trim() !== '') await this.searchHistory(this.historyQuery());
  }

  async searchHistory(query: string): Promise<void> {
    this.setHistoryQuery(query);
    const hits = await this.historySearch.find(query);
    if (hits === null) return;
    this.setHistoryHits(query.trim() === '' ? null : hits);
  }

  async moreHistory(): Promise<void> {
    this.setHistoryItems([...(await this.history.more())]);
    this.setHistoryDone(this.history.done);
  }

  async clearHistory(): Promise<void> {
    await this.history.clear();
    this.setHistoryItems([]);
    this.setHistoryDone(true);
    if (this.historyHits() !== null) this.setHistoryHits([]);
  }

  async refreshCookies(): Promise<void> {
    // The cookie list has no screen yet; reading it keeps the order of refreshes the contract asks.
    await this.client.call('cookies_list').catch(() => undefined);
  }

  // --- tabs ---------------------------------------------------------------------------------

  // The screen's note to the core waits until the tab's frame is drawn: the call's own start
  // cost the opening of a tab a few milliseconds of its frame, and nothing waits for its answer.
  activate(tab: Tab): void {
    this.setActiveTab(tab.id);
    const note = () => void this.client.call('usage_screen', { screen: tab.kind }).catch(() => undefined);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(note, 0));
    else setTimeout(note, 0);
  }

  open(tab: Tab): void {
    this.setTabs((tabs) => [...tabs, tab]);
    this.activate(tab);
  }

  openNew(): RequestTab {
    const tab = new RequestTab(blankDraft(), null);
    this.open(tab);
    return tab;
  }

  openRequest(collectionId: Uuid, requestId: Uuid): void {
    const existing = this.tabs().find(
      (t) => t instanceof RequestTab && t.where()?.requestId === requestId,
    );
    if (existing) return this.activate(existing);
    const indexed = this.tree.byId.get(requestId);
    const view = this.collections.views.get(collectionId);
    const node = indexed?.kind === 'request' && indexed.collectionId === collectionId && !indexed.stub
      ? (indexed.json as RequestNodeJson)
      : view
        ? findRequest(view.collection, requestId)
        : null;
    if (!node) {
      // A row drawn before its document came: the tab opens once the read under way is done.
      if (indexed?.stub && !view) {
        void this.collections.read(collectionId).then(
          () => this.openRequest(collectionId, requestId),
          (e) => this.fail(e),
        );
      }
      return;
    }
    this.open(new RequestTab(draftFromNode(node), { collectionId, requestId }));
  }

  openContainer(collectionId: Uuid, folderId: Uuid | null): void {
    const existing = this.tabs().find((t) => t instanceof ContainerTab && t.collectionId === collectionId && t.folderId === folderId);
    if (existing) return this.activate(existing);
    this.open(new ContainerTab(collectionId, folderId));
  }

  openEnvironment(id: Uuid): void {
    const existing = this.tabs().find((t) => t instanceof EnvironmentTab && t.environmentId === id);
    if (existing) return this.activate(existing);
    this.open(new EnvironmentTab(id));
  }

  // One question at a time: a second one while a dialog is open answers the first with its
  // cancel, so no caller waits for ever.
  ask(title: string, text: string, choices: Choice[], cancel: string): Promise<string> {
    this.question()?.answer(this.question()!.cancel);
    return new Promise((resolve) => {
      const question: Question = {
        title,
        text,
        choices,
        cancel,
        answer: (id) => {
          if (this.question() === question) this.setQuestion(null);
          resolve(id);
        },
      };
      this.setQuestion(question);
    });
  }

  dirtyTabs(): RequestTab[] {
    return this.tabs().filter((t): t is RequestTab => t instanceof RequestTab && t.dirty());
  }

  // Closing as the user asks: a tab with unsaved edits is closed only once they are saved or
  // the user chose to discard them. Answers whether the tab was closed.
  async requestClose(tab: Tab): Promise<boolean> {
    if (tab instanceof RequestTab && tab.dirty()) {
      this.activate(tab);
      const answer = await this.ask(
        `Save the changes to “${tab.draft().name || 'Untitled'}”?`,
        'Your changes are lost if you close the tab without saving them.',
        [
          { id: 'save', label: 'Save' },
          { id: 'discard', label: 'Discard', danger: true },
          { id: 'cancel', label: 'Cancel' },
        ],
        'cancel',
      );
      if (answer === 'cancel') return false;
      if (answer === 'save' && !(await this.saveOrSaveAs(tab))) return false;
    }
    this.close(tab);
    return true;
  }

  // Closes each of `tabs` in turn as the user asks; one kept open (its edits not given up) leaves
  // the others to close still.
  async requestCloseAll(tabs: Tab[]): Promise<void> {
    for (const tab of tabs) if (this.tabs().includes(tab)) await this.requestClose(tab);
  }

  // A request tab's copy as a new, unsaved request beside it; other tabs show one thing once.
  duplicate(tab: Tab): RequestTab | null {
    if (!(tab instanceof RequestTab)) return null;
    const draft = structuredClone(tab.draft());
    const copy = new RequestTab({ ...draft, name: `${draft.name || 'Untitled'} copy` }, null);
    copy.setDirty(true);
    const tabs = this.tabs();
    const at = tabs.indexOf(tab);
    this.setTabs([...tabs.slice(0, at + 1), copy, ...tabs.slice(at + 1)]);
    this.activate(copy);
    return copy;
  }

  // The window closes with every tab: unsaved edits are saved, or given up, first. Answers
  // whether the window may close.
  async mayCloseWindow(): Promise<boolean> {
    const dirty = this.dirtyTabs();
    if (dirty.length === 0) return true;
    const names = dirty.map((t) => `“${t.draft().name || 'Untitled'}”`).join(', ');
    const answer = await this.ask(
      dirty.length === 1 ? 'Save the changes before closing?' : `Save the changes to ${dirty.length} requests before closing?`,
      `Unsaved changes to ${names} are lost if you close without saving them.`,
      [
        { id: 'save', label: dirty.length === 1 ? 'Save' : 'Save all' },
        { id: 'discard', label: 'Discard', danger: true },
        { id: 'cancel', label: 'Cancel' },
      ],
      'cancel',
    );
    if (answer === 'cancel') return false;
    if (answer === 'discard') return true;
    for (const tab of dirty) {
      this.activate(tab);
      if (!(await this.saveOrSaveAs(tab))) return false;
    }
    return true;
  }

  // Closing a tab whose send runs stops that send.
  close(tab: Tab): void {
    if (tab instanceof RequestTab) {
      const sendId = tab.sending();
      if (sendId) void this.client.call('cancel', { send_id: sendId }).catch(() => undefined);
    }
    const tabs = this.tabs();
    const at = tabs.indexOf(tab);
    const rest = tabs.filter((t) => t !== tab);
    this.setTabs(rest);
    if (this.activeTab() === tab.id) {
      const next = rest[Math.min(at, rest.length - 1)];
      if (next) this.activate(next);
      else this.setActiveTab(null);
    }
  }

  current(): Tab | null {
    return this.tabs().find((t) => t.id === this.activeTab()) ?? null;
  }

  // --- sending ------------------------------------------------------------------------------

  // A send with a protected environment waits for the user, unless they chose to skip that
  // confirmation for the day.
  async send(tab: RequestTab, confirmed = false): Promise<void> {
    if (tab.sending()) return;
    const active = this.environments().find((e) => e.id === this.activeEnvironment());
    if (active?.protected && !confirmed) {
      const skips = await this.client.call<string[]>('environment_skips').catch(() => [] as string[]);
      if (!skips.includes(active.id)) {
        tab.setConfirming(active);
        return;
      }
    }
    tab.setConfirming(null);
    const sendId = newId();
    tab.setSending(sendId);
    tab.setError(null);
    try {
      const result = await this.client.call<SendResult>('send', sendArgs(tab.draft(), tab.where(), sendId));
      if (tab.sending() === sendId) tab.setResult(result);
    } catch (error) {
      if (tab.sending() === sendId) tab.setError(errorSentence(error));
    } finally {
      if (tab.sending() === sendId) tab.setSending(null);
      void this.refreshHistory().catch((e) => this.fail(e));
      void this.refreshCookies();
    }
  }

  async confirmSend(tab: RequestTab, skipToday: boolean): Promise<void> {
    const env = tab.confirming();
    if (env && skipToday) await this.client.call('environment_skip_send', { key: env.id }).catch((e) => this.fail(e));
    await this.send(tab, true);
  }

  async cancel(tab: RequestTab): Promise<void> {
    const sendId = tab.sending();
    if (!sendId) return;
    await this.client.call('cancel', { send_id: sendId }).catch((e) => this.fail(e));
  }

  // --- saving -------------------------------------------------------------------------------

  // Answers whether the request was saved.
  async save(tab: RequestTab): Promise<boolean> {
    const where = tab.where();
    if (!where) return false;
    // Edits made while the save is on its way keep the tab unsaved.
    const draft = tab.draft();
    const undo = this.renamedAtOnce(where.collectionId, where.requestId, draft.name);
    try {
      await this.collections.saveNode(where.collectionId, where.requestId, requestPatch(draft));
      if (tab.draft() === draft) tab.setDirty(false);
      tab.setMissing(false);
      return true;
    } catch (error) {
      undo();
      if (error instanceof CommandError && error.kind === 'not_found') tab.setMissing(true);
      this.fail(error);
      return false;
    }
  }

  // A tab that belongs to no collection (a new request, a history entry) asks where to go.
  saveOrSaveAs(tab: RequestTab): Promise<boolean> {
    return tab.where() ? this.save(tab) : this.saveAs(tab);
  }

  saveAs(tab: RequestTab): Promise<boolean> {
    this.savingAs()?.done(false);
    return new Promise((resolve) => {
      const request: SaveAsRequest = {
        tab,
        done: (saved) => {
          if (this.savingAs() === request) this.setSavingAs(null);
          resolve(saved);
        },
      };
      this.setSavingAs(request);
    });
  }

  // Every collection and folder, depth first, each folder labelled with its path.
  places(): Place[] {
    const out: Place[] = [];
    for (const summary of this.collectionList()) {
      const view = this.collectionViews().get(summary.id);
      if (!view) continue;
      out.push({ collectionId: summary.id, parentId: null, label: view.collection.name });
      const walk = (folder: FolderJson, path: string) => {
        for (const f of sortedChildren(folder).folders) {
          const label = `${path} / ${f.name}`;
          out.push({ collectionId: summary.id, parentId: f.id, label });
          walk(f, label);
        }
      };
      walk(view.collection, view.collection.name);
    }
    return out;
  }

  // A new request node at `place`, holding the tab's draft under `name`; the tab is then that
  // request's.
  async saveInto(tab: RequestTab, place: Place, name: string): Promise<boolean> {
    try {
      const created = await this.collections.createNode(place.collectionId, 'request', name, place.parentId);
      const requestId = created.node_id;
      if (!requestId) throw new CommandError('engine', 'The new request was not found in its collection.', 'node_create');
      const draft = { ...tab.draft(), name };
      await this.collections.saveNode(place.collectionId, requestId, requestPatch(draft));
      tab.setDraft(draft);
      tab.setWhere({ collectionId: place.collectionId, requestId });
      tab.setDirty(false);
      tab.setMissing(false);
      return true;
    } catch (error) {
      this.fail(error);
      return false;
    }
  }

  // A folder's patch carries every member of its editable state, so a rename changes the name
  // and nothing else.
  async renameFolder(collectionId: Uuid, folder: FolderJson, name: string): Promise<void> {
    const patch: Record<string, unknown> = {
      kind: 'folder',
      name,
      description: folder.description ?? null,
      auth: folder.auth ?? { type: 'inherit' },
      variables: folder.variables ?? [],
      pre_request_script: folder.pre_request_script ?? null,
      post_response_script: folder.post_response_script ?? null,
    };
    if (folder.settings !== undefined) patch.settings = folder.settings;
    if (folder.disabled !== undefined) patch.disabled = folder.disabled;
    const undo = this.renamedAtOnce(collectionId, folder.id, name);
    await this.collections.saveNode(collectionId, folder.id, patch).catch((e) => {
      undo();
      throw e;
    });
  }

  // A history entry opened again: as the user wrote it when that was kept, else as it was sent.
  async reopen(id: Uuid): Promise<void> {
    try {
      const [entry, result] = await Promise.all([
        this.client.call<import('./api/types').HistoryEntry>('history_get', { id }),
        this.client.call<SendResult>('history_result', { id }).catch(() => null),
      ]);
      const authored = entry.authored;
      const draft = authored
        ? draftFromRequest(authored.request, {
            auth: authored.auth ?? { type: 'inherit' },
            settings: authored.settings ?? null,
            preRequestScript: authored.pre_request_script ?? '',
            postResponseScript: authored.post_response_script ?? '',
            protocol: authored.protocol ?? null,
          })
        : draftFromRequest(entry.request);
      if (!draft.name) draft.name = `${entry.request.method} ${entry.request.url}`;
      const tab = new RequestTab(draft, null);
      if (result) tab.setResult(result);
      tab.transcript = entry.transcript ?? null;
      this.open(tab);
    } catch (error) {
      this.fail(error);
    }
  }
}
