import { describe, expect, it } from 'vitest';
import { draftFromNode, requestPatch } from '../model/request';
import type { CollectionView, RequestNodeJson } from './types';
import { isHeld, LIGHT_MOST } from './lazy';
import { Assembly, cut, Lightening } from './pieces';

const bytes = (t: string) => [...new TextEncoder().encode(t)];

// Stored as the core answers it: header values and bodies as their bytes, members in the order
// the core writes them, one held member ahead of the kept ones and one named "__proto__".
// The held text writes arrays of bytes short.
function requestNode(n: number): RequestNodeJson {
  const node = {
    id: `r${n}`,
    name: `Request ${n}`,
    order: n,
    request: {
      name: `Request ${n}`,
      url: `{{base}}/customers/${n}`,
      method: n % 2 ? 'POST' : 'GET',
      headers: [['Accept', bytes('application/json')], ['X-Id', `id-${n}`]],
      body: n % 2 ? { bytes: bytes(`{"customer":${n}}`) } : 'empty',
      // Texts that start as the held text's marks do, and numbers that are not bytes.
      description: n % 3 ? `Customer ${n}.` : `~bnot bytes ${n}`,
      path_variables: [['~', '~~x'], ['id', String(n)]],
      disabled: [{ kind: 'header', name: 'X-Off', value: 'v', index: 2 }],
    },
    auth: { type: 'bearer', token: '{{token}}' },
    settings: { type: 'inherit', ports: [1, 2, 300, 4, 5, 6, 7, 8, 9], steps: [0, 1.5, 2, 3, 4, 5, 6, 7, 8], none: [] },
    pre_request_script: `pm.variables.set("n", ${n});`,
    post_response_script: null,
    protocol: null,
    assertions: [{ target: 'status', property: '', comparator: 'equals', expected: '200' }],
    examples: n === 1 ? [{ id: 'e1', name: 'Saved', response: { status: 200 } }] : [],
  };
  Object.defineProperty(node, '__proto__', { value: { odd: n }, enumerable: true, writable: true, configurable: true });
  return node as unknown as RequestNodeJson;
}

function answer(): CollectionView {
  const text = JSON.stringify({
    collection: {
      id: 'c',
      name: 'Big',
      folders: Array.from({ length: 6 }, (_, f) => ({
        id: `f${f}`,
        name: `Folder ${f}`,
        folders: f === 2 ? [{ id: 'deep', name: 'Deep', folders: [], requests: [requestNode(1000)] }] : [],
        requests: Array.from({ length: 12 }, (_, r) => requestNode(f * 100 + r)),
      })),
      requests: [{ auth: { type: 'none' }, id: 'top', name: 'Top', request: { url: '/top', method: 'GET', name: 'Top' } }, requestNode(1)],
    },
    revision: 7,
    updated_at: null,
  });
  return JSON.parse(text) as CollectionView;
}

// The answer as the worker hands it over and the page puts it together.
// How many request nodes the last read held light.
let held = 0;

function readLight(value: unknown, budget: number): unknown {
  held = 0;
  const copy = structuredClone(value);
  const a = new Assembly();
  for (const p of cut(copy, budget, [], JSON.stringify(copy), new Lightening())) {
    held += p.held?.filter((t) => t !== null).length ?? 0;
    a.add(structuredClone(p));
  }
  return a.value();
}

const requestsOf = (view: CollectionView): RequestNodeJson[] => {
  const out: RequestNodeJson[] = [...(view.collection.requests ?? [])];
  const walk = (f: { folders?: unknown[]; requests?: RequestNodeJson[] }) => {
    for (const sub of (f.folders ?? []) as (typeof f)[]) {
      out.push(...(sub.requests ?? []));
      walk(sub);
    }
  };
  walk(view.collection);
  return out;
};

describe('a collection answer read light', () => {
  const whole = answer();

  it.each([200, 2000, 1_000_000])('holds back every request member the tree does not read, at a budget of %i', (budget) => {
    const light = readLight(whole, budget) as CollectionView;
    const requests = requestsOf(light);
    expect(requests).toHaveLength(requestsOf(whole).length);
    // What the tree, its index and its filter read leaves the rest unread.
    for (const r of requests) {
      void [r.id, r.name, r.order, r.request.name, r.request.url, r.request.method, r.protocol, r.examples, Object.keys(r), 'auth' in r];
      expect(isHeld(r)).toBe(true);
    }
    expect(JSON.stringify(light)).toBe(JSON.stringify(whole));
  });

  // Each reader on a request not yet read, against the same reader on the request read whole.
  const readers: [string, (r: RequestNodeJson) => unknown][] = [
    ['JSON.stringify', (r) => JSON.stringify(r)],
    ['structuredClone', (r) => JSON.stringify(structuredClone(r))],
    ['spread', (r) => JSON.stringify({ ...r, request: { ...r.request } })],
    ['entries', (r) => JSON.stringify([Object.entries(r), Object.entries(r.request)])],
    ['member by member', (r) => JSON.stringify([r.request.headers, r.request.body, r.auth, r.pre_request_script, r.request.description, r.settings])],
    ['draftFromNode', (r) => JSON.stringify(draftFromNode(r))],
    ['the patch a save sends', (r) => JSON.stringify(requestPatch(draftFromNode(r)))],
    ['own names', (r) => JSON.stringify([Object.keys(r), Object.keys(r.request), Object.getOwnPropertyNames(r)])],
  ];

  it.each(readers)('reads the same through %s', (_, reader) => {
    const light = readLight(whole, 300) as CollectionView;
    const before = requestsOf(whole);
    const after = requestsOf(light);
    after.forEach((r, i) => expect(reader(r)).toBe(reader(before[i]!)));
  });

  it('keeps every other member of a request edited before it was read', () => {
    const light = requestsOf(readLight(whole, 300) as CollectionView);
    const eager = requestsOf(whole);
    const edits: [string, (r: RequestNodeJson) => void][] = [
      ['auth set', (r) => (r.auth = { type: 'none' })],
      ['body set through its request', (r) => (r.request.body = 'empty')],
      ['kept member set', (r) => (r.name = 'Renamed')],
      ['held member deleted', (r) => delete r.request.description],
      ['script set', (r) => (r.pre_request_script = 'changed')],
    ];
    edits.forEach(([, edit], i) => {
      const r = light[i + 2]!;
      const e = eager[i + 2]!;
      edit(r);
      edit(e);
      expect(JSON.stringify(r)).toBe(JSON.stringify(e));
    });
  });

  it('leaves other answers, and requests too large to hold light, as they were', () => {
    const other = { items: [{ id: 'x', request: { url: '/', headers: [] }, auth: { type: 'none' } }], collection: 'not a folder' };
    for (const budget of [20, 1000]) {
      expect(readLight(other, budget)).toEqual(other);
      expect(held).toBe(0);
    }
    const big = answer();
    big.collection.requests![1]!.name = 'n'.repeat(LIGHT_MOST);
    const light = readLight(big, 2000) as CollectionView;
    expect(isHeld(light.collection.requests![1]!)).toBe(false);
    expect(isHeld(light.collection.requests![0]!)).toBe(true);
    expect(JSON.stringify(light)).toBe(JSON.stringify(big));
  });
});
