import { describe, expect, it } from 'vitest';
import type { CollectionJson } from '../api/types';
import { addRows, eachBelow, folderPath, foldersAbove, indexCollection, rootFromRows, Tree, type Row, type TreeNode, type TreeRowJson } from './tree';

const req = (id: string, name: string, order: number, method = 'GET', url = `/${id}`, examples: unknown[] = []) => ({
  id,
  name,
  order,
  request: { method, url } as never,
  examples,
});

const doc: CollectionJson = {
  id: 'c',
  name: 'Shop',
  folders: [
    { id: 'b', name: 'Billing', order: 2048, folders: [], requests: [req('inv', 'Invoices', 0, 'POST', '{{base}}/invoices')] },
    {
      id: 'a',
      name: 'Accounts',
      order: 1024,
      folders: [{ id: 'deep', name: 'Deep', order: 0, folders: [], requests: [req('x', 'Find user', 0, 'GET', '/users/find')] }],
      requests: [req('two', 'Second', 2048), req('one', 'First', 1024, 'GET', '/first', [{ id: 'ex', name: 'Saved' }])],
    },
  ],
  requests: [req('top', 'Health', 0, 'HEAD', '/health')],
};

const names = (rows: Row[]) => rows.map((r) => ('depth' in r ? `${'  '.repeat(r.depth)}${r.name}` : `(${r.name})`));

const build = async () => {
  const tree = new Tree();
  tree.list([
    { id: 'c', name: 'Shop', order: 0 },
    { id: 'later', name: 'Not read yet', order: 1 },
  ]);
  tree.put(await indexCollection(doc));
  return tree;
};

describe('the collection tree', () => {
  it('lists every node once in sibling order, folders before requests, examples under their request', async () => {
    const tree = await build();
    expect(names(tree.rows)).toEqual([
      'Shop',
      '  Accounts',
      '    Deep',
      '      Find user',
      '    First',
      '      Saved',
      '    Second',
      '  Billing',
      '    Invoices',
      '  Health',
      '(Not read yet)',
    ]);
    expect(tree.byId.get('two')).toMatchObject({ index: 1, siblings: 2, depth: 2 });
  });

  it('splices a folder’s rows out and back in as the whole layout would give them', async () => {
    const tree = await build();
    const before = names(tree.rows);
    const accounts = tree.byId.get('a')!;
    tree.toggle(accounts);
    expect(names(tree.rows)).toEqual(['Shop', '  Accounts', '  Billing', '    Invoices', '  Health', '(Not read yet)']);
    // A folder closed inside a closed one stays closed when its parent opens again.
    tree.toggle(tree.byId.get('deep')!);
    tree.toggle(accounts);
    expect(names(tree.rows)).toEqual(before.filter((n) => n !== '      Find user'));
    tree.toggle(tree.byId.get('c')!, false);
    expect(names(tree.rows)).toEqual(['Shop', '(Not read yet)']);
    // Revealing a node opens every folder above it.
    const at = tree.reveal(tree.byId.get('x')!);
    expect(tree.rows[at]).toBe(tree.byId.get('x'));
    expect(tree.toggle(tree.byId.get('x')!)).toBe(false);
  });

  it('gives the folders above a request, outermost first, as the documents of its scope', async () => {
    const tree = await build();
    expect(foldersAbove(tree.byId.get('x')!).map((f) => f.id)).toEqual(['a', 'deep']);
    expect(foldersAbove(tree.byId.get('x')!)[0]).toBe(doc.folders![1]);
    expect(foldersAbove(tree.byId.get('top')!)).toEqual([]);
  });

  it('filters requests by name, method and URL and names their folders', async () => {
    const tree = await build();
    const found = (q: string) => tree.filter(q).map((n: TreeNode) => `${folderPath(n)} > ${n.name}`);
    expect(found('  FIND ')).toEqual(['Shop / Accounts / Deep > Find user']);
    expect(found('post')).toEqual(['Shop / Billing > Invoices']);
    expect(found('{{base}}')).toEqual(['Shop / Billing > Invoices']);
    expect(found('head')).toEqual(['Shop > Health']);
    expect(found('saved')).toEqual([]);
    expect(found('')).toEqual([]);
    tree.rename('inv', 'Bills');
    expect(found('bills')).toEqual(['Shop / Billing > Bills']);
  });

  it('keeps closed folders closed when the collection is read again', async () => {
    const tree = await build();
    tree.toggle(tree.byId.get('b')!);
    tree.put(await indexCollection(doc));
    expect(names(tree.rows)).not.toContain('    Invoices');
    tree.remove('c');
    expect(names(tree.rows)).toEqual(['(Shop)', '(Not read yet)']);
    expect(tree.byId.size).toBe(0);
  });

  it('gives the page its thread back while indexing a large collection', async () => {
    const big: CollectionJson = {
      id: 'big',
      name: 'Big',
      folders: Array.from({ length: 200 }, (_, f) => ({
        id: `f${f}`,
        name: `F${f}`,
        order: f,
        requests: Array.from({ length: 50 }, (_, r) => req(`r${f}.${r}`, `R${r}`, r)),
      })),
    };
    let clock = 0;
    let pauses = 0;
    const root = await indexCollection(big, async () => void pauses++, () => (clock += 1));
    expect(pauses).toBeGreaterThan(0);
    expect(root.children.length).toBe(200);
  });

  it('puts a large index in slices as put does, at one moment, and not at all once it is stale', async () => {
    const big: CollectionJson = {
      id: 'big',
      name: 'Big',
      folders: Array.from({ length: 100 }, (_, f) => ({
        id: `f${f}`,
        name: `F${f}`,
        order: f,
        requests: Array.from({ length: 50 }, (_, r) => req(`r${f}.${r}`, `R${r}`, r)),
      })),
    };
    const whole = new Tree();
    whole.list([{ id: 'big', name: 'Big', order: 0 }]);
    whole.put(await indexCollection(big));

    const tree = new Tree();
    tree.list([{ id: 'big', name: 'Big', order: 0 }]);
    const first = rootFromRows({ id: 'big', name: 'Big', order: 0 }, []);
    tree.put(first, true);
    const root = await indexCollection(big);
    let clock = 0;
    // Until the last slice the tree shows what it showed before.
    const seen: unknown[] = [];
    const pause = async () => void seen.push([tree.roots.get('big'), tree.byId.get('r5.5'), tree.rows.length]);
    expect(await tree.putInSlices(root, () => true, pause, () => (clock += 10))).toBe(true);
    expect(seen.length).toBeGreaterThan(1);
    for (const s of seen) expect(s).toEqual([first, undefined, 1]);
    expect(names(tree.rows)).toEqual(names(whole.rows));
    expect(tree.byId.size).toBe(whole.byId.size);
    expect(tree.byId.get('r5.5')).toBe(root.children[5]!.children[5]);
    expect(tree.partial.has('big')).toBe(false);

    // A newer document came meanwhile: the older index is dropped, the tree left as it was.
    const later = new Tree();
    later.list([{ id: 'big', name: 'Big', order: 0 }]);
    later.put(first, true);
    let slices = 0;
    const stale = () => ++slices < 3;
    expect(await later.putInSlices(await indexCollection(big), stale, async () => {}, () => (clock += 10))).toBe(false);
    expect(later.roots.get('big')).toBe(first);
    expect(later.byId.size).toBe(1);
    expect(later.partial.has('big')).toBe(true);
  });

  it('shows the top of a large collection before its index is whole, as the whole index shows it', async () => {
    const big: CollectionJson = {
      id: 'big',
      name: 'Big',
      folders: Array.from({ length: 40 }, (_, f) => ({
        id: `f${f}`,
        name: `F${f}`,
        order: 40 - f,
        requests: Array.from({ length: 50 }, (_, r) => req(`r${f}.${r}`, `R${r}`, 50 - r, 'GET', `/${r}`, r === 0 ? [{ id: `e${f}`, name: 'Saved' }] : [])),
      })),
    };
    const tree = new Tree();
    tree.list([{ id: 'big', name: 'Big', order: 0 }]);
    let clock = 0;
    let early: string[] = [];
    const root = await indexCollection(big, async () => {}, () => (clock += 10), (partial) => {
      tree.put(partial, true);
      early = names(tree.rows);
    });
    expect(tree.partial.has('big')).toBe(true);
    tree.put(root);
    expect(tree.partial.has('big')).toBe(false);
    const whole = names(tree.rows);
    expect(whole).toHaveLength(1 + 40 * 51 + 40);
    expect(early.length).toBeGreaterThan(50);
    expect(early.length).toBeLessThan(whole.length);
    expect(whole.slice(0, early.length)).toEqual(early);
  });
});

describe('a tree drawn from pages of rows', () => {
  // The rows the collection_rows command answers for `doc`, in the order it lists them.
  const rowsOf = async (): Promise<TreeRowJson[]> => {
    const rows: TreeRowJson[] = [];
    eachBelow(await indexCollection(doc), (n) =>
      rows.push({
        kind: n.kind as TreeRowJson['kind'],
        id: n.id,
        parent_id: n.parent!.kind === 'collection' ? null : n.parent!.id,
        depth: n.depth,
        index: n.index,
        siblings: n.siblings,
        name: n.name,
        method: n.method,
        url: n.url,
        protocol: n.id === 'top' ? 'graphql' : null,
      }),
    );
    return rows;
  };

  it('lays out as the whole document does, whatever the pages it came in', async () => {
    const whole = await build();
    const rows = await rowsOf();
    for (const size of [1, 3, rows.length]) {
      const tree = new Tree();
      tree.list([
        { id: 'c', name: 'Shop', order: 0 },
        { id: 'later', name: 'Not read yet', order: 1 },
      ]);
      const root = rootFromRows({ id: 'c', name: 'Shop', order: 0 }, rows.slice(0, size));
      tree.put(root, true);
      for (let at = size; at < rows.length; at += size) tree.grow(root, addRows(root, rows.slice(at, at + size)));
      expect(names(tree.rows)).toEqual(names(whole.rows));
      expect(tree.partial.has('c')).toBe(true);
      const first = tree.byId.get('one')!;
      expect(first.stub).toBe(true);
      expect([first.depth, first.index, first.siblings, first.children[0]!.name]).toEqual([2, 0, 2, 'Saved']);
      expect(folderPath(tree.byId.get('x')!)).toBe('Shop / Accounts / Deep');
      // What the filter and the method tag read is there before the document is.
      expect(tree.filter('find').map((n) => n.id)).toEqual(['x']);
      expect((tree.byId.get('top')!.json as { protocol: unknown }).protocol).toEqual(['graphql']);
    }
  });

  it('the document read afterwards takes the rows\' place and keeps what was closed', async () => {
    const tree = new Tree();
    tree.list([{ id: 'c', name: 'Shop', order: 0 }]);
    tree.put(rootFromRows({ id: 'c', name: 'Shop', order: 0 }, await rowsOf()), true);
    tree.toggle(tree.byId.get('a')!, false);
    tree.put(await indexCollection(doc));
    expect(tree.partial.has('c')).toBe(false);
    expect(tree.byId.get('one')!.stub).toBeUndefined();
    expect(tree.isOpen(tree.byId.get('a')!)).toBe(false);
    expect(names(tree.rows)).toEqual(['Shop', '  Accounts', '  Billing', '    Invoices', '  Health']);
  });

  it('a row whose parent is not among the rows before it is left out', () => {
    const root = rootFromRows({ id: 'c', name: 'Shop', order: 0 }, [
      { kind: 'request', id: 'lost', parent_id: 'nowhere', depth: 2, index: 0, siblings: 1, name: 'Lost', method: 'GET', url: '/', protocol: null },
    ]);
    expect(root.children).toEqual([]);
  });
});
