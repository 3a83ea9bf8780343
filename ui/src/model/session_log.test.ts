import { describe, expect, it } from 'vitest';
import type { Entry } from './session';
import { closeCode, entriesOfTranscript, facts, messageCount, passes, SessionLog, type MessageEntry } from './session_log';

const message = (n: number, direction: 'sent' | 'received' = 'received', meta: Record<string, string> = {}): MessageEntry => ({
  type: 'message',
  at: '2026-01-01T00:00:00Z',
  direction,
  kind: 'text',
  text: `m${n}`,
  size: 2,
  meta,
});

const texts = (log: SessionLog) => log.entries().map((l) => (l.entry.type === 'message' ? l.entry.text : l.entry.type));

describe('the session log', () => {
  it('keeps the last entries and counts every message pushed out, notes apart', () => {
    const log = new SessionLog(3);
    log.append({ type: 'opened', target: 'ws://x' });
    for (let i = 1; i <= 5; i++) log.append(message(i));
    expect(texts(log)).toEqual(['m3', 'm4', 'm5']);
    // The opened line went too, but it is no message.
    expect(log.dropped).toBe(2);
    expect(log.received).toBe(5);
    // Running numbers stay with their entries, so rows keep their keys as the ring turns.
    expect(log.entries().map((l) => l.seq)).toEqual([4, 5, 6]);
  });

  it('holds back what arrives while paused and shows it on resume, counting the overflow', () => {
    const log = new SessionLog(2);
    log.append(message(1));
    log.pause();
    for (let i = 2; i <= 5; i++) log.append(message(i));
    expect(texts(log)).toEqual(['m1']);
    expect(log.waiting).toBe(2);
    expect(log.dropped).toBe(2);
    log.resume();
    expect(texts(log)).toEqual(['m4', 'm5']);
    expect(log.dropped).toBe(3);
    expect(log.waiting).toBe(0);
  });

  it('counts the messages the transcript kept that never reached the page', () => {
    const log = new SessionLog(1000);
    for (let i = 0; i < 10; i++) log.append(message(i));
    log.reconcile(25);
    expect(log.dropped).toBe(15);
    log.reconcile(5);
    expect(log.dropped).toBe(0);
  });

  it('counts what the host numbered and the page never received while the session is open', () => {
    const log = new SessionLog(1000);
    log.append({ type: 'opened', target: 'ws://x' }, 0);
    log.append(message(1), 1);
    log.append(message(2), 2);
    // Messages 3 to 6 were lost on the way.
    log.append(message(7), 7);
    expect(log.dropped).toBe(4);
    // A note carries the count before it: two more lost, then the end after message 10.
    log.append({ type: 'note', text: 'n' }, 9);
    log.append(message(10), 10);
    log.append({ type: 'closed', reason: 'done' }, 12);
    expect(log.dropped).toBe(8);
    expect(log.received).toBe(4);
    // The transcript tells the same loss once the session ended: it is not counted twice.
    log.reconcile(12);
    expect(log.dropped).toBe(8);
    // Events without numbers (another host) count nothing.
    log.clear();
    log.append(message(1));
    log.append(message(5));
    expect(log.dropped).toBe(0);
  });

  it('replaced by a transcript, shows its last entries and drops the rest', () => {
    const log = new SessionLog(3);
    log.append(message(99));
    const entries: Entry[] = [{ type: 'opened', target: 't' }, ...[1, 2, 3, 4].map((n) => message(n)), { type: 'closed', reason: 'done' }];
    log.replaceWith(entries);
    expect(texts(log)).toEqual(['m3', 'm4', 'closed']);
    expect(log.dropped).toBe(2);
  });
});

describe('filtering and describing lines', () => {
  it('filters by direction and finds a query in payload, kind and protocol facts', () => {
    const m = message(7, 'sent', { topic: 'sensors/a', qos: '1' });
    const cases: [Parameters<typeof passes>[1], Entry, boolean][] = [
      [{ direction: 'all', query: '' }, m, true],
      [{ direction: 'received', query: '' }, m, false],
      [{ direction: 'sent', query: 'M7' }, m, true],
      [{ direction: 'all', query: 'sensors' }, m, true],
      [{ direction: 'all', query: 'qos=1' }, m, true],
      [{ direction: 'all', query: 'nope' }, m, false],
      [{ direction: 'all', query: 'subscribed' }, { type: 'note', text: 'Subscribed to a' }, true],
      [{ direction: 'sent', query: '' }, { type: 'note', text: 'x' }, false],
    ];
    for (const [filter, entry, expected] of cases) expect(passes(entry, filter), JSON.stringify([filter, entry])).toBe(expected);
  });

  it('puts the well-known facts first and leaves out the repeated hex', () => {
    const m = message(1, 'received', { 'content type': 'text/plain', retain: 'false', topic: 't', qos: '2', hex: '00', length: '1' });
    expect(facts(m)).toEqual([
      ['topic', 't'],
      ['qos', '2'],
      ['retain', 'false'],
      ['content type', 'text/plain'],
    ]);
    expect(closeCode('The server closed the connection with 4001 (bye).')).toBe(4001);
    expect(closeCode('Closed by you.')).toBeNull();
  });

  it('reads a kept transcript as the log shows it', () => {
    const transcript = {
      protocol: 'mqtt',
      target: 'mqtt://h:1883',
      started_at: '2026-01-01T00:00:00Z',
      entries: [
        { entry: 'message' as const, at: 'a', direction: 'sent' as const, kind: 'text', payload: { encoding: 'text' as const, data: 'hé' }, meta: { topic: 't' } },
        { entry: 'note' as const, at: 'b', text: 'Reconnected.' },
        { entry: 'message' as const, at: 'c', direction: 'received' as const, kind: 'binary', payload: { encoding: 'binary' as const, data: '00ff' } },
        { entry: 'message' as const, at: 'd', direction: 'received' as const, kind: 'binary', payload: { encoding: 'binary' as const, data: '6869' } },
      ],
      ended: 'Closed by you.',
    };
    expect(entriesOfTranscript(transcript)).toEqual([
      { type: 'opened', target: 'mqtt://h:1883' },
      { type: 'message', at: 'a', direction: 'sent', kind: 'text', text: 'hé', size: 3, meta: { topic: 't' } },
      { type: 'note', text: 'Reconnected.' },
      { type: 'message', at: 'c', direction: 'received', kind: 'binary', hex: '00ff', size: 2, meta: {} },
      { type: 'message', at: 'd', direction: 'received', kind: 'binary', text: 'hi', size: 2, meta: {} },
      { type: 'closed', reason: 'Closed by you.' },
    ]);
    expect(messageCount(transcript)).toBe(3);
  });
});
