import { describe, expect, it } from 'vitest';
import { rowsToText, textToRows, type KeyValueRow } from './kv_text';

describe('key-value rows as text', () => {
  const rows: KeyValueRow[] = [
    { enabled: true, name: 'Accept', value: 'application/json', description: 'what we read' },
    { enabled: false, name: 'X-Trace', value: 'on' },
    { enabled: true, name: 'Authorization', value: 'Bearer {{token}}' },
    { enabled: true, name: 'time', value: '12:30:00' },
    { enabled: true, name: 'pad', value: '  two spaces' },
    { enabled: true, name: 'empty', value: '' },
    { enabled: true, name: 'Accept', value: 'text/plain', description: 'the second one' },
    { enabled: true, name: 'url', value: 'http://x//y' },
  ];

  it('reads back what it wrote, descriptions and turned-off rows included', () => {
    const text = rowsToText(rows);
    expect(text).toBe(
      [
        'Accept: application/json',
        '//X-Trace: on',
        'Authorization: Bearer {{token}}',
        'time: 12:30:00',
        'pad:   two spaces',
        'empty:',
        'Accept: text/plain',
        'url: http://x//y',
      ].join('\n'),
    );
    expect(textToRows(text, rows)).toEqual(rows);
  });

  it('reads what a person types', () => {
    expect(textToRows('  a:1\r\n\n  // b : 2 \nc\nd:  x', [])).toEqual([
      { enabled: true, name: 'a', value: '1' },
      { enabled: false, name: 'b', value: '2 ' },
      { enabled: true, name: 'c', value: '' },
      { enabled: true, name: 'd', value: ' x' },
    ]);
  });

  it('leaves blank rows out of the text', () => {
    expect(rowsToText([{ enabled: true, name: '', value: '' }, { enabled: true, name: 'a', value: 'b' }])).toBe('a: b');
  });

  it('keeps a description only for a name still there, once', () => {
    const before: KeyValueRow[] = [{ enabled: true, name: 'a', value: '1', description: 'first' }];
    expect(textToRows('b: 1\na: 2\na: 3', before)).toEqual([
      { enabled: true, name: 'b', value: '1' },
      { enabled: true, name: 'a', value: '2', description: 'first' },
      { enabled: true, name: 'a', value: '3' },
    ]);
  });
});
