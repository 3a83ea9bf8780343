// What the command palette offers: the frame's own commands and every screen's. A screen adds its
// actions while it is shown with `useCommands(() => [...])`; from elsewhere the palette offers
// the screen's actions named in `SCREEN_ACTIONS`, which open the screen and run there.
// A command that names a shortcut shows its keys beside it, from the one shortcut table.

import { createEffect, createSignal, onCleanup } from 'solid-js';
import type { Icon } from '../kit';
import type { ShortcutId } from '../shortcuts';
import type { FullScreen } from './screens';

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

// The command of this id a shown screen offers, enabled or not.
export function offeredCommand(id: string, except?: Source): Command | undefined {
  for (const source of sources()) {
    if (source === except) continue;
    const found = source().find((c) => c.id === id);
    if (found) return found;
  }
  return undefined;
}

// Each screen's actions as the palette offers them while the screen is not shown; the ids are
// those the screen's own commands carry.
export interface ScreenAction {
  id: string;
  screen: FullScreen;
  title: string;
  group: string;
  keywords?: string;
}

export const SCREEN_ACTIONS: readonly ScreenAction[] = [
  { id: 'runner:start', screen: 'runner', title: 'Start the run', group: 'Runner', keywords: 'collection run tests' },
  { id: 'flows:run', screen: 'flows', title: 'Run the flow', group: 'Flows', keywords: 'start' },
  { id: 'perf:start', screen: 'perf', title: 'Start the performance run', group: 'Performance', keywords: 'load test' },
  { id: 'mocks:start', screen: 'mocks', title: 'Start a mock server', group: 'Mock servers', keywords: 'start the mock' },
  { id: 'api-check:lint', screen: 'api-check', title: 'Check an API document', group: 'API documents', keywords: 'openapi lint' },
  { id: 'api-check:compare', screen: 'api-check', title: 'Compare two API documents', group: 'API documents', keywords: 'openapi diff breaking' },
  { id: 'git:commit', screen: 'git', title: 'Commit the changes', group: 'Git', keywords: 'commit' },
  { id: 'git:push', screen: 'git', title: 'Push to the remote', group: 'Git' },
  { id: 'cookies:clear', screen: 'cookies', title: 'Clear all cookies', group: 'Cookies' },
  { id: 'backups:create', screen: 'backups', title: 'Back up the workspace now', group: 'Backups', keywords: 'backup export' },
  { id: 'backups:restore', screen: 'backups', title: 'Restore a backup', group: 'Backups', keywords: 'backup import' },
];

// Within the frame: the palette's entries for the actions of the screens not shown. Choosing one
// opens its screen, and the action runs once the screen offers it; an action the screen holds
// back (nothing to run yet) leaves the user on the screen to fill in what it needs.
export function useScreenActions(open: (screen: FullScreen) => void, shown: () => FullScreen | null): void {
  const [pending, setPending] = createSignal<ScreenAction | null>(null);
  let reached = false;
  createEffect(() => {
    const action = pending();
    if (!action) return;
    if (shown() !== action.screen) {
      // The user went elsewhere before the screen offered it: it is not run later by surprise.
      if (reached) setPending(null);
      return;
    }
    reached = true;
    const command = offeredCommand(action.id, source);
    if (!command) return;
    setPending(null);
    if (command.enabled?.() ?? true) command.run();
  });
  const source = (): Command[] =>
    SCREEN_ACTIONS.filter((a) => shown() !== a.screen && !offeredCommand(a.id, source)).map<Command>((a) => ({
      id: a.id,
      title: a.title,
      group: a.group,
      keywords: a.keywords,
      run: () => {
        reached = false;
        setPending(a);
        open(a.screen);
      },
    }));
  useCommands(source);
}
