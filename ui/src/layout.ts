// The sizes the user dragged the window's panes to, kept in this page's storage so they hold
// across restarts: the sidebar's width in pixels and the editor's share of a request tab.

import { createSignal } from 'solid-js';

export const LAYOUT_KEY = 'quenlade.layout';

export interface Layout {
  sidebarWidth: number;
  split: number;
}

export const DEFAULT_LAYOUT: Layout = { sidebarWidth: 280, split: 0.5 };
export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 640;
export const SPLIT_MIN = 0.2;
export const SPLIT_MAX = 0.8;
// Under this width of the tabs' area the response goes below its request: beside it, the editor
// would cut its own tabs (Params to Assertions need about 560 pixels) and the response would be a
// strip.
export const STACK_BELOW = 800;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// Whatever storage holds, the answer is a layout the window can show.
export function readLayout(text: string | null): Layout {
  try {
    const v = JSON.parse(text ?? 'null') as Partial<Layout> | null;
    const width = typeof v?.sidebarWidth === 'number' && Number.isFinite(v.sidebarWidth) ? v.sidebarWidth : DEFAULT_LAYOUT.sidebarWidth;
    const split = typeof v?.split === 'number' && Number.isFinite(v.split) ? v.split : DEFAULT_LAYOUT.split;
    return { sidebarWidth: Math.round(clamp(width, SIDEBAR_MIN, SIDEBAR_MAX)), split: clamp(split, SPLIT_MIN, SPLIT_MAX) };
  } catch {
    return { ...DEFAULT_LAYOUT };
  }
}

function stored(): string | null {
  try {
    return globalThis.localStorage?.getItem(LAYOUT_KEY) ?? null;
  } catch {
    return null;
  }
}

const [layout, setLayoutSignal] = createSignal<Layout>(readLayout(stored()));
export { layout };

export function setLayout(change: Partial<Layout>): void {
  const next = readLayout(JSON.stringify({ ...layout(), ...change }));
  setLayoutSignal(next);
  try {
    globalThis.localStorage?.setItem(LAYOUT_KEY, JSON.stringify(next));
  } catch {
    // Kept for this page only.
  }
}
