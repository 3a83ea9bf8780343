// The sizes of a split pane's panels as kept in the page's storage: fractions of the pane that
// add up to one, each at least its panel's minimum. Whatever storage holds, the answer is
// sizes the pane can show.

export const SPLIT_KEY_PREFIX = 'quenlade.split.';

export function readSizes(text: string | null, defaults: number[], mins: number[] = []): number[] {
  let v: unknown = null;
  try {
    v = JSON.parse(text ?? 'null');
  } catch {
    return [...defaults];
  }
  if (!Array.isArray(v) || v.length !== defaults.length || !v.every((x) => typeof x === 'number' && Number.isFinite(x) && x >= 0)) return [...defaults];
  const sum = (v as number[]).reduce((a, b) => a + b, 0);
  if (sum <= 0) return [...defaults];
  if (mins.reduce((a, b) => a + b, 0) > 1) return [...defaults];
  // A panel below its minimum takes the minimum; the others give up the room in proportion,
  // which may put another below its own, so this runs until none moves.
  const sizes = (v as number[]).map((x) => x / sum);
  const pinned = new Set<number>();
  for (let round = 0; round < sizes.length; round++) {
    const low = sizes.findIndex((x, i) => !pinned.has(i) && x < (mins[i] ?? 0));
    if (low < 0) break;
    for (let i = 0; i < sizes.length; i++) if (!pinned.has(i) && sizes[i]! < (mins[i] ?? 0)) (pinned.add(i), (sizes[i] = mins[i] ?? 0));
    const room = 1 - [...pinned].reduce((a, i) => a + sizes[i]!, 0);
    const free = sizes.reduce((a, x, i) => (pinned.has(i) ? a : a + x), 0);
    for (let i = 0; i < sizes.length; i++) if (!pinned.has(i)) sizes[i] = free > 0 ? (sizes[i]! * room) / free : room;
  }
  return sizes;
}

export function loadSizes(id: string, defaults: number[], mins: number[] = []): number[] {
  let text: string | null = null;
  try {
    text = globalThis.localStorage?.getItem(SPLIT_KEY_PREFIX + id) ?? null;
  } catch {
    // Storage refused: the defaults hold.
  }
  return readSizes(text, defaults, mins);
}

export function keepSizes(id: string, sizes: number[]): void {
  try {
    globalThis.localStorage?.setItem(SPLIT_KEY_PREFIX + id, JSON.stringify(sizes.map((s) => Math.round(s * 1e6) / 1e6)));
  } catch {
    // Kept for this page only.
  }
}
