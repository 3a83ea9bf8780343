// The window's command palette: every screen, every command the frame and the shown screens
// offer, and the workspace's requests by name, found through the store's search as the user types
// (the tree is never walked here, however large).

import { createEffect, createMemo, createSignal, on } from 'solid-js';
import type { Uuid } from '../api/types';
import { Badge, Palette, type PaletteItem } from '../kit';
import { keysOf } from '../shortcuts';
import type { AppState } from '../state';
import { allCommands } from './commands';
import { ranked } from './match';

interface Hit {
  kind: string;
  collection_id: Uuid;
  node_id: Uuid;
  name: string;
  method: string;
  url: string;
  path?: string;
}

export function CommandPalette(props: { state: AppState; open: boolean; onClose: () => void }) {
  const [query, setQuery] = createSignal('');
  const [hits, setHits] = createSignal<Hit[]>([]);
  const [busy, setBusy] = createSignal(false);
  let latest = 0;
  // Each opening starts afresh.
  createEffect(on(() => props.open, (open) => open && (setQuery(''), setHits([]))));
  createEffect(
    on(query, async (q) => {
      const mine = ++latest;
      if (q.trim() === '') {
        setHits([]);
        setBusy(false);
        return;
      }
      setBusy(true);
      try {
        const found = await props.state.searches.find<Hit>({ query: q.trim() });
        if (mine === latest) setHits(found.filter((h) => h.kind === 'request'));
      } catch {
        if (mine === latest) setHits([]);
      } finally {
        if (mine === latest) setBusy(false);
      }
    }),
  );
  const openRequest = async (h: Hit) => {
    const s = props.state;
    try {
      if (!s.collections.views.has(h.collection_id)) await s.collections.get(h.collection_id);
      s.openRequest(h.collection_id, h.node_id);
    } catch (e) {
      s.fail(e);
    }
  };
  const items = createMemo<PaletteItem[]>(() => {
    const q = query();
    const commands = ranked(q, allCommands(), (c) => [c.title, `${c.group} ${c.keywords ?? ''}`]).map<PaletteItem>((c) => ({
      id: c.id,
      title: c.title,
      group: c.group,
      icon: c.icon,
      shortcut: c.shortcut ? keysOf(c.shortcut) : undefined,
      run: c.run,
    }));
    const requests = hits().map<PaletteItem>((h) => ({
      id: `request:${h.node_id}`,
      title: h.name || h.url || 'Untitled request',
      group: 'Requests',
      detail: [h.path, h.url].filter(Boolean).join(' · '),
      lead: <Badge kind="method" method={h.method || 'GET'} compact />,
      run: () => void openRequest(h),
    }));
    return [...requests, ...commands];
  });
  return (
    <Palette
      open={props.open}
      onClose={props.onClose}
      query={query()}
      onQuery={setQuery}
      items={items()}
      busy={busy()}
      label="Search requests and commands"
      placeholder="Search requests, screens and commands…"
      empty="No request, screen or command matches."
      testId="palette"
    />
  );
}
