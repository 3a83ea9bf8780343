import { describe, expect, it } from 'vitest';
import { referencedId, tokenReference, tokenState } from './oauth';

describe('OAuth tokens on the page', () => {
  it('reads the configuration id of a token reference, and only of one', () => {
    const id = '0f8fad5b-d9cb-469f-a165-70867728950e';
    const cases: [string, string | null][] = [
      [tokenReference(id), id],
      [`{{ oauth:${id} }}`, id],
      [`{{oauth:{${id.toUpperCase()}}}}`, id],
      [`{{oauth:${id.replaceAll('-', '')}}}`, id],
      [`{{oauth:${id}}} `, null],
      ['{{token}}', null],
      ['eyJhbGciOi', null],
      ['', null],
    ];
    for (const [token, expected] of cases) expect(referencedId(token), token).toBe(expected);
  });

  it('tells whether a token is there, valid or expired', () => {
    const now = Date.parse('2026-01-01T12:00:00Z');
    expect(tokenState(false, null, now).kind).toBe('none');
    expect(tokenState(true, null, now).kind).toBe('unknown');
    expect(tokenState(true, { expires_at: null, scope: null, fetched_at: '' }, now).text).toContain('no expiry');
    expect(tokenState(true, { expires_at: '2026-01-01T12:30:00Z', scope: 'read', fetched_at: '' }, now)).toMatchObject({ kind: 'valid' });
    expect(tokenState(true, { expires_at: '2026-01-01T12:30:00Z', scope: 'read', fetched_at: '' }, now).text).toMatch(/\(in 30 min\) · scope read$/);
    expect(tokenState(true, { expires_at: '2026-01-01T11:00:00Z', scope: null, fetched_at: '' }, now).kind).toBe('expired');
  });
});
