// Reads one large answer off the page's thread and hands it back in pieces (see pieces.ts).

import { cut, textOf, type Piece } from './pieces';

export type FromWorker = { piece: Piece } | { done: true } | { failed: true };

self.onmessage = (event: MessageEvent<Uint8Array[]>) => {
  const post = (message: FromWorker) => (self as unknown as Worker).postMessage(message);
  let value: unknown;
  try {
    value = JSON.parse(textOf(event.data));
  } catch {
    post({ failed: true });
    return;
  }
  for (const piece of cut(value)) post({ piece });
  post({ done: true });
};
