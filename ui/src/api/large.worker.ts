// Reads one large answer off the page's thread and hands it back in pieces (see pieces.ts).

import { cut, lightenAnswer, PIECE_BUDGET, textOf, type Piece } from './pieces';

export type FromWorker = { piece: Piece } | { done: true } | { failed: true };

self.onmessage = (event: MessageEvent<Uint8Array[]>) => {
  const post = (message: FromWorker) => (self as unknown as Worker).postMessage(message);
  let value: unknown;
  try {
    const text = textOf(event.data);
    // The answer's bytes (tens of megabytes) are let go before its parse is held beside them.
    event.data.length = 0;
    value = JSON.parse(text);
  } catch {
    post({ failed: true });
    self.close();
    return;
  }
  // A collection's requests come light (see lazy.ts); any other answer comes as it was.
  const held = lightenAnswer(value);
  for (const piece of cut(value, PIECE_BUDGET, [], JSON.stringify(value), held)) post({ piece });
  post({ done: true });
  // What it posted is on its way already; the memory of its parse goes now, not once the page
  // has put every piece in place.
  self.close();
};
