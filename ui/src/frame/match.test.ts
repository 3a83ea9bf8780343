import { describe, expect, it } from 'vitest';
import { rank, ranked } from './match';

describe('palette matching', () => {
  const cases: { query: string; title: string; keywords?: string; want: number | null }[] = [
    { query: '', title: 'Anything', want: 0 },
    { query: 'go to', title: 'Go to Runner', want: 0 },
    { query: 'run', title: 'Go to Runner', want: 1 },
    { query: 'unner', title: 'Go to Runner', want: 2 },
    { query: 'runner go', title: 'Go to Runner', want: 1 },
    { query: 'load', title: 'Go to Performance', keywords: 'load', want: 3 },
    { query: 'RUNNER', title: 'go to runner', want: 1 },
    { query: 'flows x', title: 'Go to Flows', want: null },
  ];
  for (const c of cases) {
    it(`ranks ${JSON.stringify(c.query)} against ${JSON.stringify(c.title)}`, () => {
      expect(rank(c.query, c.title, c.keywords)).toBe(c.want);
    });
  }

  it('puts better matches first and keeps the given order among equals', () => {
    const items = ['Use environment Staging', 'Go to Settings', 'Save the request', 'Show shortcuts', 'Go to Git'];
    expect(ranked('s', items, (t) => [t])).toEqual(['Save the request', 'Show shortcuts', 'Use environment Staging', 'Go to Settings']);
    expect(ranked('go', items, (t) => [t])).toEqual(['Go to Settings', 'Go to Git']);
  });
});
