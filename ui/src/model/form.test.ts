import { describe, expect, it } from 'vitest';
import type { RequestJson } from '../api/types';
import { decodeForm, encodeForm } from './form';
import { blankDraft, draftFromRequest, toRequest, utf8Bytes, utf8Text } from './request';

describe('form bodies', () => {
  const cases: { rows: [string, string][]; wire: string }[] = [
    { rows: [['q', 'a&b=c d'], ['name', 'ü']], wire: 'q=a%26b%3Dc+d&name=%C3%BC' },
    { rows: [['plus', '1+1'], ['pct', '100%'], ['kept', '*-._~']], wire: 'plus=1%2B1&pct=100%25&kept=*-._%7E' },
    { rows: [['emoji', '😀'], ['empty', ''], ['', 'no name']], wire: 'emoji=%F0%9F%98%80&empty=&=no+name' },
    { rows: [['token', '{{token}}'], ['mixed', 'a b{{x y}}&c']], wire: 'token={{token}}&mixed=a+b{{x y}}%26c' },
  ];
  for (const c of cases) {
    it(`encodes ${c.wire} as a browser's form would and reads the rows back`, () => {
      const rows = c.rows.map(([name, value]) => ({ name, value }));
      expect(encodeForm(rows)).toBe(c.wire);
      expect(decodeForm(c.wire)).toEqual(rows);
      // Node's own form encoder agrees wherever no reference is left as written.
      if (!c.wire.includes('{{')) expect(new URLSearchParams(c.rows).toString()).toBe(c.wire);
    });
  }

  it('reads what other clients wrote: bare names, empty pieces, stray escapes, lower-case hex', () => {
    expect(decodeForm('a&&b=1=2&c=%zz%4&d=%c3%bc+%2b')).toEqual([
      { name: 'a', value: '' },
      { name: 'b', value: '1=2' },
      { name: 'c', value: '%zz%4' },
      { name: 'd', value: 'ü +' },
    ]);
    expect(decodeForm('')).toEqual([]);
  });

  it('keeps rows as rows through the stored request, switched-off rows in their places', () => {
    const draft = {
      ...blankDraft('f'),
      method: 'POST',
      bodyKind: 'form' as const,
      formRows: [
        { enabled: true, name: 'q', value: 'a&b=c d' },
        { enabled: false, name: 'off', value: 'x&y' },
        { enabled: true, name: 'name', value: 'ü' },
      ],
    };
    const request: RequestJson = toRequest(draft);
    const body = request.body as { bytes: number[] };
    expect(utf8Text(body.bytes)).toBe('q=a%26b%3Dc+d&name=%C3%BC');
    expect(request.disabled).toEqual([{ kind: 'form', name: 'off', value: 'x&y', index: 1 }]);
    expect(draftFromRequest(request).formRows).toEqual(draft.formRows);
    expect(body.bytes).toEqual(utf8Bytes('q=a%26b%3Dc+d&name=%C3%BC'));
  });
});
