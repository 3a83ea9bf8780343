import { describe, expect, it } from 'vitest';
import { Assembly, cut } from './pieces';

const rebuilt = (value: unknown, budget: number) => {
  const a = new Assembly();
  const pieces = [...cut(value, budget)];
  for (const p of pieces) {
    // Only a single text or number can be longer than the budget: it cannot be cut.
    const whole = JSON.parse(p.text) as unknown;
    if (typeof whole === 'object' && whole !== null && p.text.length > 2) {
      const parts = Array.isArray(whole) ? whole.length : Object.keys(whole).length;
      if (parts > 1) expect(p.text.length).toBeLessThanOrEqual(budget + 2);
    }
    a.add(p);
  }
  return { value: a.value(), pieces: pieces.length };
};

describe('pieces of a large answer', () => {
  const collection = {
    collection: {
      format: 2,
      name: 'Big',
      folders: Array.from({ length: 30 }, (_, f) => ({
        id: `f${f}`,
        name: `Folder ${f}`,
        folders: f === 3 ? [{ id: 'deep', name: 'Deep', folders: [], requests: [{ id: 'x', name: 'X'.repeat(300) }] }] : [],
        requests: Array.from({ length: 20 }, (_, r) => ({ id: `r${f}.${r}`, name: `Request ${r}`, request: { method: 'GET', url: `/items/${r}` } })),
      })),
      requests: [],
      ['__proto__']: { odd: true },
    },
    revision: 4,
    updated_at: null,
  };
  const parsed = JSON.parse(JSON.stringify(collection)) as unknown;

  it.each([16, 200, 1000, 100_000])('comes back as it was, member order and all, at a budget of %i', (budget) => {
    const { value, pieces } = rebuilt(parsed, budget);
    expect(JSON.stringify(value)).toBe(JSON.stringify(parsed));
    expect(Object.getPrototypeOf((value as { collection: object }).collection)).toBe(Object.prototype);
    if (budget === 100_000) expect(pieces).toBe(1);
  });

  it.each([null, 3, 'text', [], {}, [[[]]]])('keeps a small or empty value %j whole', (v) => {
    expect(rebuilt(v, 1).value).toEqual(v);
  });
});
