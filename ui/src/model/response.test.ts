import { describe, expect, it } from 'vitest';
import type { PhaseJson, SendResult } from '../api/types';
import { answeredBy, bodyKind, bytesOf, exchangeMessages, hasServerStatus, hexDump, httpVersionLabel, setCookies, statusClass, waterfall } from './response';

describe('statusClass and httpVersionLabel', () => {
  it('classes statuses and names versions however spelt', () => {
    expect([101, 204, 302, 404, 503, 0, 700].map(statusClass)).toEqual(['1xx', '2xx', '3xx', '4xx', '5xx', 'other', 'other']);
    expect(['HTTP/1.1', 'http1', '1.1', 'HTTP/2', 'http2', '2', '', null, 'SPDY/3'].map(httpVersionLabel)).toEqual([
      'HTTP/1.1', 'HTTP/1.1', 'HTTP/1.1', 'HTTP/2', 'HTTP/2', 'HTTP/2', '', '', 'SPDY/3',
    ]);
  });
});

describe('setCookies', () => {
  it('reads each Set-Cookie header into its parts and keeps unknown attributes', () => {
    const cookies = setCookies([
      { name: 'Content-Type', value: 'text/plain' },
      { name: 'set-cookie', value: 'sid=a=b; Path=/; Domain=example.com; HttpOnly; Secure; SameSite=Lax; Max-Age=60; Expires=Wed, 21 Oct 2026 07:28:00 GMT' },
      { name: 'Set-Cookie', value: 'flag' },
    ]);
    expect(cookies).toEqual([
      { name: 'sid', value: 'a=b', domain: 'example.com', path: '/', expires: 'in 1 min', flags: ['HttpOnly', 'Secure', 'SameSite=Lax'] },
      { name: 'flag', value: '', domain: '', path: '', expires: '', flags: [] },
    ]);
  });
});

describe('waterfall', () => {
  const phase = (kind: string, start: number, duration: number, children: PhaseJson[] = []): PhaseJson => ({
    kind, start_ms: start, duration_ms: duration, failed: false, reused: false, facts: [], children,
  });
  it('places nested phases on one axis', () => {
    const { bars, total } = waterfall({ total_ms: 100, phases: [phase('attempt', 0, 80, [phase('dns', 0, 20), phase('connect', 20, 30)]), phase('history_write', 90, 10)] });
    expect(total).toBe(100);
    expect(bars.map((b) => [b.phase.kind, b.depth, b.left, b.width])).toEqual([
      ['attempt', 0, 0, 0.8], ['dns', 1, 0, 0.2], ['connect', 1, 0.2, 0.3], ['history_write', 0, 0.9, expect.closeTo(0.1)],
    ]);
  });
  it('stretches to phases past the total and copes with none', () => {
    expect(waterfall({ total_ms: 10, phases: [phase('other', 5, 15)] }).total).toBe(20);
    expect(waterfall(null)).toEqual({ bars: [], total: 0 });
  });
});

describe('answeredBy and hasServerStatus', () => {
  const sent = (protocol: unknown) => ({ protocol }) as unknown as SendResult;
  it.each([
    ['a plain HTTP exchange', undefined, 'HTTP', true],
    ['a raw TCP exchange', { bytes: 0, hex: '', messages: 1, protocol: 'TCP', text: '' }, 'TCP', false],
    ['a UDP exchange', { protocol: 'UDP' }, 'UDP', false],
    ['an MQTT exchange', { granted: [], messages: [], protocol: 'MQTT', published: [] }, 'MQTT', false],
    ['a WebSocket exchange', { protocol: 'WebSocket' }, 'WebSocket', true],
    ['an event stream, which names its wire', { events: [], protocol: 'HTTP/1.1' }, 'HTTP', true],
    ['a detail that is not an object', 'text', 'HTTP', true],
  ])('%s', (_, detail, answered, status) => {
    expect(answeredBy(sent(detail))).toBe(answered);
    expect(hasServerStatus(answeredBy(sent(detail)))).toBe(status);
  });
});

describe('bodies that are not text', () => {
  it('tells images and binary from text by type and by whether the bytes were text', () => {
    expect([
      bodyKind('image/png', true),
      bodyKind('image/svg+xml; charset=utf-8', false),
      bodyKind('application/octet-stream', false),
      bodyKind('text/plain', true),
      bodyKind('application/json', false),
      bodyKind(undefined, false),
    ]).toEqual(['image', 'image', 'binary', 'binary', 'text', 'text']);
  });

  it('dumps bytes sixteen a line with their printable characters, and says when it stopped early', () => {
    const bytes = bytesOf(btoa('\x89PNG\r\n\x1a\n0123456789ABCDEFG'));
    expect(bytes.length).toBe(25);
    const dump = hexDump(bytes);
    expect(dump.text.split('\n')).toEqual([
      '00000000  89 50 4e 47 0d 0a 1a 0a  30 31 32 33 34 35 36 37  |.PNG....01234567|',
      '00000010  38 39 41 42 43 44 45 46  47                       |89ABCDEFG|',
    ]);
    expect(dump.cut).toBe(false);
    expect(hexDump(bytes, 16)).toEqual({ text: dump.text.split('\n')[0], cut: true });
    // A narrow pane's rows hold 8 bytes, their text column whole beside them.
    expect(hexDump(bytes.subarray(0, 16), undefined, 8).text).toBe(
      ['00000000  89 50 4e 47  0d 0a 1a 0a  |.PNG....|', '00000008  30 31 32 33  34 35 36 37  |01234567|'].join('\n'),
    );
  });
});

describe('exchangeMessages', () => {
  const of = (protocol: unknown) => ({ protocol }) as unknown as SendResult;
  it('lists what a WebSocket exchange sent and received, JSON laid out, bytes as hex', () => {
    const x = exchangeMessages(of({ protocol: 'WebSocket', messages: ['{"op":"hi"}', 'plain é', { binary: '00ff' }], close: { code: 1000, reason: 'bye' }, subprotocol: 'chat' }), [
      { encoding: 'json', body: '{"op":"sub"}' },
      { encoding: 'hex', body: 'DE AD' },
    ]);
    expect(x?.messages).toEqual([
      { direction: 'sent', text: '{"op":"sub"}', hex: null, json: '{\n  "op": "sub"\n}', size: 12 },
      { direction: 'sent', text: null, hex: 'dead', json: null, size: 2 },
      { direction: 'received', text: '{"op":"hi"}', hex: null, json: '{\n  "op": "hi"\n}', size: 11 },
      { direction: 'received', text: 'plain é', hex: null, json: null, size: 8 },
      { direction: 'received', text: null, hex: '00ff', json: null, size: 2 },
    ]);
    expect(x?.ended).toBe('The server closed the connection with 1000: bye.');
    expect(x?.subprotocol).toBe('chat');
  });
  it('says a quiet end, and is none for another protocol', () => {
    expect(exchangeMessages(of({ protocol: 'WebSocket', messages: ['[1', '[1,2]'], close: null, subprotocol: null }), [])?.messages.map((m) => m.json)).toEqual([null, '[\n  1,\n  2\n]']);
    expect(exchangeMessages(of({ protocol: 'WebSocket', messages: [], close: null, subprotocol: null }), [])?.ended).toBe('The server went quiet; the connection was closed.');
    expect(exchangeMessages(of({ protocol: 'MQTT', messages: [] }), [])).toBeNull();
    expect(exchangeMessages(of(undefined), [])).toBeNull();
  });
});
