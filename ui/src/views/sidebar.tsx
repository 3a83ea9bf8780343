import { createSignal, For, onCleanup, Show } from 'solid-js';
import type { CollectionJson, FolderJson, RequestNodeJson, Uuid } from '../api/types';
import { sortedChildren } from '../model/collections';
import { placement, type DragItem, type DropTarget } from '../model/placement';
import { layout } from '../layout';
import { setSidebarSection, sidebarSection } from '../frame/section';
import type { AppState } from '../state';
import { ExportMenu, ImportDialog, saveFile } from './transfer';
import { AddFileIcon, AddFolderIcon, CloseIcon, CollapseIcon, DeleteIcon, DuplicateIcon, ExampleIcon, ExpandIcon, ExportIcon, ICON, IconButton, MoveDownIcon, MoveUpIcon, RenameIcon, SettingsIcon } from './icons';

export function Sidebar(props: { state: AppState }) {
  const s = props.state;
  const [section, setSection] = [sidebarSection, setSidebarSection];
  return (
    <aside class="sidebar" style={{ width: `${layout().sidebarWidth}px` }} data-testid="sidebar">
      <nav class="sections">
        <button classList={{ on: section() === 'collections' }} onClick={() => setSection('collections')} data-testid="section-collections">
          Collections
        </button>
        <button classList={{ on: section() === 'environments' }} onClick={() => setSection('environments')} data-testid="section-environments">
          Environments
        </button>
        <button classList={{ on: section() === 'history' }} onClick={() => setSection('history')} data-testid="section-history">
          History
        </button>
      </nav>
      <EnvironmentPicker state={s} />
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

// A one-line name field. An inline one (adding or renaming in the tree) takes the focus when it
// appears; Escape, or leaving it with nothing new typed, puts it away without a change.
function NameForm(props: {
  placeholder: string;
  testId: string;
  onName: (name: string) => void;
  initial?: string;
  inline?: boolean;
  onCancel?: () => void;
}) {
  const [name, setName] = createSignal(props.initial ?? '');
  const untouched = () => name().trim() === '' || name() === (props.initial ?? '');
  return (
    <form
      class="name-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (name().trim() === '') return;
        if (props.initial !== undefined && name() === props.initial) return props.onCancel?.();
        props.onName(name());
        setName('');
      }}
    >
      <input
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

function CollectionsPane(props: { state: AppState }) {
  const s = props.state;
  return (
    <div class="pane">
      <div class="pane-actions">
        <button onClick={() => s.openNew()} data-testid="new-request">New request</button>
      </div>
      <NameForm placeholder="New collection name" testId="new-collection" onName={(n) => void s.collections.create(n).catch((e) => s.fail(e))} />
      <ul class="tree" data-testid="collections">
        <For each={s.collectionList()}>
          {(summary) => {
            const view = () => s.collectionViews().get(summary.id);
            return (
              <li class="collection" data-testid="collection">
                <Show when={view()} fallback={<span class="node-name">{summary.name}</span>}>
                  <FolderNode state={s} collection={view()!.collection} folder={view()!.collection} root />
                </Show>
              </li>
            );
          }}
        </For>
      </ul>
    </div>
  );
}

function FolderNode(props: { state: AppState; collection: CollectionJson; folder: FolderJson; root?: boolean }) {
  const s = props.state;
  const [open, setOpen] = createSignal(true);
  const [adding, setAdding] = createSignal<'folder' | 'request' | null>(null);
  const children = () => sortedChildren(props.folder);
  const parentId = (): Uuid | null => (props.root ? null : props.folder.id);
  const add = (kind: 'folder' | 'request', name: string) => {
    setAdding(null);
    void s.collections
      .createNode(props.collection.id, kind, name, parentId())
      .then((view) => {
        if (kind === 'request' && view.node_id) s.openRequest(props.collection.id, view.node_id);
      })
      .catch((e) => s.fail(e));
  };
  // A folder or a collection goes with everything in it, so the user says so first.
  const remove = async () => {
    const what = props.root ? 'collection' : 'folder';
    const answer = await s.ask(
      `Delete the ${what} “${props.folder.name}”?`,
      `Every folder and request in it is deleted with it.`,
      [
        { id: 'delete', label: 'Delete', danger: true },
        { id: 'cancel', label: 'Cancel' },
      ],
      'cancel',
    );
    if (answer !== 'delete') return;
    const done = props.root
      ? s.collections.remove(props.collection.id)
      : s.collections.deleteNode(props.collection.id, props.folder.id);
    await done.catch((e) => s.fail(e));
  };
  const [renaming, setRenaming] = createSignal(false);
  const [exporting, setExporting] = createSignal(false);
  const rename = (name: string) => {
    setRenaming(false);
    const done = props.root
      ? s.collections.rename(props.collection.id, name)
      : s.renameFolder(props.collection.id, props.folder, name);
    void done.catch((e) => s.fail(e));
  };
  // Positions among the siblings of the same kind, counted after the node is taken out.
  const move = (nodeId: Uuid, index: number) =>
    void s.collections.moveNode(props.collection.id, nodeId, parentId(), Math.max(0, index)).catch((e) => s.fail(e));
  const duplicate = (nodeId: Uuid) => void s.collections.duplicateNode(props.collection.id, nodeId).catch((e) => s.fail(e));
  // A single request goes with its examples: the user says so first, as for a folder.
  const removeRequest = async (r: RequestNodeJson) => {
    const examples = (r.examples ?? []).length;
    const answer = await s.ask(
      `Delete the request “${r.name}”?`,
      examples > 0 ? `Its ${examples === 1 ? 'example is' : `${examples} examples are`} deleted with it.` : '',
      [
        { id: 'delete', label: 'Delete', danger: true },
        { id: 'cancel', label: 'Cancel' },
      ],
      'cancel',
    );
    if (answer !== 'delete') return;
    await s.collections.deleteNode(props.collection.id, r.id).catch((e) => s.fail(e));
  };
  const drop = dropHandlers(s, () => props.collection, { nodeId: props.root ? null : props.folder.id, kind: props.root ? 'collection' : 'folder' });
  return (
    <div class={props.root ? 'collection-node' : 'folder-node'} data-testid={props.root ? 'collection-node' : 'folder'}>
      <div
        class={`row ${drop.dropClass()}`}
        draggable={drop.draggable}
        onDragStart={drop.onDragStart}
        onDragEnd={drop.onDragEnd}
        onDragOver={drop.onDragOver}
        onDragLeave={drop.onDragLeave}
        onDrop={drop.onDrop}
        data-testid="node-row"
      >
        <button class="twisty icon" title={open() ? 'Collapse' : 'Expand'} aria-label={open() ? 'Collapse' : 'Expand'} onClick={() => setOpen(!open())}>
          {open() ? <CollapseIcon size={ICON} /> : <ExpandIcon size={ICON} />}
        </button>
        <Show
          when={renaming()}
          fallback={
            <span class="node-name" data-testid="node-name" onDblClick={() => setRenaming(true)}>
              {props.folder.name}
            </span>
          }
        >
          <NameForm
            placeholder={props.folder.name}
            initial={props.folder.name}
            inline
            testId={props.root ? 'rename-collection' : 'rename-folder'}
            onName={rename}
            onCancel={() => setRenaming(false)}
          />
        </Show>
        <span class="spacer" />
        <span class="hover-actions">
          <IconButton title="New folder" onClick={() => setAdding('folder')} testId="add-folder"><AddFolderIcon size={ICON} /></IconButton>
          <IconButton title="New request" onClick={() => setAdding('request')} testId="add-request"><AddFileIcon size={ICON} /></IconButton>
          <Show when={!props.root}>
            <IconButton title="Duplicate" onClick={() => duplicate(props.folder.id)}><DuplicateIcon size={ICON} /></IconButton>
          </Show>
          <IconButton title={props.root ? 'Collection settings: auth, variables, scripts' : 'Folder settings: auth, variables, scripts'} onClick={() => s.openContainer(props.collection.id, parentId())} testId="open-container"><SettingsIcon size={ICON} /></IconButton>
          <IconButton title="Export" onClick={() => setExporting(true)} testId="export-node"><ExportIcon size={ICON} /></IconButton>
          <IconButton title="Rename" onClick={() => setRenaming(true)} testId="rename-node"><RenameIcon size={ICON} /></IconButton>
          <IconButton title="Delete" danger onClick={() => void remove()} testId="delete-node"><DeleteIcon size={ICON} /></IconButton>
        </span>
      </div>
      <Show when={exporting()}>
        <ExportMenu state={s} collectionId={props.collection.id} folderId={parentId()} onClose={() => setExporting(false)} />
      </Show>
      <Show when={adding()} keyed>
        {(kind) => (
          <NameForm
            placeholder={kind === 'folder' ? 'Folder name' : 'Request name'}
            inline
            testId="node-name-input"
            onName={(n) => add(kind, n)}
            onCancel={() => setAdding(null)}
          />
        )}
      </Show>
      <Show when={open()}>
        <ul class="tree">
          <For each={children().folders}>
            {(f) => (
              <li>
                <FolderNode state={s} collection={props.collection} folder={f} />
              </li>
            )}
          </For>
          <For each={children().requests}>
            {(r, i) => {
              const rowDrop = dropHandlers(s, () => props.collection, { nodeId: r.id, kind: 'request' });
              return (
              <li class="request-node" data-testid="request-node">
                <div
                  class={`row ${rowDrop.dropClass()}`}
                  draggable={rowDrop.draggable}
                  onDragStart={rowDrop.onDragStart}
                  onDragEnd={rowDrop.onDragEnd}
                  onDragOver={rowDrop.onDragOver}
                  onDragLeave={rowDrop.onDragLeave}
                  onDrop={rowDrop.onDrop}
                  data-testid="node-row"
                >
                  <button class="link" onClick={() => s.openRequest(props.collection.id, r.id)}>
                    <span class={`method m-${r.request.method.toLowerCase()}`}>{r.request.method}</span>
                    <span class="node-name">{r.name}</span>
                  </button>
                  <span class="spacer" />
                  <span class="hover-actions">
                    <IconButton title="Move up" disabled={i() === 0} onClick={() => move(r.id, i() - 1)}><MoveUpIcon size={ICON} /></IconButton>
                    <IconButton title="Move down" disabled={i() === children().requests.length - 1} onClick={() => move(r.id, i() + 1)}><MoveDownIcon size={ICON} /></IconButton>
                    <IconButton title="Duplicate" onClick={() => duplicate(r.id)}><DuplicateIcon size={ICON} /></IconButton>
                    <IconButton title="Delete" danger onClick={() => void removeRequest(r)} testId="delete-request"><DeleteIcon size={ICON} /></IconButton>
                  </span>
                </div>
                <ul class="tree examples">
                  <For each={(r.examples ?? []) as { id: Uuid; name: string }[]}>
                    {(ex) => (
                      <li class="row" data-testid="example">
                        <span class="node-name"><ExampleIcon size={ICON} /> {ex.name}</span>
                        <span class="spacer" />
                        <IconButton
                          title="Delete the example"
                          danger
                          onClick={() => void s.collections.deleteExample(props.collection.id, r.id, ex.id).catch((e) => s.fail(e))}
                        >
                          <CloseIcon size={ICON} />
                        </IconButton>
                      </li>
                    )}
                  </For>
                </ul>
              </li>
              );
            }}
          </For>
        </ul>
      </Show>
    </div>
  );
}

function EnvironmentPicker(props: { state: AppState }) {
  const s = props.state;
  return (
    <label class="env-picker">
      Environment
      <select
        data-testid="active-environment"
        value={s.activeEnvironment() ?? ''}
        onChange={(e) => {
          const id = e.currentTarget.value || null;
          void s.client
            .call<Uuid | null>('environment_set_active', { id })
            .then((active) => s.setActiveEnvironment(active))
            .catch((err) => s.fail(err));
        }}
      >
        <option value="" selected={s.activeEnvironment() === null}>No environment</option>
        {/* Each option says whether it is the active one: a reread list replaces the options, and a select keeps no value across that. */}
        <For each={s.environments().filter((e) => !e.globals)}>{(env) => <option value={env.id} selected={env.id === s.activeEnvironment()}>{env.name}</option>}</For>
      </select>
    </label>
  );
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
    <div class="pane">
      <div class="pane-actions">
        <button onClick={() => setImporting(true)} data-testid="import-environment">Import environment</button>
      </div>
      <Show when={importing()}>
        <ImportDialog state={s} kind="postman_environment" onClose={() => setImporting(false)} />
      </Show>
      <NameForm placeholder="New environment name" testId="new-environment" onName={create} />
      <ul class="list" data-testid="environments">
        <li>
          <button class="link" onClick={globals}>Globals</button>
        </li>
        <For each={s.environments().filter((e) => !e.globals)}>
          {(env) => (
            <li>
              <button class="link" onClick={() => s.openEnvironment(env.id)} data-testid="environment">
                <span class={`swatch c-${env.colour}`} /> {env.name}
                <Show when={s.activeEnvironment() === env.id}> (active)</Show>
              </button>
              <IconButton title="Export" onClick={() => exportEnvironment(env.id, env.name)} testId="export-environment"><ExportIcon size={ICON} /></IconButton>
            </li>
          )}
        </For>
      </ul>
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
    <div class="pane">
      <div class="pane-actions">
        <button onClick={() => void s.refreshHistory().catch((e) => s.fail(e))}>Refresh</button>
        <button onClick={() => void s.clearHistory().catch((e) => s.fail(e))} data-testid="history-clear">Clear</button>
      </div>
      <input
        type="search"
        class="history-search"
        placeholder="Search history by URL"
        aria-label="Search history by URL"
        value={s.historyQuery()}
        onInput={(e) => search(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') search(e.currentTarget.value, true);
          if (e.key !== 'Escape' || e.currentTarget.value === '') return;
          e.preventDefault();
          e.stopPropagation();
          search('', true);
        }}
        data-testid="history-search"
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
            <ul class="list history" data-testid="history-hits">
              <For each={hits}>
                {(hit) => (
                  <li data-testid="history-hit">
                    <button class="link" onClick={() => void s.reopen(hit.id)} title={statusOf(hit.id)?.at ?? ''}>
                      <span class={`method m-${hit.method.toLowerCase()}`}>{hit.method}</span>
                      <span class="status">{statusOf(hit.id)?.status ?? ''}</span>
                      <span class="url">{hit.url}</span>
                    </button>
                  </li>
                )}
              </For>
            </ul>
          </Show>
        )}
      </Show>
      <ul class="list history" data-testid="history" hidden={s.historyHits() !== null}>
        <For each={s.historyItems()}>
          {(item) => (
            <li data-testid="history-item">
              <button class="link" onClick={() => void s.reopen(item.id)} title={item.at}>
                <span class={`method m-${item.method.toLowerCase()}`}>{item.method}</span>
                <span class="status">{item.status ?? (item.error ? '—' : '')}</span>
                <span class="url">{item.url}</span>
              </button>
            </li>
          )}
        </For>
      </ul>
      <Show when={!s.historyDone() && s.historyHits() === null}>
        <button onClick={() => void s.moreHistory().catch((e) => s.fail(e))} data-testid="history-more">
          Older entries
        </button>
      </Show>
    </div>
  );
}
