// History in pages of 100, newest first: each further page starts before the last entry held.

import type { HistoryItem } from '../api/types';

export const HISTORY_PAGE = 100;

type Call = <T>(name: string, args?: object) => Promise<T>;

export class HistoryPages {
  items: HistoryItem[] = [];
  done = false;
  private readonly call: Call;

  constructor(call: Call) {
    this.call = call;
  }

  async first(): Promise<HistoryItem[]> {
    const page = await this.call<HistoryItem[]>('history_list', { limit: HISTORY_PAGE, before: null });
    this.items = page;
    this.done = page.length < HISTORY_PAGE;
    return this.items;
  }

  async more(): Promise<HistoryItem[]> {
    if (this.done) return this.items;
    const last = this.items[this.items.length - 1];
    if (!last) return this.first();
    const page = await this.call<HistoryItem[]>('history_list', { limit: HISTORY_PAGE, before: last.id });
    this.items = [...this.items, ...page];
    this.done = page.length < HISTORY_PAGE;
    return this.items;
  }

  async clear(): Promise<void> {
    await this.call('history_clear', {});
    this.items = [];
    this.done = true;
  }
}
