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

// One found history entry: what the search answers of it.
export interface HistoryHit {
  id: string;
  method: string;
  url: string;
}

interface SearchHit {
  kind: string;
  node_id: string;
  method: string;
  url: string;
}

// History searched by URL through the store's full-text search, which also finds collections,
// folders and requests: only the history entries are kept. Typing starts a search per change,
// so an answer that comes after a later search started is dropped (null), and the field shows
// the latest query's hits only.
export class HistorySearch {
  private latest = 0;
  private readonly call: Call;

  constructor(call: Call) {
    this.call = call;
  }

  async find(query: string): Promise<HistoryHit[] | null> {
    const mine = ++this.latest;
    const trimmed = query.trim();
    if (trimmed === '') return [];
    const hits = await this.call<SearchHit[]>('search', { query: trimmed });
    if (mine !== this.latest) return null;
    return hits.filter((h) => h.kind === 'history').map((h) => ({ id: h.node_id, method: h.method, url: h.url }));
  }
}

// The protocol an entry went over and the method it went out with: as the core names them (a
// GraphQL, gRPC or SOAP send's row says the POST it went out as); for an entry stored before the
// core kept its protocol, as far as the row tells: its URL's scheme names the session protocols,
// a session over HTTP is an event stream; the rest show their method.
export function historyProtocol(item: { method: string; url: string; session: boolean; protocol?: string | null }): { protocol: unknown; method: string } {
  if (item.protocol) return { protocol: { protocol: item.protocol }, method: item.method };
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(item.url.trim())?.[1]?.toLowerCase() ?? '';
  const byScheme: Record<string, string> = { ws: 'web-socket', wss: 'web-socket', mqtt: 'mqtt', mqtts: 'mqtt', tcp: 'tcp', udp: 'udp', grpc: 'grpc', grpcs: 'grpc' };
  const protocol = byScheme[scheme] ?? (item.session && (scheme === 'http' || scheme === 'https') ? 'sse' : null);
  return { protocol: protocol === null ? null : { protocol }, method: item.method };
}

// The day an entry was sent on, as a heading reads it: "Today", "Yesterday", or the date.
export function historyDay(at: string, now = new Date()): string {
  const when = new Date(at);
  if (Number.isNaN(when.getTime())) return 'Earlier';
  const start = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((start(now) - start(when)) / 86_400_000);
  if (days === 0) return 'Today';
  if (days === 1) return 'Yesterday';
  return when.toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long', ...(when.getFullYear() === now.getFullYear() ? {} : { year: 'numeric' }) });
}
