// The collection a screen works on: the first of the list until another is chosen, and the first
// again when the chosen one is gone. A screen can open before the list has loaded (it then starts
// with none) or outlive the collection it showed.

import { createEffect } from 'solid-js';
import type { Uuid } from '../../api/types';
import type { AppState } from '../../state';

export function keepCollectionChosen(s: AppState, chosen: () => Uuid | null, choose: (id: Uuid | null) => void): void {
  createEffect(() => {
    const list = s.collectionList();
    const id = chosen();
    if (id && list.some((c) => c.id === id)) return;
    const first = list[0]?.id ?? null;
    if (first !== id) choose(first);
  });
}
