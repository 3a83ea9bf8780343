import { describe, expect, it } from 'vitest';
import { OneSearch, searchingOneAtATime } from './search';

// A host whose searches answer when the test says so.
function host() {
  const asked: string[] = [];
  const pending: { query: string; answer: (hits: unknown[]) => void; fail: (e: unknown) => void }[] = [];
  let inFlight = 0;
  let most = 0;
  const call = <T,>(name: string, args?: object): Promise<T> => {
    if (name !== 'search') return Promise.resolve(name as T);
    const query = (args as { query: string }).query;
    asked.push(query);
    most = Math.max(most, ++inFlight);
    return new Promise<T>((resolve, reject) => {
      pending.push({
        query,
        answer: (hits) => (inFlight--, resolve(hits as T)),
        fail: (e) => (inFlight--, reject(e)),
      });
    });
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { call, asked, pending, most: () => most, settle };
}

describe('one search at a time', () => {
  it('runs the first at once and only the latest of those asked for while it runs', async () => {
    const h = host();
    const one = new OneSearch(h.call);
    const a = one.find({ query: 'cu' });
    const b = one.find({ query: 'cus' });
    const c = one.find({ query: 'cust' });
    await h.settle();
    expect(h.asked).toEqual(['cu']);
    // Overtaken before it started: no hits, and it is never sent.
    expect(await b).toEqual([]);
    h.pending.shift()!.answer(['a']);
    expect(await a).toEqual(['a']);
    await h.settle();
    expect(h.asked).toEqual(['cu', 'cust']);
    h.pending.shift()!.answer(['c']);
    expect(await c).toEqual(['c']);
    expect(h.most()).toBe(1);
  });

  it('a failed search hands its failure to its caller and lets the next one run', async () => {
    const h = host();
    const one = new OneSearch(h.call);
    const a = one.find({ query: 'x1' });
    const b = one.find({ query: 'x2' });
    await h.settle();
    h.pending.shift()!.fail(new Error('down'));
    await expect(a).rejects.toThrow('down');
    await h.settle();
    h.pending.shift()!.answer(['b']);
    expect(await b).toEqual(['b']);
  });

  it('only searches go through it', async () => {
    const h = host();
    const call = searchingOneAtATime(h.call, new OneSearch(h.call));
    expect(await call('history_list', {})).toBe('history_list');
    const found = call('search', { query: 'abc' });
    await h.settle();
    h.pending.shift()!.answer([1]);
    expect(await found).toEqual([1]);
  });
});
