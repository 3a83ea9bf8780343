import { describe, expect, it } from 'vitest';
import { blankProtocol, entryOf, holdsSession, kindOf, sendMessageArgs, blankComposer, seqOf } from './session';

describe('session model', () => {
  it('tells the kind of a protocol part in either stored form', () => {
    expect(kindOf(null)).toBe('http');
    expect(kindOf({ protocol: 'mqtt' })).toBe('mqtt');
    expect(kindOf(['web-socket', [], false])).toBe('web-socket');
    expect(kindOf({ protocol: 'grpc' })).toBe('grpc');
    expect(kindOf({ protocol: 'ftp' })).toBe('other');
    expect(holdsSession(blankProtocol('grpc'))).toBe(false);
    expect(holdsSession(blankProtocol('udp'))).toBe(true);
    expect(holdsSession(null)).toBe(false);
    expect(holdsSession({ protocol: 'soap' })).toBe(false);
  });

  it("keeps only its own session's events, without the id", () => {
    const mine = { session_id: 'a', type: 'message', at: 't', direction: 'received', kind: 'text', text: 'hi', size: 2, meta: {} };
    expect(entryOf(mine, 'a')).toEqual({ type: 'message', at: 't', direction: 'received', kind: 'text', text: 'hi', size: 2, meta: {} });
    expect(entryOf(mine, 'b')).toBeNull();
    const nested = { session_id: 'a', type: 'message', message: { at: 't', direction: 'sent', kind: 'binary', text: null, hex: 'ff', size: 1, meta: { topic: 'x' } } };
    expect(entryOf(nested, 'a')).toEqual({ type: 'message', at: 't', direction: 'sent', kind: 'binary', hex: 'ff', size: 1, meta: { topic: 'x' } });
    expect(entryOf({ session_id: 'a', type: 'other' }, 'a')).toBeNull();
    // The host's message number is read apart and kept out of the entry.
    const closed = { session_id: 'a', type: 'closed', reason: 'done', seq: 12 };
    expect(entryOf(closed, 'a')).toEqual({ type: 'closed', reason: 'done' });
    expect([seqOf(closed), seqOf(nested), seqOf({ seq: -1 }), seqOf(null)]).toEqual([12, null, null, null]);
    expect(entryOf('text', 'a')).toBeNull();
  });

  it('gives topic, QoS and retain only to MQTT messages', () => {
    const composer = { ...blankComposer(), body: 'x', topic: ' ', qos: 1 as const };
    expect(sendMessageArgs('a', composer, false)).toEqual({ session_id: 'a', body: 'x', encoding: 'text' });
    expect(sendMessageArgs('a', composer, true)).toEqual({ session_id: 'a', body: 'x', encoding: 'text', topic: null, qos: 1, retain: false });
  });
});
