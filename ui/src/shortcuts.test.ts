import { describe, expect, it } from 'vitest';
import { SHORTCUTS, shortcutFor } from './shortcuts';

// The key event a person makes for a shortcut as the sheet writes it ("Ctrl+Shift+Enter").
function pressed(keys: string): KeyboardEvent {
  const parts = keys.split('+');
  // "Ctrl++" would name the plus key; none of the table's do.
  const key = parts.pop()!;
  return {
    key,
    code: key === '/' ? 'Slash' : '',
    ctrlKey: parts.includes('Ctrl'),
    shiftKey: parts.includes('Shift'),
    altKey: parts.includes('Alt'),
    metaKey: false,
  } as KeyboardEvent;
}

describe('the shortcut table', () => {
  it.each(SHORTCUTS.map((s) => [s.keys, s.id]))('%s does %s and nothing else', (keys, id) => {
    expect(shortcutFor(pressed(keys))?.id).toBe(id);
    expect(SHORTCUTS.filter((s) => s.matches(pressed(keys))).map((s) => s.id)).toEqual([id]);
  });
  it('gives every shortcut keys of its own', () => {
    expect(new Set(SHORTCUTS.map((s) => s.keys)).size).toBe(SHORTCUTS.length);
  });
});
