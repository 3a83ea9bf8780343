import { describe, expect, it, vi } from 'vitest';
import { EventParser, FetchEventSource } from './event_stream';

const STREAM = 'event: session\ndata: {"seq":1}\ndata: {"seq":2}\n\n: a comment\nevent: run\ndata: {"a":"ü"}\n\ndata: plain\n\n';
const EXPECTED = [
  ['session', '{"seq":1}\n{"seq":2}'],
  ['run', '{"a":"ü"}'],
  ['message', 'plain'],
];

function parsed(chunks: string[]): string[][] {
  const out: string[][] = [];
  const parser = new EventParser((type, lines) => out.push([type, lines.join('\n')]));
  for (const c of chunks) parser.feed(c);
  return out;
}

describe('the event stream parser', () => {
  it.each([
    ['whole', [STREAM]],
    ['a character at a time', [...STREAM]],
    ['cut inside a field name and at a blank line', [STREAM.slice(0, 9), STREAM.slice(9, 33), STREAM.slice(33)]],
    ['with CRLF line ends', [STREAM.replaceAll('\n', '\r\n')]],
    ['with CRLF line ends, a character at a time', [...STREAM.replaceAll('\n', '\r\n')]],
  ])('reads the same events %s', (_, chunks) => {
    expect(parsed(chunks)).toEqual(EXPECTED);
  });

  it('holds an event back until its blank line', () => {
    expect(parsed(['event: session\ndata: {"seq":1}\n'])).toEqual([]);
  });
});

// A fetch that answers each call with the next of `answers`: a stream of text chunks that then
// ends, or stays open ({ open }), or a status.
function fetching(answers: (string[] | { open: string[] } | number)[]) {
  const calls: string[] = [];
  const fetch = vi.fn(async (url: string) => {
    calls.push(url);
    const next = answers.shift();
    if (next === undefined) return new Promise<Response>(() => undefined);
    if (typeof next === 'number') return new Response('refused', { status: next, headers: { 'content-type': 'application/json' } });
    const bytes = new TextEncoder();
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        const chunks = Array.isArray(next) ? next : next.open;
        for (const chunk of chunks) controller.enqueue(bytes.encode(chunk));
        if (Array.isArray(next)) controller.close();
      },
    });
    return new Response(body, { status: 200, headers: { 'content-type': 'text/event-stream' } });
  });
  return { fetch: fetch as unknown as typeof globalThis.fetch, calls };
}

describe('the event stream over fetch', () => {
  it('hands each named event to its listeners and connects again after the stream ends', async () => {
    const { fetch, calls } = fetching([[STREAM.slice(0, 20), STREAM.slice(20)], { open: ['event: session\ndata: again\n\n'] }]);
    const source = new FetchEventSource('/events?k=s', { fetch, retryMs: 0 });
    const seen: string[] = [];
    let opened = 0;
    let errors = 0;
    source.onopen = () => (opened += 1);
    source.onerror = () => (errors += 1);
    source.addEventListener('session', (e) => {
      seen.push(e.data);
    });
    await vi.waitFor(() => expect(seen).toEqual(['{"seq":1}\n{"seq":2}', 'again']));
    expect(opened).toBe(2);
    expect(errors).toBe(1);
    expect(calls).toEqual(['/events?k=s', '/events?k=s']);
    source.close();
  });

  it('stops at an answer that is not an event stream, as EventSource does', async () => {
    const { fetch, calls } = fetching([403, [STREAM]]);
    const source = new FetchEventSource('/events', { fetch, retryMs: 0 });
    let opened = 0;
    const failed = new Promise<void>((resolve) => (source.onerror = () => resolve()));
    source.onopen = () => (opened += 1);
    await failed;
    // A retry would have been the next task; nothing follows.
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toHaveLength(1);
    expect(opened).toBe(0);
  });

  it('tells nothing and connects no more once closed', async () => {
    const { fetch, calls } = fetching([[STREAM]]);
    const source = new FetchEventSource('/events', { fetch, retryMs: 0 });
    const seen: string[] = [];
    source.addEventListener('session', (e) => seen.push(e.data));
    source.onerror = () => seen.push('error');
    source.close();
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([]);
    expect(calls).toHaveLength(1);
  });
});
