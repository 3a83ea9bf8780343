// Reads one large answer off the page's thread and hands it back in pieces (see pieces.ts).

import { cut, lightenAnswer, PIECE_BUDGET, textOf, type Piece } from './pieces';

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
  // A collection's requests come light (see lazy.ts); any other answer comes as it was.
  const held = lightenAnswer(value);
  for (const piece of cut(value, PIECE_BUDGET, [], JSON.stringify(value), held)) post({ piece });
  post({ done: true });
};
