// Every keyboard shortcut of the window, in one table.

export interface Shortcut {
  id: 'send' | 'cancel' | 'save' | 'new-request' | 'close-tab' | 'filter-requests';
  keys: string;
  label: string;
  matches(e: KeyboardEvent): boolean;
}

const mod = (e: KeyboardEvent) => e.ctrlKey || e.metaKey;

export const SHORTCUTS: readonly Shortcut[] = [
  { id: 'send', keys: 'Ctrl+Enter', label: 'Send the request', matches: (e) => mod(e) && e.key === 'Enter' },
  { id: 'cancel', keys: 'Escape', label: 'Cancel the running send', matches: (e) => e.key === 'Escape' && !mod(e) },
  { id: 'save', keys: 'Ctrl+S', label: 'Save the request', matches: (e) => mod(e) && !e.shiftKey && e.key.toLowerCase() === 's' },
  { id: 'new-request', keys: 'Ctrl+T', label: 'New request tab', matches: (e) => mod(e) && !e.shiftKey && e.key.toLowerCase() === 't' },
  { id: 'filter-requests', keys: 'Ctrl+Shift+F', label: 'Filter the requests', matches: (e) => mod(e) && e.shiftKey && e.key.toLowerCase() === 'f' },
  { id: 'close-tab', keys: 'Ctrl+W', label: 'Close the tab', matches: (e) => mod(e) && !e.shiftKey && e.key.toLowerCase() === 'w' },
];

export function shortcutFor(e: KeyboardEvent): Shortcut | null {
  return SHORTCUTS.find((s) => s.matches(e)) ?? null;
}
