import { describe, expect, it } from 'vitest';
import type { CollectionJson } from '../api/types';
import { inheritedAuth } from './auth_source';

const request = (id: string) => ({ id, name: id }) as never;
const shop: CollectionJson = {
  id: 'c',
  name: 'Shop API',
  auth: { type: 'bearer', token: 't' },
  requests: [request('top')],
  folders: [
    { id: 'f1', name: 'Orders', auth: { type: 'inherit' }, requests: [request('list')], folders: [{ id: 'f2', name: 'Admin', auth: { type: 'basic', username: 'a', password: 'b' }, requests: [request('purge')] }] },
  ],
};

describe('inheritedAuth', () => {
  it('names the nearest folder or the collection that sets an auth', () => {
    expect(inheritedAuth(shop, 'top')).toEqual({ type: 'bearer', from: 'collection Shop API' });
    expect(inheritedAuth(shop, 'list')).toEqual({ type: 'bearer', from: 'collection Shop API' });
    expect(inheritedAuth(shop, 'purge')).toEqual({ type: 'basic', from: 'folder Admin' });
    expect(inheritedAuth({ ...shop, auth: undefined }, 'list')).toEqual({ type: 'none', from: 'collection Shop API' });
    expect(inheritedAuth(shop, 'elsewhere')).toBeNull();
  });
});
