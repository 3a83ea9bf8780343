// A large JSON value cut into pieces that each parse in a few milliseconds, and put back
// together from them: a collection of tens of thousands of requests is read on a worker and
// handed to the page piece by piece, so no single task of the page's thread parses all of it.

import { define, heavyLater, isRecord, lighten } from './lazy';

export type Path = (string | number)[];

// `set` puts the value at the path; `push` appends the array's items to the array there;
// `merge` adds the object's members to the object there, after the ones it has. `held` is the
// held text of each request node the piece's value holds (see lazy.ts), in the order
// `eachRequest` finds them, null for one held whole.
export interface Piece {
  path: Path;
  op: 'set' | 'push' | 'merge';
  text: string;
  held?: (string | null)[];
}

// About 1 ms of JSON.parse on a page's thread.
export const PIECE_BUDGET = 256 * 1024;

export function* cut(
  value: unknown,
  budget = PIECE_BUDGET,
  path: Path = [],
  text = JSON.stringify(value),
  held?: Lightening,
): Generator<Piece> {
  const place = placeOf(path);
  // A light request node is never cut: the page makes it light from its whole text.
  if (text.length <= budget || value === null || typeof value !== 'object' || held?.has(value)) {
    if (held) {
      const box: Holder = { value };
      if (held.lighten(box, 'value', place)) {
        value = box.value;
        text = JSON.stringify(value);
      }
    }
    yield withHeld({ path, op: 'set', text }, value, held);
    return;
  }
  // The whole text is not needed past here, and the walk outlives it by many pieces.
  text = '';
  if (Array.isArray(value)) {
    yield { path, op: 'set', text: '[]' };
    let group: string[] = [];
    let values: unknown[] = [];
    let size = 0;
    let from = 0;
    const flush = function* (upTo: number): Generator<Piece> {
      if (group.length > 0) yield withHeld({ path, op: 'push', text: `[${group.join(',')}]` }, values, held);
      group = [];
      values = [];
      size = 0;
      // The value a light read cuts is its own: what has been sent goes, so the worker's heap
      // shrinks as the pieces go rather than holding the whole answer to the last.
      if (held) for (; from < upTo; from++) value[from] = null;
    };
    for (let i = 0; i < value.length; i++) {
      held?.lighten(value as unknown as Holder, i, below(place, i));
      const item = JSON.stringify(value[i]) ?? 'null';
      if (item.length > budget) {
        yield* flush(i);
        yield* cut(value[i], budget, [...path, i], item, held);
        if (held) value[i] = null;
        from = i + 1;
        continue;
      }
      if (size + item.length > budget) yield* flush(i);
      group.push(item);
      values.push(value[i]);
      size += item.length + 1;
    }
    yield* flush(value.length);
    return;
  }
  yield { path, op: 'set', text: '{}' };
  let group: string[] = [];
  let members: Record<string, unknown> = {};
  let size = 0;
  const flush = function* (): Generator<Piece> {
    if (group.length === 0) return;
    yield withHeld({ path, op: 'merge', text: `{${group.join(',')}}` }, members, held);
    group = [];
    members = {};
    size = 0;
  };
  for (const key of Object.keys(value)) {
    held?.lighten(value as Holder, key, below(place, key));
    const member = (value as Holder)[key];
    const item = JSON.stringify(member);
    if (item === undefined) continue;
    if (item.length > budget) {
      yield* flush();
      yield* cut(member, budget, [...path, key], item, held);
      continue;
    }
    const entry = `${JSON.stringify(key)}:${item}`;
    if (size + entry.length > budget) yield* flush();
    group.push(entry);
    define(members, key, member);
    size += entry.length + 1;
  }
  yield* flush();
}

// The worker's side of a collection answer read light: `cut` puts each request node of the
// answer's collection in its light form as it comes to it, and this keeps the node's held text
// until the piece that holds the node takes it. Made light all at once, before the first piece,
// the requests' held texts and the objects they were written from were all held together, and
// the worker's memory of that peak stayed with the page once the worker had ended.
export class Lightening {
  private readonly held = new Map<unknown, string>();

  has(node: unknown): boolean {
    return this.held.has(node);
  }

  // The held text of a light node, given up to the piece that takes it.
  take(node: unknown): string | null {
    const text = this.held.get(node);
    if (text === undefined) return null;
    this.held.delete(node);
    return text;
  }

  // Makes light each request node at or below `holder[key]`, which sits at `place`; whether
  // it made any.
  lighten(holder: Holder, key: string | number, place: Place): boolean {
    let any = false;
    eachRequest(holder, key, place, (h, k) => {
      if (this.held.has(h[k])) return;
      const l = lighten(h[k]);
      if (!l) return;
      h[k] = l.light;
      this.held.set(l.light, l.held);
      any = true;
    });
    return any;
  }
}

// Where a value sits in a collection answer, as far as its requests go: the answer's
// `collection` is a folder, a folder's `folders` are folders and its `requests` request nodes.
type Place = 'answer' | 'folder' | 'folders' | 'requests' | 'request' | 'other';

function below(place: Place, key: string | number): Place {
  if (place === 'answer') return key === 'collection' ? 'folder' : 'other';
  if (place === 'folder') return key === 'folders' ? 'folders' : key === 'requests' ? 'requests' : 'other';
  if (typeof key !== 'number') return 'other';
  return place === 'folders' ? 'folder' : place === 'requests' ? 'request' : 'other';
}

function placeOf(path: Path): Place {
  let place: Place = 'answer';
  for (const key of path) place = below(place, key);
  return place;
}

type Holder = Record<string | number, unknown>;

// Every request node at or below `holder[key]`, which sits at `place`, in one order the worker
// and the page both walk.
function eachRequest(holder: Holder, key: string | number, place: Place, visit: (holder: Holder, key: string | number) => void): void {
  if (place === 'request') return visit(holder, key);
  const value = holder[key];
  if (place === 'folders' || place === 'requests') {
    if (Array.isArray(value)) for (let i = 0; i < value.length; i++) eachRequest(value as unknown as Holder, i, below(place, i), visit);
    return;
  }
  if (place !== 'answer' && place !== 'folder') return;
  if (!isRecord(value)) return;
  for (const k of place === 'answer' ? ['collection'] : ['folders', 'requests']) {
    if (Object.hasOwn(value, k)) eachRequest(value, k, below(place, k), visit);
  }
}

// The request nodes a piece's value holds, as `set`, `push` and `merge` put them: its value
// itself, its items, its members. Answers the value, which `visit` may have replaced whole.
function eachRequestOf(piece: Piece, value: unknown, visit: (holder: Holder, key: string | number) => void): unknown {
  const place = placeOf(piece.path);
  if (piece.op === 'set') {
    const box: Holder = { value };
    eachRequest(box, 'value', place, visit);
    return box.value;
  }
  if (piece.op === 'push') {
    const items = value as unknown[];
    for (let i = 0; i < items.length; i++) eachRequest(items as unknown as Holder, i, below(place, i), visit);
    return value;
  }
  const members = value as Holder;
  for (const k of Object.keys(members)) eachRequest(members, k, below(place, k), visit);
  return value;
}

function withHeld(piece: Piece, value: unknown, held: Lightening | undefined): Piece {
  if (!held) return piece;
  const texts: (string | null)[] = [];
  let any = false;
  eachRequestOf(piece, value, (holder, key) => {
    const text = held.take(holder[key]);
    if (text !== null) any = true;
    texts.push(text);
  });
  if (any) piece.held = texts;
  return piece;
}

// The page's side: each request node the worker held members of is made light.
function heldLater(piece: Piece, value: unknown, held: (string | null)[]): unknown {
  let n = 0;
  return eachRequestOf(piece, value, (holder, key) => {
    const text = held[n++] ?? null;
    const light = holder[key];
    if (text !== null && isRecord(light)) holder[key] = heavyLater(light, text);
  });
}

export class Assembly {
  private root: unknown = undefined;

  add(piece: Piece): void {
    let value: unknown = JSON.parse(piece.text);
    if (piece.held) value = heldLater(piece, value, piece.held);
    if (piece.op === 'set' && piece.path.length === 0) {
      this.root = value;
      return;
    }
    if (piece.op === 'set') {
      const parent = this.at(piece.path.slice(0, -1)) as Record<string | number, unknown>;
      const key = piece.path[piece.path.length - 1]!;
      if (Array.isArray(parent)) parent[key as number] = value;
      else define(parent, key, value);
      return;
    }
    const target = this.at(piece.path);
    if (piece.op === 'push') {
      const list = target as unknown[];
      for (const item of value as unknown[]) list.push(item);
      return;
    }
    for (const [key, member] of Object.entries(value as object)) define(target as object, key, member);
  }

  value(): unknown {
    return this.root;
  }

  private at(path: Path): unknown {
    let here = this.root as Record<string | number, unknown>;
    for (const key of path) here = here[key] as Record<string | number, unknown>;
    return here;
  }
}

// The text of an answer's bytes as they came in chunks. They are put together first and read
// once: read a chunk at a time, the pieces and their join held the text twice over.
export function textOf(chunks: Uint8Array[]): string {
  if (chunks.length === 1) return new TextDecoder().decode(chunks[0]);
  let total = 0;
  for (const c of chunks) total += c.byteLength;
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    bytes.set(c, at);
    at += c.byteLength;
  }
  return new TextDecoder().decode(bytes);
}
