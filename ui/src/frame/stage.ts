// The parts of the first view in the order they are drawn, each in a task of its own after the
// frame that laid out the part before it: the frame's outline, the rail's buttons, the split
// between the sidebar and the tabs, then, once the first reads have answered, the sidebar's
// head, its tree, the tabs, the header, its environment picker, the rest of its end, the status bar and what lies over the frame.
// Drawn together (even two or three at a time) they held the page's thread for 80 to 150 ms at
// a time on two busy cores, and the frame after them laid all of it out at once. Once the first
// view is drawn every part is, and a view drawn again later (the sidebar's collections after
// another section) is drawn whole at once.

import { createSignal } from 'solid-js';
import { afterFrame } from './later';

export const RAIL = 1;
export const SPLIT = 2;
// The parts from here on wait for the first reads.
export const SIDEBAR = 3;
export const TREE = 4;
export const TABS = 5;
export const HEADER = 6;
export const HEADER_PICKER = 7;
export const HEADER_END = 8;
export const STATUS = 9;
export const LAYERS = 10;

const [stage, setStage] = createSignal(0);

// Whether `part` of the first view is drawn yet.
export const drawn = (part: number): boolean => stage() >= part;

let stepping = false;
let mayDrawAll = () => false;

// Draws the next parts one after another, as far as the first reads allow: `read` says whether
// they have answered, and the caller calls this again once they have.
export function drawFirstView(read: () => boolean): void {
  mayDrawAll = read;
  if (stepping) return;
  stepping = true;
  afterFrame(() => {
    stepping = false;
    const next = stage() + 1;
    if (next > LAYERS || (next >= SIDEBAR && !mayDrawAll())) return;
    setStage(next);
    drawFirstView(read);
  });
}
