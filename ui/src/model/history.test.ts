import { describe, expect, it, vi } from 'vitest';
import type { HistoryItem } from '../api/types';
import { historyDay, historyProtocol, HistoryPages, HistorySearch } from './history';

function item(n: number): HistoryItem {
  return { id: `id-${n}`, at: '', environment_name: null, method: 'GET', url: `https://x/${n}`, status: 200, duration_ms: 1, error: null, session: false };
}

describe('history pages', () => {
  it('asks for 100, then for those before the last one held, and stops at a short page', async () => {
    const all = Array.from({ length: 230 }, (_, i) => item(230 - i));
    const call = vi.fn(async (_name: string, args?: object) => {
      const { limit, before } = args as { limit: number; before: string | null };
      const start = before === null ? 0 : all.findIndex((x) => x.id === before) + 1;
      return all.slice(start, start + limit) as never;
    });
    const pages = new HistoryPages(call as never);
    await pages.first();
    expect(call).toHaveBeenLastCalledWith('history_list', { limit: 100, before: null });
    expect(pages.done).toBe(false);
    await pages.more();
    expect(call).toHaveBeenLastCalledWith('history_list', { limit: 100, before: 'id-131' });
    await pages.more();
    expect(pages.items).toHaveLength(230);
    expect(pages.done).toBe(true);
    await pages.more();
    expect(call).toHaveBeenCalledTimes(3);
    expect(new Set(pages.items.map((x) => x.id)).size).toBe(230);
  });

  it('a full last page takes one more, empty, read', async () => {
    const call = vi.fn().mockResolvedValueOnce(Array.from({ length: 100 }, (_, i) => item(i))).mockResolvedValueOnce([]);
    const pages = new HistoryPages(call);
    await pages.first();
    await pages.more();
    expect(pages.done).toBe(true);
    expect(pages.items).toHaveLength(100);
  });
});

describe('history search', () => {
  const hit = (kind: string, id: string, url: string) => ({ kind, collection_id: '', node_id: id, name: '', method: 'GET', url, path: '' });

  it('keeps the history hits of a search, and sends the query trimmed', async () => {
    const call = vi.fn(async () => [hit('request', 'r1', 'https://x/orders'), hit('history', 'h1', 'https://x/orders?id=1')] as never);
    const found = await new HistorySearch(call as never).find('  orders ');
    expect(call).toHaveBeenCalledWith('search', { query: 'orders' });
    expect(found).toEqual([{ id: 'h1', method: 'GET', url: 'https://x/orders?id=1' }]);
  });

  it('an empty query finds nothing without asking', async () => {
    const call = vi.fn();
    expect(await new HistorySearch(call as never).find('   ')).toEqual([]);
    expect(call).not.toHaveBeenCalled();
  });

  it('drops an answer that comes after a later search started, even one for an emptied field', async () => {
    const answers: ((v: unknown) => void)[] = [];
    const call = vi.fn(() => new Promise((resolve) => answers.push(resolve)));
    const search = new HistorySearch(call as never);
    const first = search.find('ord');
    const second = search.find('orders');
    answers[1]!([hit('history', 'h2', 'https://x/orders')]);
    answers[0]!([hit('history', 'h1', 'https://x/ord')]);
    expect(await second).toEqual([{ id: 'h2', method: 'GET', url: 'https://x/orders' }]);
    expect(await first).toBeNull();
    const stale = search.find('o');
    expect(await search.find('')).toEqual([]);
    answers[2]!([hit('history', 'h3', 'https://x/o')]);
    expect(await stale).toBeNull();
  });
});

describe('a history entry shown in the list', () => {
  it.each([
    ['GET', 'https://api.test/x', false, null],
    ['GET', 'ws://h/ticker', true, 'web-socket'],
    ['GET', 'mqtt://h:1883', true, 'mqtt'],
    ['GET', 'tcp://h:7', true, 'tcp'],
    ['GET', 'https://h/events', true, 'sse'],
  ])('tags %s %s by its protocol', (method, url, session, want) => {
    const got = historyProtocol({ method, url, session }).protocol as { protocol: string } | null;
    expect(got?.protocol ?? null).toBe(want);
  });

  it('heads each day', () => {
    const now = new Date(2026, 4, 10, 9, 0);
    expect(historyDay(new Date(2026, 4, 10, 1, 0).toISOString(), now)).toBe('Today');
    expect(historyDay(new Date(2026, 4, 9, 23, 0).toISOString(), now)).toBe('Yesterday');
    expect(historyDay(new Date(2026, 4, 1, 12, 0).toISOString(), now)).not.toMatch(/Today|Yesterday/);
  });
});

describe('what an entry went out as', () => {
  it.each([
    ['graphql', 'POST', 'https://api.test/graphql'],
    ['soap', 'POST', 'https://api.test/soap'],
    ['grpc', 'POST', 'https://api.test'],
    ['web-socket', 'GET', 'https://api.test/ws'],
  ])('names a %s entry by the protocol and the %s the core lists', (protocol, method, url) => {
    expect(historyProtocol({ method, url, session: false, protocol })).toEqual({ protocol: { protocol }, method });
  });

  it('reads an entry stored before the protocol was kept as its row tells', () => {
    expect(historyProtocol({ method: 'DELETE', url: 'https://api.test/x', session: false, protocol: null })).toEqual({ protocol: null, method: 'DELETE' });
    expect(historyProtocol({ method: 'GET', url: 'wss://h/feed', session: true })).toEqual({ protocol: { protocol: 'web-socket' }, method: 'GET' });
  });
});
