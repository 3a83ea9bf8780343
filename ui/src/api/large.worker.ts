// Reads one large answer off the page's thread and hands it back in pieces (see pieces.ts).

import { cut, Lightening, PIECE_BUDGET, textOf, type Piece } from './pieces';

export type FromWorker = { piece: Piece } | { done: true } | { failed: true };

self.onmessage = (event: MessageEvent<Uint8Array[]>) => {
  const post = (message: FromWorker) => (self as unknown as Worker).postMessage(message);
  let text: string;
  let value: unknown;
  try {
    text = textOf(event.data);
    // The answer's bytes (tens of megabytes) are let go before its parse is held beside them.
    event.data.length = 0;
    value = JSON.parse(text);
  } catch {
    post({ failed: true });
    self.close();
    return;
  }
  // A collection's requests come light (see lazy.ts); any other answer comes as it was. The
  // answer's own text stands for the value's: `cut` reads its length, and sends it whole only
  // when the value fits one piece. Written out again, the value was a second answer's worth of
  // text on the worker's heap.
  const pieces = cut(value, PIECE_BUDGET, [], text, new Lightening());
  text = '';
  for (const piece of pieces) post({ piece });
  post({ done: true });
  // What it posted is on its way already; the memory of its parse goes now, not once the page
  // has put every piece in place.
  self.close();
};
