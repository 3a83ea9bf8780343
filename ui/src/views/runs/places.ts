// What a run can cover: the collection itself, then every folder at any depth, each with its
// requests in tree order (a folder's sub-folders before its own requests).

import type { CollectionJson, FolderJson, Uuid } from '../../api/types';
import type { AppState } from '../../state';

export interface PlacedRequest {
  id: Uuid;
  name: string;
}

export interface Place {
  id: Uuid | null; // null: the whole collection
  label: string;
  requests: PlacedRequest[];
}

export function placesOf(collection: CollectionJson): Place[] {
  const out: Place[] = [];
  const requestsOf = (f: FolderJson): PlacedRequest[] => [
    ...(f.folders ?? []).flatMap(requestsOf),
    ...(f.requests ?? []).map((r) => ({ id: r.id, name: r.name })),
  ];
  out.push({ id: null, label: collection.name, requests: requestsOf(collection) });
  const walk = (folders: FolderJson[] | undefined, prefix: string) => {
    for (const f of folders ?? []) {
      out.push({ id: f.id, label: `${prefix}${f.name}`, requests: requestsOf(f) });
      walk(f.folders, `${prefix}${f.name} / `);
    }
  };
  walk(collection.folders, `${collection.name} / `);
  return out;
}

// The places of the chosen collection and the chosen one of them, with the loader that fetches
// a collection's tree the first time it is chosen.
export function placesFor(
  s: AppState,
  collectionId: () => Uuid | null,
  folderId: () => Uuid | null,
  onError: (e: unknown) => void,
) {
  const collection = () => {
    const id = collectionId();
    return id ? s.collectionViews().get(id)?.collection ?? null : null;
  };
  const places = () => {
    const c = collection();
    return c ? placesOf(c) : [];
  };
  const place = (): Place | undefined => places().find((p) => p.id === folderId()) ?? places()[0];
  const load = (id: Uuid | null) => {
    if (id && !s.collectionViews().has(id)) void s.collections.get(id).catch(onError);
  };
  return { places, place, load };
}
