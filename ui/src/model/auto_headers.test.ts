import { describe, expect, it } from 'vitest';
import { automaticHeaders } from './auto_headers';
import { blankDraft, type Draft } from './request';

const draft = (change: Partial<Draft>): Draft => ({ ...blankDraft(), ...change });
const names = (d: Draft, inherited = null as Parameters<typeof automaticHeaders>[1]) => automaticHeaders(d, inherited).map((h) => `${h.name}: ${h.value}`);

describe('automaticHeaders', () => {
  it('lists the host, the body and the auth header of a request', () => {
    expect(names(draft({ url: 'https://user@shop.test:8443/orders?x=1', bodyKind: 'json', auth: { type: 'bearer', token: 's3cret' } }))).toEqual([
      'Host: shop.test:8443',
      'Content-Type: application/json',
      'Content-Length: (counted when sent)',
      'Authorization: Bearer (the token)',
    ]);
  });

  it('leaves out what the user set by hand, and a header turned off does not count', () => {
    const d = draft({
      url: 'http://a.test/',
      bodyKind: 'text',
      headers: [
        { enabled: true, name: 'host', value: 'b.test' },
        { enabled: false, name: 'Content-Type', value: 'text/csv' },
      ],
    });
    expect(names(d)).toEqual(['Content-Type: text/plain', 'Content-Length: (counted when sent)']);
  });

  it('names the header of an API key, and of the auth an inheriting request gets', () => {
    expect(names(draft({ url: 'http://a.test', auth: { type: 'api_key', name: 'X-Key', value: 'k', placement: 'header' } }))).toEqual(['Host: a.test', 'X-Key: (the key)']);
    expect(names(draft({ url: 'http://a.test', auth: { type: 'api_key', name: 'key', value: 'k', placement: 'query' } }))).toEqual(['Host: a.test']);
    expect(names(draft({ url: '{{base}}/x', auth: { type: 'inherit' } }), { type: 'basic', username: 'u', password: 'p' })).toEqual([
      'Authorization: Basic (user name and password, encoded)',
    ]);
  });
});
