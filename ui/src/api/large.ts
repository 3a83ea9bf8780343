// A large answer read on a worker of its own and put together here a piece per task. The worker
// ends with the answer, so the memory of its parse goes with it.

import { Assembly } from './pieces';
import type { FromWorker } from './large.worker';
import workerUrl from './large.worker.ts?worker&url';

// The worker's address is resolved against the page's own module, hence the URL import.
export function readOnWorker(chunks: Uint8Array[]): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(workerUrl);
    const assembly = new Assembly();
    const end = () => worker.terminate();
    worker.onmessage = (event: MessageEvent<FromWorker>) => {
      const m = event.data;
      try {
        if ('piece' in m) return assembly.add(m.piece);
        end();
        if ('done' in m) resolve(assembly.value());
        else reject(new Error('not JSON'));
      } catch (error) {
        end();
        reject(error);
      }
    };
    worker.onerror = () => {
      end();
      reject(new Error('the worker failed'));
    };
    worker.postMessage(chunks, [...new Set(chunks.map((c) => c.buffer as ArrayBuffer))]);
  });
}
