// The one command client of the page: typed calls over the transport chosen at load, and the
// event streams, run, flow and performance events handed on in batches.

import { CommandError } from './errors';
import type { StreamName, Transport, Unlisten } from './transport';

// Commands that a host other than the desktop shell offers as well; every other command is
// desktop-only. The desktop shell answers all of them.
export const OFFERED_OUTSIDE_SHELL: ReadonlySet<string> = new Set([
  'app_info', 'body_read', 'body_search', 'collection_create', 'collection_delete',
  'collection_export', 'collection_get', 'collection_rename', 'collection_rows', 'collection_update',
  'collections_list', 'environment_active', 'environment_create', 'environment_delete',
  'environment_duplicate', 'environment_export', 'environment_get', 'environment_globals',
  'environment_reveal', 'environment_set_active', 'environment_skip_send', 'environment_skips',
  'environment_update', 'environments_list', 'example_delete', 'example_save', 'history_clear',
  'history_get', 'history_list', 'history_result', 'import_commit', 'import_environment',
  'import_preview', 'node_create', 'node_delete', 'node_duplicate', 'node_move', 'node_update',
  'search', 'settings_get', 'settings_set', 'snippet', 'snippet_languages', 'startup_error',
]);

export function offeredOutsideShell(name: string): boolean {
  return OFFERED_OUTSIDE_SHELL.has(name);
}

const BATCHED: ReadonlySet<StreamName> = new Set<StreamName>(['run', 'flow', 'perf']);
export const BATCH_MS = 100;

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class Client {
  readonly transport: Transport;
  private readonly timers: Timers;

  constructor(transport: Transport, timers: Timers = realTimers) {
    this.transport = transport;
    this.timers = timers;
  }

  get insideShell(): boolean {
    return this.transport.kind === 'shell';
  }

  // A command with no arguments still sends the empty object: the bridge requires one.
  async call<T = unknown>(name: string, args?: object | null): Promise<T> {
    try {
      return (await this.transport.call(name, args ?? {})) as T;
    } catch (error) {
      if (error instanceof CommandError) throw error;
      throw new CommandError('engine', `${name} failed: the call could not be made.`, name);
    }
  }

  // One payload at a time for session, mock, update and sync events; run, flow and performance
  // events gathered and handed on at most every 100 ms.
  listen(stream: StreamName, handler: (payloads: unknown[]) => void, resync?: () => void): Unlisten {
    if (!BATCHED.has(stream)) {
      return this.transport.listen(stream, (payload) => handler([payload]), resync);
    }
    let pending: unknown[] = [];
    let timer: unknown = null;
    const flush = () => {
      timer = null;
      const batch = pending;
      pending = [];
      if (batch.length > 0) handler(batch);
    };
    const stop = this.transport.listen(
      stream,
      (payload) => {
        pending.push(payload);
        if (timer === null) timer = this.timers.setTimeout(flush, BATCH_MS);
      },
      resync,
    );
    return () => {
      if (timer !== null) this.timers.clearTimeout(timer);
      timer = null;
      pending = [];
      stop();
    };
  }

  interactive(): void {
    this.transport.interactive();
  }

  guardClose(guard: () => Promise<boolean>): Unlisten {
    return this.transport.guardClose(guard);
  }
}
