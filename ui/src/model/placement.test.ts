import { describe, expect, it } from 'vitest';
import type { CollectionJson, RequestNodeJson } from '../api/types';
import { placement, reordered, type DragItem, type DropTarget, type Placement } from './placement';

const req = (id: string, order: number): RequestNodeJson => ({ id, name: id, order, request: { method: 'GET', url: '', headers: [], body: null } as never });

// c: folders A (holding folder A1 and request a1), B; requests r1, r2, r3.
const tree: CollectionJson = {
  id: 'c',
  name: 'C',
  folders: [
    { id: 'B', name: 'B', order: 1, folders: [], requests: [] },
    { id: 'A', name: 'A', order: 0, folders: [{ id: 'A1', name: 'A1', order: 0 }], requests: [req('a1', 0)] },
  ],
  requests: [req('r3', 2), req('r1', 0), req('r2', 1)],
};

const request = (nodeId: string): DragItem => ({ collectionId: 'c', nodeId, kind: 'request' });
const folder = (nodeId: string): DragItem => ({ collectionId: 'c', nodeId, kind: 'folder' });
const into = (nodeId: string | null): DropTarget => ({ collectionId: 'c', nodeId, where: 'into' });
const beside = (nodeId: string, kind: 'folder' | 'request', where: 'before' | 'after'): DropTarget => ({ collectionId: 'c', nodeId, kind, where });

describe('where a dropped node lands', () => {
  const cases: [string, DragItem, DropTarget, Placement | null][] = [
    ['a request before its next sibling but one', request('r1'), beside('r3', 'request', 'before'), { newParentId: null, index: 1 }],
    ['a request after the last sibling', request('r1'), beside('r3', 'request', 'after'), { newParentId: null, index: 2 }],
    ['a request to the front', request('r3'), beside('r1', 'request', 'before'), { newParentId: null, index: 0 }],
    ['a request into a folder, last', request('r2'), into('A'), { newParentId: 'A', index: 1 }],
    ['a request out of a folder beside a top-level request', request('a1'), beside('r2', 'request', 'after'), { newParentId: null, index: 2 }],
    ['a request out of a folder onto the collection', request('a1'), into(null), { newParentId: null, index: 3 }],
    ['a request beside a folder goes first among the requests', request('r3'), beside('A1', 'folder', 'before'), { newParentId: 'A', index: 0 }],
    ['a folder before its sibling', folder('B'), beside('A', 'folder', 'before'), { newParentId: null, index: 0 }],
    ['a folder into another', folder('B'), into('A'), { newParentId: 'A', index: 1 }],
    ['a folder beside a request goes after the folders', folder('A1'), beside('r1', 'request', 'before'), { newParentId: null, index: 2 }],
    ['a folder into itself', folder('A'), into('A'), null],
    ['a folder into a folder inside it', folder('A'), into('A1'), null],
    ['a folder beside a request inside it', folder('A'), beside('a1', 'request', 'after'), null],
    ['a request where it already is', request('r2'), beside('r3', 'request', 'before'), null],
    ['a request right after itself', request('r2'), beside('r1', 'request', 'after'), null],
    ['a folder into the folder that holds it, already last', folder('A1'), into('A'), null],
    ['a request into another collection', request('r1'), { collectionId: 'other', nodeId: null, where: 'into' }, null],
    ['a node that is not there', request('gone'), into('A'), null],
  ];
  it.each(cases)('%s', (_name, item, target, expected) => {
    expect(placement(tree, item, target)).toEqual(expected);
  });
});

describe('tab order', () => {
  it.each([
    [0, 2, ['b', 'a', 'c']],
    [2, 0, ['c', 'a', 'b']],
    [0, 3, ['b', 'c', 'a']],
    [1, 1, ['a', 'b', 'c']],
    [1, 2, ['a', 'b', 'c']],
    [5, 0, ['a', 'b', 'c']],
  ] as const)('from %i to before %i', (from, to, expected) => {
    expect(reordered(['a', 'b', 'c'], from, to)).toEqual(expected);
  });
});
