// Where a request that inherits its auth gets it from: the nearest folder above it, or its
// collection, that sets an auth of its own.

import type { AuthJson, CollectionJson, FolderJson, Uuid } from '../api/types';

export interface AuthSource {
  type: AuthJson['type'];
  // "collection Shop API", "folder Orders".
  from: string;
}

function ownAuth(doc: FolderJson): AuthJson | null {
  const auth = doc.auth as AuthJson | undefined;
  return auth && auth.type !== 'inherit' ? auth : null;
}

export function inheritedAuth(collection: CollectionJson, requestId: Uuid): AuthSource | null {
  const found = inheritedAuthOf(collection, requestId);
  return found ? { type: found.auth.type, from: found.from } : null;
}

// The auth itself an inheriting request gets, and from where.
export function inheritedAuthOf(collection: CollectionJson, requestId: Uuid): { auth: AuthJson; from: string } | null {
  // The folders from the collection down to the request.
  const path = (folder: FolderJson): FolderJson[] | null => {
    if ((folder.requests ?? []).some((r) => r.id === requestId)) return [folder];
    for (const f of folder.folders ?? []) {
      const below = path(f);
      if (below) return [folder, ...below];
    }
    return null;
  };
  const chain = path(collection);
  if (!chain) return null;
  for (let i = chain.length - 1; i >= 0; i--) {
    const auth = ownAuth(chain[i]!);
    if (auth) return { auth, from: `${i === 0 ? 'collection' : 'folder'} ${chain[i]!.name}` };
  }
  // A collection without an auth of its own sends none.
  return { auth: { type: 'none' }, from: `collection ${collection.name}` };
}
