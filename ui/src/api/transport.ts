// How a command reaches the core: the desktop shell's bridge when the page runs inside it, else
// the development host over HTTP. Chosen once, at load.

import { CommandError, fromErrorValue, notJson, unreachable } from './errors';

export type Unlisten = () => void;

export interface Transport {
  readonly kind: 'shell' | 'host';
  call(name: string, args: object): Promise<unknown>;
  // Hands each payload of one stream (a short name: "run", "session", ...) to `handler`.
  // `resync` runs when the stream reopens after a failure, so views can read again what they
  // may have missed.
  listen(stream: StreamName, handler: (payload: unknown) => void, resync?: () => void): Unlisten;
  interactive(): void;
}

export const STREAMS = ['session', 'run', 'flow', 'mock', 'perf', 'update', 'sync'] as const;
export type StreamName = (typeof STREAMS)[number];

export interface Bridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(name: string, callback: (event: { payload: unknown }) => void): Promise<() => void>;
}

export const DEV_HOST_KEY = 'quenlade.devHost';
export const DEFAULT_DEV_HOST = 'http://127.0.0.1:1421';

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
  };
}

export interface HostEnvironment {
  fetch: typeof fetch;
  EventSource?: typeof EventSource;
}

export function hostTransport(base: string, env: HostEnvironment): Transport {
  const root = base.replace(/\/+$/, '');
  const handlers = new Map<StreamName, Set<(payload: unknown) => void>>();
  const resyncs = new Set<() => void>();
  let source: EventSource | null = null;
  let failed = false;

  const open = () => {
    if (source || !env.EventSource) return;
    const es = new env.EventSource(`${root}/events`);
    source = es;
    for (const stream of STREAMS) {
      es.addEventListener(stream, (event) => {
        const set = handlers.get(stream);
        if (!set || set.size === 0) return;
        let payload: unknown;
        try {
          payload = JSON.parse((event as MessageEvent<string>).data);
        } catch {
          return;
        }
        for (const handler of [...set]) handler(payload);
      });
    }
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
      let response: Response;
      try {
        response = await env.fetch(`${root}/call/${encodeURIComponent(name)}`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify(args),
        });
      } catch {
        throw unreachable(name, root);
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
      if (resync) resyncs.add(resync);
      open();
      return () => {
        set.delete(handler);
        if (resync) resyncs.delete(resync);
        closeWhenIdle();
      };
    },
    interactive() {},
  };
}

// The base the development host is reached at: the session's own choice, else the loopback port.
export function devHostBase(storage: Pick<Storage, 'getItem'> | undefined): string {
  try {
    const kept = storage?.getItem(DEV_HOST_KEY);
    if (kept) return kept;
  } catch {
    // Storage may be refused (private windows); the default still works.
  }
  return DEFAULT_DEV_HOST;
}

export function chooseTransport(w: {
  __quenlade__?: Bridge;
  sessionStorage?: Storage;
  fetch: typeof fetch;
  EventSource?: typeof EventSource;
}): Transport {
  if (w.__quenlade__) return shellTransport(w.__quenlade__);
  return hostTransport(devHostBase(w.sessionStorage), {
    fetch: w.fetch.bind(w),
    EventSource: w.EventSource,
  });
}

export { CommandError };
