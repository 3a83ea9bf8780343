import { describe, expect, it, vi } from 'vitest';
import { CommandError } from '../api/errors';
import type { CollectionView } from '../api/types';
import { Collections } from './collections';

const view = (revision: number): CollectionView => ({
  collection: { id: 'c1', name: 'Orders', folders: [], requests: [] },
  revision,
  updated_at: null,
});
const conflict = () => new CommandError('conflict', 'Collection Orders was changed elsewhere. Reload it and try again.', 'node_update');

function store(answers: Record<string, ((args: Record<string, unknown>) => unknown)[]>) {
  const calls: [string, Record<string, unknown>][] = [];
  const call = vi.fn(async (name: string, args?: object) => {
    calls.push([name, { ...(args as Record<string, unknown>) }]);
    const next = answers[name]?.shift();
    if (!next) throw new Error(`unexpected ${name}`);
    return next(args as Record<string, unknown>);
  });
  return { c: new Collections(call as never), calls };
}

describe('the conflict retry', () => {
  it('a save that meets a conflict reads the collection again and retries once with its revision', async () => {
    const { c, calls } = store({
      collection_get: [() => view(3), () => view(5)],
      node_update: [
        () => {
          throw conflict();
        },
        () => view(6),
      ],
    });
    await c.get('c1');
    const saved = await c.saveNode('c1', 'r1', { kind: 'request' });
    expect(saved.revision).toBe(6);
    expect(calls.map(([n, a]) => `${n}:${a.revision ?? ''}`)).toEqual(['collection_get:', 'node_update:3', 'collection_get:', 'node_update:5']);
    expect(c.revision('c1')).toBe(6);
  });

  it('fails with the conflict the second time', async () => {
    const { c } = store({
      collection_get: [() => view(3), () => view(4)],
      node_update: [
        () => {
          throw conflict();
        },
        () => {
          throw conflict();
        },
      ],
    });
    await c.get('c1');
    await expect(c.saveNode('c1', 'r1', {})).rejects.toMatchObject({ kind: 'conflict' });
    expect(c.revision('c1')).toBe(4);
  });

  it('other changes re-read on a conflict but do not retry', async () => {
    const { c, calls } = store({
      collection_get: [() => view(1), () => view(2)],
      node_delete: [
        () => {
          throw conflict();
        },
      ],
    });
    await c.get('c1');
    await expect(c.deleteNode('c1', 'n')).rejects.toMatchObject({ kind: 'conflict' });
    expect(calls.map(([n]) => n)).toEqual(['collection_get', 'node_delete', 'collection_get']);
    expect(c.revision('c1')).toBe(2);
  });

  it('a collection read that answers not_found is marked missing', async () => {
    const { c } = store({
      collection_get: [
        () => {
          throw new CommandError('not_found', 'The collection does not exist.', 'collection_get');
        },
      ],
    });
    await expect(c.get('c1')).rejects.toMatchObject({ kind: 'not_found' });
    expect(c.missing.has('c1')).toBe(true);
  });

  it('rename sends id and revision and refreshes the list', async () => {
    const { c, calls } = store({
      collection_get: [() => view(2)],
      collection_rename: [() => view(3)],
      collections_list: [() => [{ id: 'c1', name: 'New', order: 0 }]],
    });
    await c.get('c1');
    await c.rename('c1', 'New');
    expect(calls[1]).toEqual(['collection_rename', { id: 'c1', revision: 2, name: 'New' }]);
    expect(c.list).toEqual([{ id: 'c1', name: 'New', order: 0 }]);
  });
});
