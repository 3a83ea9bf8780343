// How a command reaches the core: the desktop shell's bridge when the page runs inside it, else
// the development host over HTTP. Chosen once, at load.

import { CommandError, fromErrorValue, notJson, unreachable } from './errors';
import { FetchEventSource } from './event_stream';
import { readOnWorker } from './large';

export type Unlisten = () => void;

export interface Transport {
  readonly kind: 'shell' | 'host';
  call(name: string, args: object): Promise<unknown>;
  // Hands each payload of one stream (a short name: "run", "session", ...) to `handler`.
  // `resync` runs when the stream reopens after a failure, so views can read again what they
  // may have missed.
  listen(stream: StreamName, handler: (payload: unknown) => void, resync?: () => void): Unlisten;
  interactive(): void;
  // Inside the shell, the window closes only once `guard` answers true (it may ask the user
  // first); a browser asks through the page's beforeunload instead, so this does nothing there.
  guardClose(guard: () => Promise<boolean>): Unlisten;
}

export const STREAMS = ['session', 'run', 'flow', 'mock', 'perf', 'update', 'sync'] as const;
export type StreamName = (typeof STREAMS)[number];

export interface Bridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(name: string, callback: (event: { payload: unknown }) => void): Promise<() => void>;
  // Absent from a shell that does not ask the page before the window closes.
  guardClose?(guard: () => Promise<boolean>): Promise<() => void>;
}

export const DEV_HOST_KEY = 'quenlade.devHost';
export const DEFAULT_DEV_HOST = 'http://127.0.0.1:1421';

// The development host takes a call only with the secret it drew at start. It hands the secret
// to its page alone, in the fragment of the address it prints ("#k=..."), which a browser never
// sends; no page or file the host serves holds it, so a request a script sends to the host
// cannot learn it. The page keeps it for the session under DEV_HOST_SECRET_KEY.
export const DEV_HOST_SECRET_KEY = 'quenlade.devHostSecret';
export const SECRET_HEADER = 'x-quenlade-secret';
// The event source cannot send headers: the stream takes the secret as this query parameter.
export const SECRET_QUERY = 'k';

export function shellTransport(bridge: Bridge): Transport {
  let interacted = false;
  return {
    kind: 'shell',
    async call(name, args) {
      try {
        return await bridge.invoke('call', { name, args });
      } catch (error) {
        throw fromErrorValue(name, error);
      }
    },
    listen(stream, handler) {
      let stop: (() => void) | null = null;
      let stopped = false;
      void bridge
        .listen(`${stream}-event`, (event) => handler(event.payload))
        .then((unlisten) => {
          if (stopped) unlisten();
          else stop = unlisten;
        });
      return () => {
        stopped = true;
        stop?.();
      };
    },
    interactive() {
      if (interacted) return;
      interacted = true;
      void bridge.invoke('interactive').catch(() => undefined);
    },
    guardClose(guard) {
      if (!bridge.guardClose) return () => undefined;
      let stop: (() => void) | null = null;
      let stopped = false;
      void bridge.guardClose(guard).then((unguard) => {
        if (stopped) unguard();
        else stop = unguard;
      });
      return () => {
        stopped = true;
        stop?.();
      };
    },
  };
}

// What the transport needs of an event stream: the browser's EventSource has it, and so has the
// page's own reader over fetch.
export interface EventStreamSource {
  addEventListener(type: string, listener: (event: { data: string }) => void): void;
  onopen: ((...args: never[]) => unknown) | null;
  onerror: ((...args: never[]) => unknown) | null;
  close(): void;
}

export interface HostEnvironment {
  fetch: typeof fetch;
  // Reads an answer too large to parse in one task of the page's thread (a whole collection of
  // tens of thousands of requests); absent, every answer is parsed where it arrives.
  readLarge?: (chunks: Uint8Array[]) => Promise<unknown>;
  EventSource?: new (url: string) => EventStreamSource;
  // The host's secret; without it every call is refused. Read at each call and each opening of
  // the event stream, so a new one (a fresh address pasted into the tab) takes effect at once.
  secret?: string | (() => string);
}

// The answer's bytes read a chunk at a time, a few megabytes to a task: read whole at once, tens
// of megabytes arriving together were taken in by one task of the page's thread of over 50 ms,
// and so were chunks already at hand, each read answered at once.
const READ_PER_TASK = 2 * 1024 * 1024;

// The chunks are handed on as they came: put together into one buffer here, tens of megabytes
// took the page's thread 80 ms.
async function readChunked(response: Response): Promise<Uint8Array[]> {
  const reader = response.body?.getReader();
  if (!reader) return [new Uint8Array(await response.arrayBuffer())];
  const chunks: Uint8Array[] = [];
  let sinceYield = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    sinceYield += value.byteLength;
    if (sinceYield >= READ_PER_TASK) {
      sinceYield = 0;
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  }
  return chunks;
}

// From about this size an answer's JSON.parse alone would hold the page's thread past 50 ms.
export const LARGE_ANSWER = 4 * 1024 * 1024;

export function hostTransport(base: string, env: HostEnvironment): Transport {
  const root = base.replace(/\/+$/, '');
  const secretNow = () => (typeof env.secret === 'function' ? env.secret() : env.secret ?? '');
  const callHeaders = (): Record<string, string> => {
    const secret = secretNow();
    return secret ? { 'content-type': 'application/json', [SECRET_HEADER]: secret } : { 'content-type': 'application/json' };
  };
  const eventsUrl = () => {
    const secret = secretNow();
    return secret ? `${root}/events?${SECRET_QUERY}=${encodeURIComponent(secret)}` : `${root}/events`;
  };
  // The stream opened with the secret it was opened with: another one reopens it.
  let openedWith = '';
  const handlers = new Map<StreamName, Set<(payload: unknown) => void>>();
  const resyncs = new Set<() => void>();
  // Each stream's resyncs, for a gap the host reports in that stream alone.
  const streamResyncs = new Map<StreamName, Set<() => void>>();
  let source: EventStreamSource | null = null;
  let failed = false;

  const open = () => {
    if (source || !env.EventSource) return;
    openedWith = secretNow();
    const es = new env.EventSource(eventsUrl());
    source = es;
    for (const stream of STREAMS) {
      // One payload an event, as the event-stream format carries it; many events come in one
      // write of the host.
      es.addEventListener(stream, (event) => {
        const set = handlers.get(stream);
        if (!set || set.size === 0) return;
        let payload: unknown;
        try {
          payload = JSON.parse(event.data);
        } catch {
          return;
        }
        // A handler that an earlier one stopped hears nothing more.
        for (const handler of [...set]) if (set.has(handler)) handler(payload);
      });
    }
    // Events the host could not hold for this page ({"missed":{"mock":12}}): the listeners of
    // each stream named read again what they missed, as after a reopen.
    es.addEventListener('gap', (event) => {
      let missed: unknown;
      try {
        missed = (JSON.parse(event.data) as { missed?: unknown }).missed;
      } catch {
        return;
      }
      if (!missed || typeof missed !== 'object') return;
      for (const stream of Object.keys(missed)) {
        const set = streamResyncs.get(stream as StreamName);
        if (set) for (const resync of [...set]) resync();
      }
    });
    es.onerror = () => {
      failed = true;
    };
    es.onopen = () => {
      if (!failed) return;
      failed = false;
      for (const resync of [...resyncs]) resync();
    };
  };

  const closeWhenIdle = () => {
    for (const set of handlers.values()) if (set.size > 0) return;
    source?.close();
    source = null;
    failed = false;
  };

  return {
    kind: 'host',
    async call(name, args) {
      if (source && openedWith !== secretNow()) {
        // A new secret: the stream opened with the old one is refused from now on; open it anew
        // and let the listeners read what they missed.
        source.close();
        source = null;
        open();
        for (const resync of [...resyncs]) resync();
      }
      let response: Response;
      try {
        response = await env.fetch(`${root}/call/${encodeURIComponent(name)}`, {
          method: 'POST',
          headers: callHeaders(),
          body: JSON.stringify(args),
        });
      } catch {
        throw unreachable(name, root);
      }
      const size = Number(response.headers?.get('content-length') ?? 0);
      if (response.ok && env.readLarge && size >= LARGE_ANSWER) {
        let chunks: Uint8Array[];
        try {
          chunks = await readChunked(response);
        } catch {
          throw unreachable(name, root);
        }
        try {
          return await env.readLarge(chunks);
        } catch {
          throw notJson(name);
        }
      }
      let text: string;
      try {
        text = await response.text();
      } catch {
        throw unreachable(name, root);
      }
      let value: unknown;
      try {
        value = JSON.parse(text);
      } catch {
        throw notJson(name);
      }
      if (response.ok) return value;
      throw fromErrorValue(name, value);
    },
    listen(stream, handler, resync) {
      let set = handlers.get(stream);
      if (!set) {
        set = new Set();
        handlers.set(stream, set);
      }
      set.add(handler);
      let own = streamResyncs.get(stream);
      if (!own) {
        own = new Set();
        streamResyncs.set(stream, own);
      }
      if (resync) {
        resyncs.add(resync);
        own.add(resync);
      }
      open();
      return () => {
        set.delete(handler);
        if (resync) {
          resyncs.delete(resync);
          own.delete(resync);
        }
        closeWhenIdle();
      };
    },
    interactive() {},
    guardClose() {
      return () => undefined;
    },
  };
}

// The base the development host is reached at: the session's own choice; else the host that
// served the page, whatever its name and port (the host's CSP lets the page connect to its own
// origin alone); else, for a page from the front end's development server or from a file, the
// loopback port.
export function devHostBase(
  storage: Pick<Storage, 'getItem'> | undefined,
  location?: Partial<Pick<Location, 'origin' | 'protocol'>>,
  servedByDevServer = false,
): string {
  try {
    const kept = storage?.getItem(DEV_HOST_KEY);
    if (kept) return kept;
  } catch {
    // Storage may be refused (private windows); the page's own origin still works.
  }
  if (!servedByDevServer && location?.origin && (location.protocol === 'http:' || location.protocol === 'https:')) {
    return location.origin;
  }
  return DEFAULT_DEV_HOST;
}

export interface AddressBar {
  location?: Pick<Location, 'hash' | 'pathname' | 'search'> & Partial<Pick<Location, 'origin' | 'protocol'>>;
  history?: Pick<History, 'replaceState' | 'state'>;
  sessionStorage?: Pick<Storage, 'getItem' | 'setItem'>;
}

// The host's secret: taken from the address's fragment when the host's printed address opened
// the page, kept for the session and removed from the address bar so it is neither shown nor
// copied with the address; else the one kept earlier in this session (a reload); else none.
export function takeDevHostSecret(w: AddressBar): string {
  const fragment = new URLSearchParams((w.location?.hash ?? '').replace(/^#/, ''));
  const given = fragment.get(SECRET_QUERY);
  if (given) {
    try {
      w.sessionStorage?.setItem(DEV_HOST_SECRET_KEY, given);
    } catch {
      // Without storage the secret still serves this load.
    }
    fragment.delete(SECRET_QUERY);
    const rest = fragment.toString();
    const { pathname = '/', search = '' } = w.location ?? {};
    w.history?.replaceState(w.history.state, '', `${pathname}${search}${rest ? `#${rest}` : ''}`);
    return given;
  }
  try {
    return w.sessionStorage?.getItem(DEV_HOST_SECRET_KEY) ?? '';
  } catch {
    return '';
  }
}

export function chooseTransport(
  w: {
    __quenlade__?: Bridge;
    sessionStorage?: Storage;
    fetch: typeof fetch;
    EventSource?: typeof EventSource;
    addEventListener?: (type: 'hashchange', listener: () => void) => void;
  } & AddressBar,
  servedByDevServer = false,
): Transport {
  if (w.__quenlade__) return shellTransport(w.__quenlade__);
  // A new address with its own secret pasted into an open tab changes only the fragment, which
  // loads nothing: the secret is taken from it then, as at a load.
  let secret = takeDevHostSecret(w);
  w.addEventListener?.('hashchange', () => {
    if (new URLSearchParams((w.location?.hash ?? '').replace(/^#/, '')).has(SECRET_QUERY)) secret = takeDevHostSecret(w);
  });
  const fetcher = w.fetch.bind(w);
  return hostTransport(devHostBase(w.sessionStorage, w.location, servedByDevServer), {
    fetch: fetcher,
    readLarge: typeof Worker === 'undefined' ? undefined : readOnWorker,
    // Where the page can stream a fetch's body, the stream is read by the page's own reader.
    EventSource:
      typeof ReadableStream !== 'undefined' && typeof TextDecoder !== 'undefined'
        ? class extends FetchEventSource {
            constructor(url: string) {
              super(url, { fetch: fetcher });
            }
          }
        : w.EventSource,
    secret: () => secret,
  });
}

export { CommandError };
