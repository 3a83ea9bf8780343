// What the command palette offers: the frame's own commands and every screen's. A screen adds its
// actions while it is shown with `useCommands(() => [...])`; they leave the palette with it.
// A command that names a shortcut shows its keys beside it, from the one shortcut table.

import { createSignal, onCleanup } from 'solid-js';
import type { Icon } from '../kit';
import type { ShortcutId } from '../shortcuts';

export interface Command {
  id: string;
  title: string;
  // The palette's group heading ("Screens", "Request", "Runner").
  group: string;
  run: () => void;
  shortcut?: ShortcutId;
  keywords?: string;
  icon?: Icon;
  // Left out of the palette while this answers false.
  enabled?: () => boolean;
}

type Source = () => Command[];

const [sources, setSources] = createSignal<Source[]>([]);

export function provideCommands(source: Source): () => void {
  setSources((s) => [...s, source]);
  return () => setSources((s) => s.filter((x) => x !== source));
}

// Within a component: the commands are offered while it is mounted.
export function useCommands(source: Source): void {
  onCleanup(provideCommands(source));
}

export function allCommands(): Command[] {
  return sources()
    .flatMap((s) => s())
    .filter((c) => c.enabled?.() ?? true);
}
