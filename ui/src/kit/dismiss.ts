// Closes a panel of a view's own (one not drawn by the kit's Menu or Dialog) on Escape and on a
// press outside it, while it is open; Escape gives the focus back to what opened it.

import { createEffect, onCleanup } from 'solid-js';

export function createDismiss(open: () => boolean, root: () => HTMLElement | undefined, close: () => void): void {
  createEffect(() => {
    if (!open()) return;
    const outside = (e: PointerEvent) => {
      const el = root();
      if (el && !el.contains(e.target as Node)) close();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      close();
      root()?.querySelector<HTMLElement>('[aria-expanded]')?.focus();
    };
    document.addEventListener('pointerdown', outside, true);
    document.addEventListener('keydown', key, true);
    onCleanup(() => {
      document.removeEventListener('pointerdown', outside, true);
      document.removeEventListener('keydown', key, true);
    });
  });
}
