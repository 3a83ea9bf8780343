import { describe, expect, it } from 'vitest';
import { DEFAULT_LAYOUT, readLayout, SIDEBAR_MAX, SIDEBAR_MIN, SPLIT_MAX, SPLIT_MIN } from './layout';

describe('the kept layout', () => {
  const cases: { text: string | null; want: { sidebarWidth: number; split: number } }[] = [
    { text: null, want: DEFAULT_LAYOUT },
    { text: 'not json', want: DEFAULT_LAYOUT },
    { text: '{"sidebarWidth": 333.4, "split": 0.3}', want: { sidebarWidth: 333, split: 0.3 } },
    { text: '{"sidebarWidth": 5, "split": 2}', want: { sidebarWidth: SIDEBAR_MIN, split: SPLIT_MAX } },
    { text: '{"sidebarWidth": 1e9, "split": -1}', want: { sidebarWidth: SIDEBAR_MAX, split: SPLIT_MIN } },
    { text: '{"sidebarWidth": "wide", "split": null}', want: DEFAULT_LAYOUT },
    { text: '[1, 2]', want: DEFAULT_LAYOUT },
  ];
  for (const c of cases) {
    it(`reads ${c.text} as a layout the window can show`, () => {
      expect(readLayout(c.text)).toEqual(c.want);
    });
  }
});
