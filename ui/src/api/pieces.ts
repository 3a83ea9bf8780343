// A large JSON value cut into pieces that each parse in a few milliseconds, and put back
// together from them: a collection of tens of thousands of requests is read on a worker and
// handed to the page piece by piece, so no single task of the page's thread parses all of it.

export type Path = (string | number)[];

// `set` puts the value at the path; `push` appends the array's items to the array there;
// `merge` adds the object's members to the object there, after the ones it has.
export interface Piece {
  path: Path;
  op: 'set' | 'push' | 'merge';
  text: string;
}

// About 1 ms of JSON.parse on a page's thread.
export const PIECE_BUDGET = 256 * 1024;

export function* cut(value: unknown, budget = PIECE_BUDGET, path: Path = [], text = JSON.stringify(value)): Generator<Piece> {
  if (text.length <= budget || value === null || typeof value !== 'object') {
    yield { path, op: 'set', text };
    return;
  }
  if (Array.isArray(value)) {
    yield { path, op: 'set', text: '[]' };
    let group: string[] = [];
    let size = 0;
    const flush = function* (): Generator<Piece> {
      if (group.length === 0) return;
      yield { path, op: 'push', text: `[${group.join(',')}]` };
      group = [];
      size = 0;
    };
    for (let i = 0; i < value.length; i++) {
      const item = JSON.stringify(value[i]) ?? 'null';
      if (item.length > budget) {
        yield* flush();
        yield* cut(value[i], budget, [...path, i], item);
        continue;
      }
      if (size + item.length > budget) yield* flush();
      group.push(item);
      size += item.length + 1;
    }
    yield* flush();
    return;
  }
  yield { path, op: 'set', text: '{}' };
  let group: string[] = [];
  let size = 0;
  const flush = function* (): Generator<Piece> {
    if (group.length === 0) return;
    yield { path, op: 'merge', text: `{${group.join(',')}}` };
    group = [];
    size = 0;
  };
  for (const [key, member] of Object.entries(value)) {
    const item = JSON.stringify(member);
    if (item === undefined) continue;
    if (item.length > budget) {
      yield* flush();
      yield* cut(member, budget, [...path, key], item);
      continue;
    }
    const entry = `${JSON.stringify(key)}:${item}`;
    if (size + entry.length > budget) yield* flush();
    group.push(entry);
    size += entry.length + 1;
  }
  yield* flush();
}

// Members are defined rather than assigned, so a member named "__proto__" stays a member.
function define(target: object, key: string | number, value: unknown) {
  Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
}

export class Assembly {
  private root: unknown = undefined;

  add(piece: Piece): void {
    const value: unknown = JSON.parse(piece.text);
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
