import { afterEach, describe, expect, it, vi } from 'vitest';
import { Client } from './client';
import { CommandError } from './errors';
import { textOf } from './pieces';
import {
  DEV_HOST_SECRET_KEY,
  devHostBase,
  hostTransport,
  LARGE_ANSWER,
  shellTransport,
  takeDevHostSecret,
  type Bridge,
} from './transport';

const BASE = 'http://127.0.0.1:4555';

function answering(status: number, body: string) {
  return vi.fn(async () => new Response(body, { status }));
}

async function failure(p: Promise<unknown>): Promise<CommandError> {
  try {
    await p;
  } catch (error) {
    expect(error).toBeInstanceOf(CommandError);
    return error as CommandError;
  }
  throw new Error('the call succeeded');
}

describe('the host transport', () => {
  it('hands a large successful answer to its reader off the page thread, and the rest to JSON.parse', async () => {
    const big = `{"collection":{"name":"${'x'.repeat(LARGE_ANSWER)}"}}`;
    const sized = (status: number, body: string) =>
      vi.fn(async () => new Response(body, { status, headers: { 'content-length': String(body.length) } }));
    const readLarge = vi.fn(async (chunks: Uint8Array[]) => JSON.parse(textOf(chunks)) as unknown);
    const large = new Client(hostTransport(BASE, { fetch: sized(200, big), readLarge }));
    expect(((await large.call('collection_get')) as { collection: { name: string } }).collection.name.length).toBe(LARGE_ANSWER);
    expect(readLarge).toHaveBeenCalledTimes(1);
    // A small answer, and a failure however long, are read where they arrive.
    expect(await new Client(hostTransport(BASE, { fetch: sized(200, '{"ok":1}'), readLarge })).call('app_info')).toEqual({ ok: 1 });
    const refusal = JSON.stringify({ kind: 'invalid', message: 'm'.repeat(LARGE_ANSWER) });
    expect((await failure(new Client(hostTransport(BASE, { fetch: sized(400, refusal), readLarge })).call('x'))).kind).toBe('invalid');
    expect(readLarge).toHaveBeenCalledTimes(1);
    // An answer arriving in many chunks, a character's bytes split between two of them, reaches
    // the reader whole.
    const name = 'é'.repeat(LARGE_ANSWER / 2);
    const encoded = new TextEncoder().encode(JSON.stringify({ collection: { name } }));
    const chunked = vi.fn(
      async () =>
        new Response(
          new ReadableStream<Uint8Array>({
            start(c) {
              for (let at = 0; at < encoded.length; at += 65_537) c.enqueue(encoded.slice(at, at + 65_537));
              c.close();
            },
          }),
          { status: 200, headers: { 'content-length': String(encoded.length) } },
        ),
    );
    expect(((await new Client(hostTransport(BASE, { fetch: chunked, readLarge })).call('collection_get')) as { collection: { name: string } }).collection.name).toBe(name);
    expect(readLarge).toHaveBeenCalledTimes(2);
    const broken = vi.fn(async () => Promise.reject(new Error('not JSON')));
    const e = await failure(new Client(hostTransport(BASE, { fetch: sized(200, big), readLarge: broken })).call('collection_get'));
    expect(e.kind).toBe('engine');
    expect(e.message).toMatch(/collection_get/);
  });

  it('posts the arguments as JSON to {base}/call/{name}, {} when there are none', async () => {
    const fetch = answering(200, '{"ok":1}');
    const client = new Client(hostTransport(`${BASE}/`, { fetch }));
    expect(await client.call('app_info')).toEqual({ ok: 1 });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(`${BASE}/call/app_info`);
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'content-type': 'application/json' });
    expect(init.body).toBe('{}');
  });

  const cases: { what: string; fetch: () => Promise<Response>; kind: string; message: RegExp }[] = [
    {
      what: 'no answer names the host address',
      fetch: async () => {
        throw new TypeError('Failed to fetch');
      },
      kind: 'engine',
      message: new RegExp(`${BASE.replace(/[.]/g, '\\.')}.*collection_get`),
    },
    { what: 'a body that is not JSON names the command', fetch: async () => new Response('<html>', { status: 200 }), kind: 'engine', message: /collection_get/ },
    { what: 'a failure that is not JSON names the command', fetch: async () => new Response('oops', { status: 502 }), kind: 'engine', message: /collection_get/ },
    {
      what: 'an unknown kind gets our own text, not the message',
      fetch: async () => new Response('{"kind":"teapot","message":"short and stout"}', { status: 400 }),
      kind: 'engine',
      message: /^collection_get failed/,
    },
    { what: 'a message that is not text', fetch: async () => new Response('{"kind":"invalid","message":7}', { status: 400 }), kind: 'engine', message: /collection_get/ },
    { what: 'an error that is not an object', fetch: async () => new Response('["invalid","x"]', { status: 400 }), kind: 'engine', message: /collection_get/ },
    {
      what: 'a well-formed error keeps its kind and message',
      fetch: async () => new Response('{"kind":"not_found","message":"The collection does not exist."}', { status: 404 }),
      kind: 'not_found',
      message: /^The collection does not exist\.$/,
    },
  ];
  for (const c of cases) {
    it(c.what, async () => {
      const client = new Client(hostTransport(BASE, { fetch: vi.fn(c.fetch) }));
      const error = await failure(client.call('collection_get', { id: 'x' }));
      expect(error.kind).toBe(c.kind);
      expect(error.message).toMatch(c.message);
      expect(error.message).not.toMatch(/short and stout/);
    });
  }

  it('takes its base from the session, else the loopback port 1421', () => {
    expect(devHostBase({ getItem: () => 'http://127.0.0.1:9999' })).toBe('http://127.0.0.1:9999');
    expect(devHostBase({ getItem: () => null })).toBe('http://127.0.0.1:1421');
    expect(
      devHostBase({
        getItem: () => {
          throw new Error('denied');
        },
      }),
    ).toBe('http://127.0.0.1:1421');
  });

  it("reaches the host that served the page, at any name and port, unless the session chose one", () => {
    const none = { getItem: () => null };
    const cases: { origin: string; protocol: string; dev: boolean; base: string }[] = [
      { origin: 'http://localhost:1421', protocol: 'http:', dev: false, base: 'http://localhost:1421' },
      { origin: 'http://127.0.0.1:40123', protocol: 'http:', dev: false, base: 'http://127.0.0.1:40123' },
      { origin: 'http://127.0.0.1:1420', protocol: 'http:', dev: true, base: 'http://127.0.0.1:1421' },
      { origin: 'null', protocol: 'file:', dev: false, base: 'http://127.0.0.1:1421' },
    ];
    for (const c of cases) expect(devHostBase(none, c, c.dev)).toBe(c.base);
    expect(devHostBase({ getItem: () => 'http://127.0.0.1:9999' }, cases[0]!)).toBe('http://127.0.0.1:9999');
  });
});

describe('the shell transport', () => {
  const bridge = (invoke: Bridge['invoke']): Bridge => ({ invoke, listen: async () => () => {} });

  it('sends every command through call with name and args', async () => {
    const invoke = vi.fn(async () => 'answer');
    const client = new Client(shellTransport(bridge(invoke)));
    expect(await client.call('startup_error')).toBe('answer');
    expect(invoke).toHaveBeenCalledWith('call', { name: 'startup_error', args: {} });
  });

  it('keeps the error object of a rejection and turns anything else into engine', async () => {
    const rejecting = (value: unknown) => new Client(shellTransport(bridge(async () => Promise.reject(value))));
    const kept = await failure(rejecting({ kind: 'conflict', message: 'changed elsewhere' }).call('node_update'));
    expect([kept.kind, kept.message]).toEqual(['conflict', 'changed elsewhere']);
    for (const odd of ['a text', null, { kind: 'nope', message: 'm' }, { message: 'only' }]) {
      const e = await failure(rejecting(odd).call('node_update'));
      expect(e.kind).toBe('engine');
      expect(e.message).toMatch(/node_update/);
    }
  });

  it('hands the close guard to a bridge that asks, and lets it go when the page stops guarding', async () => {
    let held: (() => Promise<boolean>) | null = null;
    const b: Bridge = {
      ...bridge(async () => null),
      guardClose: async (guard) => {
        held = guard;
        return () => (held = null);
      },
    };
    const stop = new Client(shellTransport(b)).guardClose(async () => false);
    await Promise.resolve();
    expect(await held!()).toBe(false);
    stop();
    expect(held).toBeNull();
    // A shell without the guard, or a guard given up before the bridge took it, is no failure.
    new Client(shellTransport(bridge(async () => null))).guardClose(async () => true)();
    const early = { ...b };
    held = null;
    new Client(shellTransport(early)).guardClose(async () => true)();
    await Promise.resolve();
    await Promise.resolve();
    expect(held).toBeNull();
  });

  it('invokes interactive once', () => {
    const invoke = vi.fn(async () => null);
    const t = shellTransport(bridge(invoke));
    t.interactive();
    t.interactive();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith('interactive');
  });
});

describe('events', () => {
  afterEach(() => vi.useRealTimers());

  it('hands run events on in batches at most every 100 ms, session events one by one', async () => {
    vi.useFakeTimers();
    const callbacks = new Map<string, (e: { payload: unknown }) => void>();
    const b: Bridge = {
      invoke: async () => null,
      listen: async (name, cb) => {
        callbacks.set(name, cb);
        return () => callbacks.delete(name);
      },
    };
    const client = new Client(shellTransport(b));
    const runs: unknown[][] = [];
    const sessions: unknown[][] = [];
    const stop = client.listen('run', (batch) => runs.push(batch));
    client.listen('session', (batch) => sessions.push(batch));
    await vi.advanceTimersByTimeAsync(0);
    const run = callbacks.get('run-event')!;
    run({ payload: 1 });
    run({ payload: 2 });
    callbacks.get('session-event')!({ payload: 's' });
    expect(sessions).toEqual([['s']]);
    expect(runs).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    expect(runs).toEqual([[1, 2]]);
    run({ payload: 3 });
    await vi.advanceTimersByTimeAsync(50);
    expect(runs).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(50);
    expect(runs).toEqual([[1, 2], [3]]);
    stop();
    expect(callbacks.has('run-event')).toBe(false);
  });

  it('opens one event stream at {base}/events, resyncs after a reopen and closes with its last listener', () => {
    const sources: FakeSource[] = [];
    class FakeSource {
      listeners = new Map<string, (e: MessageEvent) => void>();
      onerror: (() => void) | null = null;
      onopen: (() => void) | null = null;
      closed = false;
      constructor(readonly url: string) {
        sources.push(this);
      }
      addEventListener(type: string, fn: (e: MessageEvent) => void) {
        this.listeners.set(type, fn);
      }
      close() {
        this.closed = true;
      }
    }
    const t = hostTransport(BASE, { fetch: vi.fn(), EventSource: FakeSource as unknown as typeof EventSource });
    const got: unknown[] = [];
    const resync = vi.fn();
    const stopA = t.listen('mock', (p) => got.push(p), resync);
    const stopB = t.listen('sync', () => {});
    expect(sources.map((s) => s.url)).toEqual([`${BASE}/events`]);
    const s = sources[0]!;
    s.listeners.get('mock')!({ data: '{"mock_id":"m","hit":{"number":1}}' } as MessageEvent);
    s.listeners.get('mock')!({ data: 'not json' } as MessageEvent);
    expect(got).toEqual([{ mock_id: 'm', hit: { number: 1 } }]);
    // An event is one payload: its data lines joined are one JSON text.
    got.length = 0;
    s.listeners.get('mock')!({ data: '{"n":\n2}' } as MessageEvent);
    expect(got).toEqual([{ n: 2 }]);
    // A gap the host reports in one stream has that stream's listeners read again; others not.
    const otherResync = vi.fn();
    const stopC = t.listen('run', () => {}, otherResync);
    s.listeners.get('gap')!({ data: '{"missed":{"mock":12}}' } as MessageEvent);
    expect(resync).toHaveBeenCalledTimes(1);
    expect(otherResync).not.toHaveBeenCalled();
    stopC();
    resync.mockClear();
    s.onopen!();
    expect(resync).not.toHaveBeenCalled();
    s.onerror!();
    s.onopen!();
    expect(resync).toHaveBeenCalledTimes(1);
    stopA();
    expect(s.closed).toBe(false);
    stopB();
    expect(s.closed).toBe(true);
  });

  it('hands an event to no listener that an earlier one stopped', () => {
    const sources: FakeSource[] = [];
    class FakeSource {
      listeners = new Map<string, (e: MessageEvent) => void>();
      constructor() {
        sources.push(this);
      }
      addEventListener(type: string, fn: (e: MessageEvent) => void) {
        this.listeners.set(type, fn);
      }
      close() {}
    }
    const t = hostTransport(BASE, { fetch: vi.fn(), EventSource: FakeSource as unknown as typeof EventSource });
    const first: unknown[] = [];
    const second: unknown[] = [];
    let stopSecond = () => {};
    t.listen('session', (p) => {
      first.push(p);
      stopSecond();
    });
    stopSecond = t.listen('session', (p) => second.push(p));
    sources[0]!.listeners.get('session')!({ data: '1' } as MessageEvent);
    sources[0]!.listeners.get('session')!({ data: '2' } as MessageEvent);
    expect(first).toEqual([1, 2]);
    expect(second).toEqual([]);
  });
});

describe("the development host's secret", () => {
  const SECRET = 'ab'.repeat(32);

  function memoryStorage(initial: Record<string, string> = {}) {
    const kept = new Map(Object.entries(initial));
    return {
      kept,
      getItem: (key: string) => kept.get(key) ?? null,
      setItem: (key: string, value: string) => void kept.set(key, value),
    };
  }

  it('goes with every call in its header and with the event stream in its query', async () => {
    const fetch = answering(200, '{}');
    const urls: string[] = [];
    class FakeSource {
      constructor(url: string) {
        urls.push(url);
      }
      addEventListener() {}
      close() {}
    }
    const t = hostTransport(BASE, { fetch, EventSource: FakeSource as unknown as typeof EventSource, secret: SECRET });
    await t.call('collections_list', {});
    const [, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(init.headers).toEqual({ 'content-type': 'application/json', 'x-quenlade-secret': SECRET });
    t.listen('sync', () => {});
    expect(urls).toEqual([`${BASE}/events?k=${SECRET}`]);
  });

  const cases: {
    what: string;
    hash: string;
    kept?: string;
    secret: string;
    address: string | null;
  }[] = [
    { what: 'taken from the fragment and removed from the address', hash: `#k=${SECRET}`, secret: SECRET, address: '/app?x=1' },
    { what: 'the rest of the fragment stays', hash: `#k=${SECRET}&tab=2`, secret: SECRET, address: '/app?x=1#tab=2' },
    { what: 'a fresh address wins over the kept one', hash: `#k=${SECRET}`, kept: 'old', secret: SECRET, address: '/app?x=1' },
    { what: 'a reload uses the kept one and leaves the address alone', hash: '', kept: SECRET, secret: SECRET, address: null },
    { what: 'none given and none kept', hash: '#tab=2', secret: '', address: null },
  ];
  for (const c of cases) {
    it(c.what, () => {
      const storage = memoryStorage(c.kept ? { [DEV_HOST_SECRET_KEY]: c.kept } : {});
      const replaced: string[] = [];
      const secret = takeDevHostSecret({
        location: { hash: c.hash, pathname: '/app', search: '?x=1' },
        history: { state: null, replaceState: (_s: unknown, _t: string, url?: string | URL | null) => void replaced.push(String(url)) },
        sessionStorage: storage,
      });
      expect(secret).toBe(c.secret);
      expect(replaced).toEqual(c.address === null ? [] : [c.address]);
      if (c.secret) expect(storage.kept.get(DEV_HOST_SECRET_KEY)).toBe(c.secret);
    });
  }
});
