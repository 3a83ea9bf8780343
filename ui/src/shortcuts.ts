// Every keyboard shortcut of the window, in one table: the key handler, the command palette and
// the shortcut sheet all read it, so what the palette names is what the keys do.

export type ShortcutId =
  | 'send'
  | 'cancel'
  | 'save'
  | 'new-request'
  | 'close-tab'
  | 'palette'
  | 'shortcuts'
  | 'next-tab'
  | 'previous-tab'
  | 'filter-requests'
  | 'screen-start'
  | 'screen-cancel';

export interface Shortcut {
  id: ShortcutId;
  keys: string;
  label: string;
  // Where it works, for the sheet's groups.
  area: 'Requests' | 'Tabs' | 'Screens' | 'Window';
  matches(e: KeyboardEvent): boolean;
}

const mod = (e: KeyboardEvent) => e.ctrlKey || e.metaKey;
const plain = (e: KeyboardEvent, key: string) => mod(e) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === key;

export const SHORTCUTS: readonly Shortcut[] = [
  { id: 'send', keys: 'Ctrl+Enter', label: 'Send the request', area: 'Requests', matches: (e) => mod(e) && !e.shiftKey && e.key === 'Enter' },
  { id: 'cancel', keys: 'Escape', label: 'Cancel the running send', area: 'Requests', matches: (e) => e.key === 'Escape' && !mod(e) },
  { id: 'save', keys: 'Ctrl+S', label: 'Save the request', area: 'Requests', matches: (e) => plain(e, 's') },
  { id: 'new-request', keys: 'Ctrl+T', label: 'New request tab', area: 'Tabs', matches: (e) => plain(e, 't') },
  { id: 'close-tab', keys: 'Ctrl+W', label: 'Close the tab', area: 'Tabs', matches: (e) => plain(e, 'w') },
  { id: 'next-tab', keys: 'Ctrl+PageDown', label: 'Next tab', area: 'Tabs', matches: (e) => mod(e) && !e.shiftKey && e.key === 'PageDown' },
  { id: 'previous-tab', keys: 'Ctrl+PageUp', label: 'Previous tab', area: 'Tabs', matches: (e) => mod(e) && !e.shiftKey && e.key === 'PageUp' },
  // The shown screen's own main action, whichever screen it is; each screen says which it is by
  // naming the shortcut on its palette command.
  { id: 'screen-start', keys: 'Ctrl+Shift+Enter', label: 'Start the run or mock server, or commit, on the screen shown', area: 'Screens', matches: (e) => mod(e) && e.shiftKey && !e.altKey && e.key === 'Enter' },
  { id: 'screen-cancel', keys: 'Ctrl+.', label: 'Cancel the run on the screen shown', area: 'Screens', matches: (e) => mod(e) && !e.shiftKey && !e.altKey && e.key === '.' },
  { id: 'palette', keys: 'Ctrl+K', label: 'Search requests and commands', area: 'Window', matches: (e) => plain(e, 'k') },
  { id: 'shortcuts', keys: 'Ctrl+/', label: 'Show the keyboard shortcuts', area: 'Window', matches: (e) => mod(e) && !e.altKey && (e.key === '/' || e.code === 'Slash') },
  { id: 'filter-requests', keys: 'Ctrl+Shift+F', label: 'Filter the requests', area: 'Requests', matches: (e) => mod(e) && e.shiftKey && !e.altKey && e.key.toLowerCase() === 'f' },
];

export function shortcutFor(e: KeyboardEvent): Shortcut | null {
  return SHORTCUTS.find((s) => s.matches(e)) ?? null;
}

export function keysOf(id: ShortcutId): string {
  return SHORTCUTS.find((s) => s.id === id)!.keys;
}
