import { createEffect, createMemo, createSignal, For, on, onCleanup, Show, type JSX } from 'solid-js';
import GlobeIcon from 'lucide-solid/icons/globe';
import ImportIcon from 'lucide-solid/icons/import';
import RefreshIcon from 'lucide-solid/icons/refresh-cw';
import SearchIcon from 'lucide-solid/icons/search';
import type { CollectionJson, FolderJson, HistoryItem, RequestNodeJson, Uuid } from '../../api/types';
import MoreIcon from 'lucide-solid/icons/ellipsis';
import { Badge, Button, ContextMenu, Menu, VirtualList, VirtualTree, type MenuEntry, type TreeRows } from '../../kit';
import { absoluteTime, relativeTime, urlParts } from '../../model/format';
import { historyDay, historyProtocol } from '../../model/history';
import { keysOf } from '../../shortcuts';
import { folderPath, type Row, type TreeNode } from '../../model/tree';
import { placement, type DragItem, type DropTarget } from '../../model/placement';
import { layout } from '../../layout';
import { setSidebarSection, sidebarSection } from '../../frame/section';
import { drawn, TREE } from '../../frame/stage';
import { RequestTab, type AppState } from '../../state';
import { MethodTag } from './method_tag';
import './sidebar.css';
import { ExportMenu, ImportDialog, saveFile } from './transfer_later';
import { AddFileIcon, AddFolderIcon, CloseIcon, CollapseIcon, DeleteIcon, DuplicateIcon, ExampleIcon, ExpandIcon, ExportIcon, ICON, IconButton, MoveDownIcon, MoveUpIcon, PlusIcon, RenameIcon, SettingsIcon } from './icons';

export function Sidebar(props: { state: AppState }) {
  const s = props.state;
  const [section, setSection] = [sidebarSection, setSidebarSection];
  // Ctrl+Shift+F and the palette's action put the cursor in the request filter.
  createEffect(
    on(
      s.filterAsked,
      () => {
        setSection('collections');
        queueMicrotask(() => {
          const box = document.querySelector<HTMLInputElement>('[data-testid=tree-filter]');
          box?.focus();
          box?.select();
        });
      },
      { defer: true },
    ),
  );
  return (
    <aside class="sidebar" style={{ width: `${layout().sidebarWidth}px` }} data-testid="sidebar" data-section={section()}>
      <Show when={section() === 'collections'}>
        <CollectionsPane state={s} />
      </Show>
      <Show when={section() === 'environments'}>
        <EnvironmentsPane state={s} />
      </Show>
      <Show when={section() === 'history'}>
        <HistoryPane state={s} />
      </Show>
    </aside>
  );
}

// A pane's title, with its actions at the other end.
function PaneHead(props: { title: string; children?: JSX.Element }) {
  return (
    <div class="side-head">
      <h2 class="side-title" data-testid="sidebar-title">{props.title}</h2>
      <div class="side-actions">{props.children}</div>
    </div>
  );
}

// A search box of a pane, with the magnifier inside it.
function SearchBox(props: { label: string; placeholder: string; value: string; onInput: (text: string) => void; onKeyDown: (e: KeyboardEvent & { currentTarget: HTMLInputElement }) => void; testId: string; class?: string }) {
  return (
    <div class={`side-search ${props.class ?? ''}`}>
      <SearchIcon size={13} aria-hidden="true" />
      <input
        type="search"
        class="k-input k-input-sm"
        placeholder={props.placeholder}
        aria-label={props.label}
        value={props.value}
        onInput={(e) => props.onInput(e.currentTarget.value)}
        onKeyDown={(e) => props.onKeyDown(e)}
        spellcheck={false}
        data-testid={props.testId}
      />
    </div>
  );
}

// A one-line name field. An inline one (adding or renaming in the tree) takes the focus when it
// appears; Escape, or leaving it with nothing new typed, puts it away without a change.
function NameForm(props: {
  placeholder: string;
  testId: string;
  onName: (name: string) => void;
  initial?: string;
  inline?: boolean;
  onCancel?: () => void;
  // A field that stays in the pane to add with shows a plus before it.
  adder?: boolean;
}) {
  const [name, setName] = createSignal(props.initial ?? '');
  const untouched = () => name().trim() === '' || name() === (props.initial ?? '');
  return (
    <form
      class="name-form"
      classList={{ 'name-adder': !!props.adder }}
      onSubmit={(e) => {
        e.preventDefault();
        if (name().trim() === '') return;
        if (props.initial !== undefined && name() === props.initial) return props.onCancel?.();
        props.onName(name());
        setName('');
      }}
    >
      <Show when={props.adder}>
        <PlusIcon size={13} aria-hidden="true" />
      </Show>
      <input
        class="k-input k-input-sm"
        placeholder={props.placeholder}
        value={name()}
        onInput={(e) => setName(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          e.preventDefault();
          e.stopPropagation();
          setName(props.initial ?? '');
          props.onCancel?.();
        }}
        onBlur={() => props.inline && untouched() && props.onCancel?.()}
        ref={(el) => props.inline && queueMicrotask(() => (el.focus(), el.select()))}
        aria-label={props.placeholder}
        data-testid={props.testId}
      />
    </form>
  );
}

// The node being dragged: a drag's own data cannot be read until the drop, and the rows it
// passes over must say at once whether it may land there.
const [dragging, setDragging] = createSignal<DragItem | null>(null);
const [dropAt, setDropAt] = createSignal<{ key: string; where: DropTarget['where'] } | null>(null);

// A row that can be dragged and dropped on. Over a folder or a collection the upper quarter of
// the row drops beside it and the rest into it; over a request each half drops beside it.
function dropHandlers(
  s: AppState,
  collection: () => CollectionJson,
  row: { nodeId: Uuid | null; kind: 'folder' | 'request' | 'collection' },
) {
  const key = () => `${collection().id}/${row.nodeId ?? ''}`;
  const target = (e: DragEvent): DropTarget => {
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const y = (e.clientY - box.top) / Math.max(1, box.height);
    if (row.kind === 'collection' || row.nodeId === null) return { collectionId: collection().id, nodeId: null, where: 'into' };
    if (row.kind === 'folder' && y >= 0.25) return { collectionId: collection().id, nodeId: row.nodeId, where: 'into' };
    return { collectionId: collection().id, nodeId: row.nodeId, kind: row.kind, where: y < 0.5 ? 'before' : 'after' };
  };
  const landing = (e: DragEvent) => {
    const item = dragging();
    if (!item) return null;
    const t = target(e);
    const p = placement(collection(), item, t);
    return p ? { item, target: t, placement: p } : null;
  };
  return {
    draggable: row.nodeId !== null,
    onDragStart: (e: DragEvent) => {
      if (row.nodeId === null || row.kind === 'collection') return;
      e.stopPropagation();
      setDragging({ collectionId: collection().id, nodeId: row.nodeId, kind: row.kind });
      e.dataTransfer?.setData('text/plain', row.nodeId);
      if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
    },
    onDragEnd: () => {
      setDragging(null);
      setDropAt(null);
    },
    onDragOver: (e: DragEvent) => {
      const l = landing(e);
      if (!l) {
        if (dropAt()?.key === key()) setDropAt(null);
        return;
      }
      e.preventDefault();
      e.stopPropagation();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
      setDropAt({ key: key(), where: l.target.where });
    },
    onDragLeave: () => {
      if (dropAt()?.key === key()) setDropAt(null);
    },
    onDrop: (e: DragEvent) => {
      const l = landing(e);
      setDragging(null);
      setDropAt(null);
      if (!l) return;
      e.preventDefault();
      e.stopPropagation();
      void s.collections
        .moveNode(collection().id, l.item.nodeId, l.placement.newParentId, l.placement.index)
        .catch((err) => s.fail(err));
    },
    dropClass: () => {
      const at = dropAt();
      return at && at.key === key() ? `drop-${at.where}` : '';
    },
  };
}

// Rows of the tree are all this tall, so the list knows where each one is without drawing it.
const ROW_HEIGHT = 24;
const INDENT = 12;

type Adding = { parent: TreeNode; kind: 'folder' | 'request' };
type PaneRow = Row | { kind: 'adding'; id: string; adding: Adding };

function CollectionsPane(props: { state: AppState }) {
  const s = props.state;
  const tree = s.tree;
  const [query, setQuery] = createSignal('');
  const [focused, setFocused] = createSignal(-1);
  const [hovered, setHovered] = createSignal<string | null>(null);
  const [menuFor, setMenuFor] = createSignal<string | null>(null);
  const [renaming, setRenaming] = createSignal<string | null>(null);
  const [adding, setAdding] = createSignal<Adding | null>(null);
  const [exporting, setExporting] = createSignal<{ collectionId: Uuid; folderId: Uuid | null } | null>(null);
  const [reveal, setReveal] = createSignal<number | null>(null);

  // The rows (a copy: the tree splices its own list in place), with the name field of a node
  // being added under its parent's row.
  const rows = createMemo((): PaneRow[] => {
    s.treeVersion();
    const add = adding();
    const at = add ? tree.rows.indexOf(add.parent) : -1;
    if (!add || at < 0) return tree.rows.slice();
    const out: PaneRow[] = tree.rows.slice(0, at + 1);
    out.push({ kind: 'adding', id: `adding-${add.parent.id}`, adding: add });
    for (let i = at + 1; i < tree.rows.length; i++) out.push(tree.rows[i]!);
    return out;
  });

  const isNode = (r: PaneRow | undefined): r is TreeNode => !!r && r.kind !== 'pending' && r.kind !== 'adding';
  const model: TreeRows<PaneRow> = {
    items: rows,
    key: (r) => (r.kind === 'pending' ? `pending-${r.id}` : r.id),
    label: (r) => ('name' in r ? r.name : ''),
    branch: (r) => isNode(r) && (r.kind === 'folder' || r.kind === 'collection'),
    open: (r) => isNode(r) && tree.isOpen(r),
    toggle: (r, open) => {
      if (!isNode(r)) return;
      const at = rows().indexOf(r);
      if (tree.toggle(r, open)) s.treeChanged();
      if (at >= 0) setFocused(at);
    },
    parentIndex: (i) => {
      const r = rows()[i];
      return isNode(r) && r.parent ? rows().indexOf(r.parent) : -1;
    },
    activate: (r) => {
      if (isNode(r) && r.kind === 'request') s.openRequest(r.collectionId, r.id);
    },
    // The keys do what the row's menu does under the same name.
    command: (r, key) => {
      if (!isNode(r)) return false;
      const entry = actionsOf(r).find((e) => e.kind !== 'separator' && e.id === (key === 'F2' ? 'rename' : 'delete'));
      if (!entry || entry.kind === 'separator' || entry.disabled) return false;
      entry.onSelect();
      return true;
    },
  };

  // The request of the active tab stays in view, its folders opened for it.
  createEffect(
    on(
      () => {
        const tab = s.current();
        return tab instanceof RequestTab ? tab.where()?.requestId ?? null : null;
      },
      (id) => {
        const n = id ? tree.byId.get(id) : undefined;
        if (!n) return;
        const before = tree.rows.length;
        const at = tree.reveal(n);
        if (tree.rows.length !== before) s.treeChanged();
        if (at >= 0) setReveal(at + (adding() ? 1 : 0));
      },
    ),
  );


  const selectedId = () => {
    const tab = s.current();
    return tab instanceof RequestTab ? tab.where()?.requestId ?? null : null;
  };

  const add = (a: Adding, name: string) => {
    setAdding(null);
    const parentId = a.parent.kind === 'collection' ? null : a.parent.id;
    void s.collections
      .createNode(a.parent.collectionId, a.kind, name, parentId)
      .then((view) => {
        if (a.kind === 'request' && view.node_id) s.openRequest(a.parent.collectionId, view.node_id);
      })
      .catch((e) => s.fail(e));
  };
  const startAdding = (parent: TreeNode, kind: 'folder' | 'request') => {
    if (tree.toggle(parent, true)) s.treeChanged();
    setAdding({ parent, kind });
  };

  // A row's actions: the menu at its end and the one a right click opens hold the same.
  const actionsOf = (n: TreeNode): MenuEntry[] => {
    // A row drawn before its collection's document came changes nothing until it is there.
    if (n.stub) return [];
    if (n.kind === 'example') {
      return [{ id: 'delete', label: 'Delete the example', icon: DeleteIcon, danger: true, shortcut: 'Del', onSelect: () => void s.collections.deleteExample(n.collectionId, n.parent!.id, n.id).catch((e) => s.fail(e)) }];
    }
    if (n.kind === 'request') {
      return [
        { id: 'rename', label: 'Rename', icon: RenameIcon, shortcut: 'F2', onSelect: () => setRenaming(n.id), testId: 'rename-node' },
        { id: 'duplicate', label: 'Duplicate', icon: DuplicateIcon, onSelect: () => duplicate(s, n), testId: 'duplicate-node' },
        { id: 'up', label: 'Move up', icon: MoveUpIcon, disabled: n.index === 0, onSelect: () => move(s, n, n.index - 1) },
        { id: 'down', label: 'Move down', icon: MoveDownIcon, disabled: n.index === n.siblings - 1, onSelect: () => move(s, n, n.index + 1) },
        { kind: 'separator' },
        { id: 'delete', label: 'Delete', icon: DeleteIcon, danger: true, shortcut: 'Del', onSelect: () => void removeRequest(s, n), testId: 'delete-request' },
      ];
    }
    const root = n.kind === 'collection';
    const entries: MenuEntry[] = [
      { id: 'request', label: 'New request', icon: AddFileIcon, onSelect: () => startAdding(n, 'request') },
      { id: 'folder', label: 'New folder', icon: AddFolderIcon, onSelect: () => startAdding(n, 'folder'), testId: 'add-folder' },
      { kind: 'separator' },
      { id: 'settings', label: root ? 'Collection settings' : 'Folder settings', icon: SettingsIcon, onSelect: () => s.openContainer(n.collectionId, root ? null : n.id), testId: 'open-container' },
      { id: 'export', label: 'Export…', icon: ExportIcon, onSelect: () => setExporting({ collectionId: n.collectionId, folderId: root ? null : n.id }), testId: 'export-node' },
    ];
    if (!root) entries.push({ id: 'duplicate', label: 'Duplicate', icon: DuplicateIcon, onSelect: () => duplicate(s, n), testId: 'duplicate-node' });
    entries.push(
      { id: 'rename', label: 'Rename', icon: RenameIcon, shortcut: 'F2', onSelect: () => setRenaming(n.id), testId: 'rename-node' },
      { kind: 'separator' },
      { id: 'delete', label: 'Delete', icon: DeleteIcon, danger: true, shortcut: 'Del', onSelect: () => void removeFolder(s, n), testId: 'delete-node' },
    );
    return entries;
  };
  // The menu at a row's end, kept drawn while it is open.
  const rowMenu = (n: TreeNode) => (
    <Menu
      label={`Actions of “${n.name}”`}
      icon={MoreIcon}
      size="sm"
      placement="bottom-end"
      testId="node-menu"
      onOpenChange={(o) => setMenuFor(o ? n.id : null)}
      entries={actionsOf(n)}
    />
  );
  // The row a right click landed on: a node's row that is not being renamed.
  const [pressed, setPressed] = createSignal<TreeNode | null>(null);
  const pressOn = (e: MouseEvent) => {
    const target = e.target as Element | null;
    if (target?.closest('input, textarea')) return false;
    const id = target?.closest('[id^="tree-row-"]')?.id.slice('tree-row-'.length);
    const n = id ? tree.byId.get(id) : undefined;
    setPressed(n ?? null);
    return !!n && renaming() !== n.id;
  };

  const filtered = createMemo(() => {
    s.treeVersion();
    return tree.filter(query());
  });

  return (
    <div class="pane collections-pane">
      <PaneHead title="Collections">
        <IconButton title={`New request (${keysOf('new-request')})`} onClick={() => s.openNew()} testId="new-request">
          <AddFileIcon size={ICON} />
        </IconButton>
      </PaneHead>
      <SearchBox
        class="tree-filter"
        label="Filter requests"
        placeholder="Filter requests"
        value={query()}
        onInput={setQuery}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && query() !== '') {
            e.preventDefault();
            e.stopPropagation();
            setQuery('');
          }
          if (e.key === 'ArrowDown' || e.key === 'Enter') {
            const first = document.querySelector<HTMLElement>('[data-testid=filter-hits] [data-testid=filter-hit]');
            if (first) {
              e.preventDefault();
              if (e.key === 'Enter') first.click();
              else first.focus();
            }
          }
        }}
        testId="tree-filter"
      />
      <Show when={exporting()} keyed>
        {(x) => <ExportMenu state={s} collectionId={x.collectionId} folderId={x.folderId} onClose={() => setExporting(null)} />}
      </Show>
      <Show
        when={query().trim() === ''}
        fallback={<FilterHits state={s} query={query()} hits={filtered()} onOpen={() => setQuery('')} />}
      >
        {/* In the first view, the tree is drawn in a task after the pane's head. */}
        <Show when={drawn(TREE)}>
        <ContextMenu
          class="tree-context"
          label="Actions"
          testId="node-context-menu"
          entries={() => (pressed() ? actionsOf(pressed()!) : [])}
          onPress={pressOn}
          onOpenChange={(o) => setMenuFor(o ? (pressed()?.id ?? null) : null)}
        >
          <VirtualTree
            rows={model}
            rowHeight={ROW_HEIGHT}
            label="Collections"
            testId="collections"
            focused={focused}
            setFocused={setFocused}
            reveal={reveal}
          >
            {(row, index) => {
              if (row.kind === 'adding') {
                const a = row.adding;
                return (
                  <div class="tree-row" style={{ 'padding-left': `${(a.parent.depth + 1) * INDENT + 18}px` }}>
                    <NameForm
                      placeholder={a.kind === 'folder' ? 'Folder name' : 'Request name'}
                      inline
                      testId="node-name-input"
                      onName={(n) => add(a, n)}
                      onCancel={() => setAdding(null)}
                    />
                  </div>
                );
              }
              if (row.kind === 'pending') {
                return (
                  <div class="tree-row" data-testid="collection">
                    <span class="node-name muted">{row.name}</span>
                  </div>
                );
              }
              const n = row;
              // A row's actions stay while its menu is open, though the pointer has left for the menu.
              const hot = () => hovered() === n.id || focused() === index || menuFor() === n.id;
              const name = () => (s.treeVersion(), n.name);
              const common = {
                id: `tree-row-${n.id}`,
                role: 'treeitem',
                'aria-level': n.depth + 1,
                'data-collection': n.collectionId,
                onMouseEnter: () => setHovered(n.id),
                onMouseLeave: () => hovered() === n.id && setHovered(null),
              } as const;
              if (n.kind === 'example') {
                return (
                  <div {...common} class="tree-row example-row" style={{ 'padding-left': `${n.depth * INDENT + 18}px` }} data-testid="example">
                    <span class="node-name"><ExampleIcon size={ICON} /> {name()}</span>
                    <span class="spacer" />
                    <Show when={hot()}>
                      <IconButton
                        title="Delete the example"
                        danger
                        onClick={() => void s.collections.deleteExample(n.collectionId, n.parent!.id, n.id).catch((e) => s.fail(e))}
                      >
                        <CloseIcon size={ICON} />
                      </IconButton>
                    </Show>
                  </div>
                );
              }
              const drop = dropHandlers(s, () => tree.roots.get(n.collectionId)!.json as CollectionJson, {
                nodeId: n.kind === 'collection' ? null : n.id,
                kind: n.kind,
              });
              const rowBody = (inner: JSX.Element) => (
                <div
                  class={`row ${drop.dropClass()}`}
                  classList={{ selected: selectedId() === n.id, focused: focused() === index }}
                  draggable={drop.draggable && !n.stub}
                  onDragStart={drop.onDragStart}
                  onDragEnd={drop.onDragEnd}
                  onDragOver={drop.onDragOver}
                  onDragLeave={drop.onDragLeave}
                  onDrop={drop.onDrop}
                  style={{ 'padding-left': `${n.depth * INDENT}px` }}
                  data-testid="node-row"
                >
                  {inner}
                </div>
              );
              if (n.kind === 'request') {
                const json = n.json as RequestNodeJson;
                return (
                  <div {...common} class="tree-row request-node" aria-selected={selectedId() === n.id} data-testid="request-node">
                    {rowBody(
                      <>
                        <Show
                          when={renaming() === n.id}
                          fallback={
                            <button class="link" tabindex="-1" onClick={() => s.openRequest(n.collectionId, n.id)} onDblClick={() => !n.stub && setRenaming(n.id)}>
                              <MethodTag method={n.method} protocol={(n.json as RequestNodeJson).protocol} />
                              <span class="node-name">{name()}</span>
                            </button>
                          }
                        >
                          <NameForm
                            placeholder={n.name}
                            initial={n.name}
                            inline
                            testId="rename-request"
                            onName={(v) => {
                              setRenaming(null);
                              void s.renameRequest(n.collectionId, json, v);
                            }}
                            onCancel={() => setRenaming(null)}
                          />
                        </Show>
                        <span class="spacer" />
                        <Show when={hot() && renaming() !== n.id && !n.stub}>
                          <span class="hover-actions">
                            {rowMenu(n)}
                          </span>
                        </Show>
                      </>,
                    )}
                  </div>
                );
              }
              const root = n.kind === 'collection';
              const open = () => (s.treeVersion(), tree.isOpen(n));
              const body = (
                <>
                  <button
                    class="twisty icon"
                    tabindex="-1"
                    title={open() ? 'Collapse' : 'Expand'}
                    aria-label={open() ? 'Collapse' : 'Expand'}
                    onClick={() => model.toggle(n, !open())}
                  >
                    {open() ? <CollapseIcon size={ICON} /> : <ExpandIcon size={ICON} />}
                  </button>
                  <Show
                    when={renaming() === n.id}
                    fallback={
                      <span class="node-name" data-testid="node-name" onDblClick={() => !n.stub && setRenaming(n.id)}>
                        {name()}
                      </span>
                    }
                  >
                    <NameForm
                      placeholder={n.name}
                      initial={n.name}
                      inline
                      testId={root ? 'rename-collection' : 'rename-folder'}
                      onName={(v) => {
                        setRenaming(null);
                        void (root ? s.renameCollection(n.id, v) : s.renameFolder(n.collectionId, n.json as FolderJson, v)).catch((e) => s.fail(e));
                      }}
                      onCancel={() => setRenaming(null)}
                    />
                  </Show>
                  <span class="spacer" />
                  <Show when={hot() && renaming() !== n.id && !n.stub}>
                    <span class="hover-actions">
                      <IconButton title="New request" onClick={() => startAdding(n, 'request')} testId="add-request"><PlusIcon size={ICON} /></IconButton>
                      {rowMenu(n)}
                    </span>
                  </Show>
                </>
              );
              return root ? (
                <div {...common} class="tree-row collection" aria-expanded={open()} aria-busy={(s.treeVersion(), tree.partial.has(n.id)) ? 'true' : undefined} data-testid="collection">
                  <div class="collection-node" data-testid="collection-node">{rowBody(body)}</div>
                </div>
              ) : (
                <div {...common} class="tree-row folder-node" aria-expanded={open()} data-testid="folder">
                  {rowBody(body)}
                </div>
              );
            }}
          </VirtualTree>
        </ContextMenu>
        </Show>
      </Show>
      <NameForm adder placeholder="New collection" testId="new-collection" onName={(n) => void s.collections.create(n).catch((e) => s.fail(e))} />
    </div>
  );
}

// The requests the filter finds, each with the folders it is in; opening one clears the filter
// and shows it in the tree.
function FilterHits(props: { state: AppState; query: string; hits: TreeNode[]; onOpen: () => void }) {
  const s = props.state;
  const open = (n: TreeNode) => {
    props.onOpen();
    s.openRequest(n.collectionId, n.id);
  };
  // Up and down go from match to match, each in a row of the list of its own.
  const step = (e: KeyboardEvent & { currentTarget: HTMLButtonElement }) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const slot = e.currentTarget.parentElement;
    const next = e.key === 'ArrowDown' ? slot?.nextElementSibling : slot?.previousElementSibling;
    next?.querySelector<HTMLElement>('button')?.focus();
  };
  return (
    <Show
      when={props.hits.length > 0}
      fallback={
        <p class="muted" data-testid="filter-none">
          No request matches “{props.query.trim()}”.
        </p>
      }
    >
      <p class="muted filter-count" data-testid="filter-count">
        {props.hits.length === 1 ? '1 request' : `${props.hits.length} requests`}
      </p>
      <div class="virtual-tree">
        <VirtualList
          items={props.hits}
          rowHeight={ROW_HEIGHT * 2}
          key={(n) => n.id}
          role="listbox"
          label="Requests found"
          testId="filter-hits"
          row={(n) => (
            <button class="filter-hit link" role="option" onClick={() => open(n)} onKeyDown={step} data-testid="filter-hit">
              <span class="filter-hit-name">
                <MethodTag method={n.method} protocol={(n.json as RequestNodeJson).protocol} />
                <span class="node-name">{n.name}</span>
              </span>
              <span class="filter-hit-path" data-testid="filter-hit-path">{folderPath(n)}</span>
            </button>
          )}
        />
      </div>
    </Show>
  );
}

// Positions among the siblings of the same kind, counted after the node is taken out.
function move(s: AppState, n: TreeNode, index: number) {
  const parentId = n.parent && n.parent.kind !== 'collection' ? n.parent.id : null;
  void s.collections.moveNode(n.collectionId, n.id, parentId, Math.max(0, index)).catch((e) => s.fail(e));
}

function duplicate(s: AppState, n: TreeNode) {
  void s.collections.duplicateNode(n.collectionId, n.id).catch((e) => s.fail(e));
}

// A folder or a collection goes with everything in it, so the user says so first.
async function removeFolder(s: AppState, n: TreeNode) {
  const what = n.kind === 'collection' ? 'collection' : 'folder';
  const answer = await s.ask(
    `Delete the ${what} “${n.name}”?`,
    `Every folder and request in it is deleted with it.`,
    [
      { id: 'delete', label: 'Delete', danger: true },
      { id: 'cancel', label: 'Cancel' },
    ],
    'cancel',
  );
  if (answer !== 'delete') return;
  const done = n.kind === 'collection' ? s.collections.remove(n.collectionId) : s.collections.deleteNode(n.collectionId, n.id);
  await done.catch((e) => s.fail(e));
}

// A single request goes with its examples: the user says so first, as for a folder.
async function removeRequest(s: AppState, n: TreeNode) {
  const examples = n.children.length;
  const answer = await s.ask(
    `Delete the request “${n.name}”?`,
    examples > 0 ? `Its ${examples === 1 ? 'example is' : `${examples} examples are`} deleted with it.` : '',
    [
      { id: 'delete', label: 'Delete', danger: true },
      { id: 'cancel', label: 'Cancel' },
    ],
    'cancel',
  );
  if (answer !== 'delete') return;
  await s.collections.deleteNode(n.collectionId, n.id).catch((e) => s.fail(e));
}

function EnvironmentsPane(props: { state: AppState }) {
  const s = props.state;
  const create = (name: string) =>
    void s.client
      .call<{ id: Uuid }>('environment_create', { name })
      .then(async (view) => {
        await s.refreshEnvironments();
        s.openEnvironment(view.id);
      })
      .catch((e) => s.fail(e));
  const globals = () =>
    void s.client
      .call<{ id: Uuid }>('environment_globals')
      .then((view) => s.openEnvironment(view.id))
      .catch((e) => s.fail(e));
  const [importing, setImporting] = createSignal(false);
  // As a Postman environment file; secret values are not written into it.
  const exportEnvironment = (id: Uuid, name: string) =>
    void s.client
      .call<string>('environment_export', { id })
      .then((text) => saveFile(s.client, `${name}.postman_environment.json`, text, 'application/json'))
      .catch((e) => s.fail(e));
  return (
    <div class="pane environments-pane">
      <PaneHead title="Environments">
        <IconButton title="Import an environment" onClick={() => setImporting(true)} testId="import-environment">
          <ImportIcon size={ICON} />
        </IconButton>
      </PaneHead>
      <Show when={importing()}>
        <ImportDialog state={s} kind="postman_environment" onClose={() => setImporting(false)} />
      </Show>
      <ul class="side-list" data-testid="environments">
        <li class="side-item">
          <button class="side-link" onClick={globals} title="Variables every environment sees">
            <GlobeIcon size={ICON} aria-hidden="true" />
            <span class="side-name">Globals</span>
          </button>
        </li>
        <For each={s.environments().filter((e) => !e.globals)}>
          {(env) => (
            <li class="side-item" classList={{ active: s.activeEnvironment() === env.id }}>
              <button class="side-link" onClick={() => s.openEnvironment(env.id)} data-testid="environment">
                <span class={`swatch c-${env.colour}`} aria-hidden="true" />
                <span class="side-name">{env.name}</span>
                <Show when={s.activeEnvironment() === env.id}>
                  <Badge kind="state" tone="accent">active</Badge>
                </Show>
              </button>
              <IconButton title={`Export ${env.name}`} class="side-hover" onClick={() => exportEnvironment(env.id, env.name)} testId="export-environment">
                <ExportIcon size={ICON} />
              </IconButton>
            </li>
          )}
        </For>
      </ul>
      <NameForm adder placeholder="New environment" testId="new-environment" onName={create} />
    </div>
  );
}

function HistoryPane(props: { state: AppState }) {
  const s = props.state;
  // Each pause in typing searches once; the search drops an answer overtaken by a later one.
  let timer: ReturnType<typeof setTimeout> | undefined;
  const search = (query: string, now = false) => {
    clearTimeout(timer);
    const run = () => void s.searchHistory(query).catch((e) => s.fail(e));
    if (now) run();
    else timer = setTimeout(run, 150);
  };
  onCleanup(() => clearTimeout(timer));
  const statusOf = (id: Uuid) => s.historyItems().find((item) => item.id === id);
  return (
    <div class="pane history-pane">
      <PaneHead title="History">
        <IconButton title="Read the history again" onClick={() => void s.refreshHistory().catch((e) => s.fail(e))} testId="history-refresh">
          <RefreshIcon size={ICON} />
        </IconButton>
        <IconButton title="Clear the history" danger onClick={() => void s.clearHistory().catch((e) => s.fail(e))} testId="history-clear">
          <DeleteIcon size={ICON} />
        </IconButton>
      </PaneHead>
      <SearchBox
        class="history-search"
        label="Search history by URL"
        placeholder="Search history by URL"
        value={s.historyQuery()}
        onInput={(text) => search(text)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') search(e.currentTarget.value, true);
          if (e.key !== 'Escape' || e.currentTarget.value === '') return;
          e.preventDefault();
          e.stopPropagation();
          search('', true);
        }}
        testId="history-search"
      />
      <Show when={s.historyHits()} keyed>
        {(hits) => (
          <Show
            when={hits.length > 0}
            fallback={
              <p class="muted" data-testid="history-none">
                No history entry matches “{s.historyQuery().trim()}”.
              </p>
            }
          >
            <ul class="side-list history" data-testid="history-hits">
              <For each={hits}>
                {(hit) => (
                  <li data-testid="history-hit">
                    <HistoryRow state={s} id={hit.id} method={hit.method} url={hit.url} item={statusOf(hit.id)} />
                  </li>
                )}
              </For>
            </ul>
          </Show>
        )}
      </Show>
      <Show when={s.historyHits() === null && s.historyItems().length === 0}>
        <p class="muted side-empty" data-testid="history-empty">
          Requests you send show up here.
        </p>
      </Show>
      <ul class="side-list history" data-testid="history" hidden={s.historyHits() !== null}>
        <For each={s.historyItems()}>
          {(item, i) => (
            <>
              {/* A day's heading above its first entry: the list is newest first. */}
              <Show when={i() === 0 || historyDay(s.historyItems()[i() - 1]!.at) !== historyDay(item.at)}>
                <li class="history-day" data-testid="history-day">{historyDay(item.at)}</li>
              </Show>
              <li data-testid="history-item">
                <HistoryRow state={s} id={item.id} method={item.method} url={item.url} item={item} />
              </li>
            </>
          )}
        </For>
      </ul>
      <Show when={!s.historyDone() && s.historyHits() === null}>
        <Button variant="quiet" size="sm" onClick={() => void s.moreHistory().catch((e) => s.fail(e))} testId="history-more">
          Older entries
        </Button>
      </Show>
    </div>
  );
}

// One sent request: its method, the answer's status (or that it failed), its URL and when.
function HistoryRow(props: { state: AppState; id: Uuid; method: string; url: string; item: HistoryItem | undefined }) {
  const status = () => props.item?.status ?? null;
  const parts = () => urlParts(props.url);
  return (
    <button
      class="side-link history-row"
      onClick={() => void props.state.reopen(props.id)}
      title={props.item ? `${props.url}\n${absoluteTime(props.item.at)}` : props.url}
    >
      <Show when={props.item} fallback={<Badge kind="method" method={props.method} compact class="method" />}>
        {(i) => {
          // A send of a protocol carried over HTTP says the method it went out with beside its
          // name; a session's conversation has no one method.
          const sent = () => historyProtocol(i());
          const over = () => (sent().protocol ? (sent().protocol as { protocol: string }).protocol : null);
          return (
            <span class="history-kind" data-testid="history-kind" data-protocol={over() ?? 'http'}>
              <MethodTag method={sent().method} protocol={sent().protocol} compact />
              <Show when={!i().session && (over() === 'graphql' || over() === 'soap')}>
                <span class="history-sent-method">{sent().method}</span>
              </Show>
            </span>
          );
        }}
      </Show>
      <span class="history-text">
        <span class="url">{parts().path}</span>
        <Show when={parts().host}>{(host) => <span class="history-host">{host()}</span>}</Show>
        <span class="history-meta">
          <Show when={status() !== null} fallback={<Show when={props.item?.error}><span class="status history-failed">failed</span></Show>}>
            <span class="status" data-class={statusClassOf(status()!)}>{status()}</span>
          </Show>
          <Show when={props.item}>{(i) => <span class="history-when">{relativeTime(i().at)}</span>}</Show>
        </span>
      </span>
    </button>
  );
}

function statusClassOf(code: number): string {
  return code >= 100 && code < 600 ? `${Math.floor(code / 100)}xx` : 'none';
}
