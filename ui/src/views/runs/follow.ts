// The events of one run among all runs of a stream. Those that come before the run's start
// command answers (and so before its id is known) are held, and handed on once it is.

import { onCleanup } from 'solid-js';
import type { Client } from '../../api/client';
import type { StreamName } from '../../api/transport';
import type { Uuid } from '../../api/types';

export interface Follower {
  // Forget the run followed so far and hold what comes until `follow`.
  reset(): void;
  follow(id: Uuid): void;
}

// Listens for as long as the calling component lives.
export function followRun<E>(client: Client, stream: StreamName, idOf: (e: E) => Uuid, apply: (e: E) => void): Follower {
  let current: Uuid | null = null;
  const early: E[] = [];
  const stop = client.listen(stream, (payloads) => {
    for (const p of payloads as E[]) {
      if (current === null) early.push(p);
      else if (idOf(p) === current) apply(p);
    }
  });
  onCleanup(stop);
  return {
    reset() {
      current = null;
      early.length = 0;
    },
    follow(id) {
      current = id;
      for (const e of early.splice(0)) if (idOf(e) === id) apply(e);
    },
  };
}
