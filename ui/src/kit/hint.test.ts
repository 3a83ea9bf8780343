import { describe, expect, it } from 'vitest';
import { place } from './hint';

const rect = (left: number, top: number, width: number, height: number) => ({ left, top, width, height, right: left + width, bottom: top + height }) as DOMRect;
const view = { width: 1000, height: 700 };
const size = { width: 100, height: 24 };

describe('a hint is placed', () => {
  it.each([
    ['below, centred', rect(450, 100, 100, 30), 'bottom', { left: 450, top: 136, side: 'bottom' }],
    ['above when there is no room below', rect(450, 660, 100, 30), 'bottom', { left: 450, top: 630, side: 'top' }],
    ['below when there is no room above', rect(450, 5, 100, 30), 'top', { left: 450, top: 41, side: 'bottom' }],
    ['inside the left edge', rect(0, 100, 30, 30), 'bottom', { left: 8, top: 136, side: 'bottom' }],
    ['inside the right edge', rect(980, 100, 20, 30), 'bottom', { left: 892, top: 136, side: 'bottom' }],
    ['to the right, centred on the control', rect(10, 300, 50, 40), 'right', { left: 66, top: 308, side: 'right' }],
    ['to the left when there is no room on the right', rect(950, 300, 40, 40), 'right', { left: 844, top: 308, side: 'left' }],
  ] as const)('%s', (_, anchor, placement, expected) => {
    expect(place(anchor, size, placement, view)).toEqual(expected);
  });
});
