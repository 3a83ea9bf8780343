import { afterEach, describe, expect, it, vi } from 'vitest';
import { keepSizes, loadSizes, readSizes } from './split_sizes';

describe('kept split sizes', () => {
  const defaults = [0.3, 0.7];
  const three = [0.2, 0.3, 0.5];
  const cases: { text: string | null; mins?: number[]; want: number[] }[] = [
    { text: null, want: defaults },
    { text: 'not json', want: defaults },
    { text: '{"a": 1}', want: defaults },
    { text: '[0.5]', want: defaults },
    { text: '[0.5, "x"]', want: defaults },
    { text: '[0, 0]', want: defaults },
    { text: '[-1, 2]', want: defaults },
    { text: '[0.25, 0.75]', want: [0.25, 0.75] },
    { text: '[1, 3]', want: [0.25, 0.75] },
    { text: '[0.01, 0.99]', mins: [0.1, 0.2], want: [0.1, 0.9] },
    { text: '[0.1, 0.1, 0.8]', mins: [0.2, 0.2, 0], want: [0.2, 0.2, 0.6] },
    { text: '[0.5, 0.5]', mins: [0.6, 0.6], want: defaults },
  ];
  for (const c of cases) {
    it(`reads ${c.text} with minimums ${JSON.stringify(c.mins ?? [])}`, () => {
      const got = readSizes(c.text, c.text?.split(',').length === 3 ? three : defaults, c.mins);
      expect(got.length).toBe(c.want.length);
      got.forEach((g, i) => expect(g).toBeCloseTo(c.want[i]!, 6));
    });
  }

  afterEach(() => vi.unstubAllGlobals());
  it('gives back what it kept under the pane id', () => {
    const store = new Map<string, string>();
    vi.stubGlobal('localStorage', { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => store.set(k, v) });
    keepSizes('request', [0.612345678, 0.387654322]);
    expect(loadSizes('request', defaults)).toEqual([0.612346, 0.387654]);
    expect(loadSizes('other', defaults)).toEqual(defaults);
  });
});
