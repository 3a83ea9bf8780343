// What the page holds while it runs: the command client, the reads it has cached, the open tabs
// and their sends.

import { createSignal, type Accessor, type Setter } from 'solid-js';
import { Client } from './api/client';
import { CommandError, describe } from './api/errors';
import type {
  CollectionSummary,
  CollectionView,
  EnvironmentSummary,
  EnvironmentView,
  HistoryItem,
  SendResult,
  Uuid,
} from './api/types';
import { Collections, findRequest } from './model/collections';
import { HistoryPages } from './model/history';
import { blankDraft, draftFromNode, draftFromRequest, newId, requestPatch, sendArgs, type Draft } from './model/request';

export type TabKind = 'request' | 'environment';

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

export type Tab = RequestTab | EnvironmentTab;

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
  readonly tabs: Accessor<Tab[]>;
  readonly setTabs: Setter<Tab[]>;
  readonly activeTab: Accessor<string | null>;
  readonly setActiveTab: Setter<string | null>;
  readonly notice: Accessor<string | null>;
  readonly setNotice: Setter<string | null>;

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
    [this.tabs, this.setTabs] = createSignal<Tab[]>([]);
    [this.activeTab, this.setActiveTab] = createSignal<string | null>(null);
    [this.notice, this.setNotice] = createSignal<string | null>(null);
    this.collections.onChange = () => {
      this.setCollectionList([...this.collections.list]);
      this.setCollectionViews(this.collections.views);
    };
  }

  fail(error: unknown): void {
    this.setNotice(describe(error));
  }

  // --- reads --------------------------------------------------------------------------------

  async loadAll(): Promise<void> {
    const lists = await Promise.allSettled([
      this.collections.refreshList().then((list) => Promise.allSettled(list.map((c) => this.collections.get(c.id)))),
      this.refreshEnvironments(),
      this.refreshHistory(),
    ]);
    for (const l of lists) if (l.status === 'rejected') this.fail(l.reason);
  }

  async refreshEnvironments(): Promise<void> {
    const [list, active] = await Promise.all([
      this.client.call<EnvironmentSummary[]>('environments_list'),
      this.client.call<Uuid | null>('environment_active'),
    ]);
    this.setEnvironments(list);
    this.setActiveEnvironment(active);
  }

  async refreshHistory(): Promise<void> {
    this.setHistoryItems([...(await this.history.first())]);
    this.setHistoryDone(this.history.done);
  }

  async moreHistory(): Promise<void> {
    this.setHistoryItems([...(await this.history.more())]);
    this.setHistoryDone(this.history.done);
  }

  async clearHistory(): Promise<void> {
    await this.history.clear();
    this.setHistoryItems([]);
    this.setHistoryDone(true);
  }

  async refreshCookies(): Promise<void> {
    // The cookie list has no screen yet; reading it keeps the order of refreshes the contract asks.
    await this.client.call('cookies_list').catch(() => undefined);
  }

  // --- tabs ---------------------------------------------------------------------------------

  activate(tab: Tab): void {
    this.setActiveTab(tab.id);
    void this.client.call('usage_screen', { screen: tab.kind }).catch(() => undefined);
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
    const view = this.collections.views.get(collectionId);
    const node = view ? findRequest(view.collection, requestId) : null;
    if (!node) return;
    this.open(new RequestTab(draftFromNode(node), { collectionId, requestId }));
  }

  openEnvironment(id: Uuid): void {
    const existing = this.tabs().find((t) => t instanceof EnvironmentTab && t.environmentId === id);
    if (existing) return this.activate(existing);
    this.open(new EnvironmentTab(id));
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
      if (tab.sending() === sendId) tab.setError(describe(error));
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

  async save(tab: RequestTab): Promise<void> {
    const where = tab.where();
    if (!where) return;
    try {
      await this.collections.saveNode(where.collectionId, where.requestId, requestPatch(tab.draft()));
      tab.setDirty(false);
      tab.setMissing(false);
    } catch (error) {
      if (error instanceof CommandError && error.kind === 'not_found') tab.setMissing(true);
      this.fail(error);
    }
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
      this.open(tab);
    } catch (error) {
      this.fail(error);
    }
  }
}
