// The open tabs and the one shown: a request (its editor beside its response), or an environment.
// Tabs reorder by drag; a tab with unsaved edits carries a dot, one whose kept edits wait for the
// user's choice a warning.

import FilePlus from 'lucide-solid/icons/file-plus';
import Folder from 'lucide-solid/icons/folder';
import Layers from 'lucide-solid/icons/layers';
import Plus from 'lucide-solid/icons/plus';
import Search from 'lucide-solid/icons/search';
import TriangleAlert from 'lucide-solid/icons/triangle-exclamation-point';
import X from 'lucide-solid/icons/x';
import { createEffect, createSignal, For, Match, onCleanup, Show, Switch } from 'solid-js';
import { sidebarSection } from '../../frame/section';
import { afterFrame, later } from '../../frame/later';
import { Button, ContextMenu, EmptyState, IconButton, type MenuEntry } from '../../kit';
import { STACK_BELOW } from '../../layout';
import { containerTitle } from '../../model/container';
import { reordered } from '../../model/placement';
import type { TabsStore } from '../../model/tabs_store';
import { keysOf } from '../../shortcuts';
import { render } from 'solid-js/web';
import type { RequestNodeJson } from '../../api/types';
import { blankDraft, draftFromNode } from '../../model/request';
import { ContainerTab, EnvironmentTab, RequestTab, type AppState, type Tab } from '../../state';
import { MethodTag } from '../collections/method_tag';
import { TabList } from './tab_list';
import { Welcome } from './welcome';
import './frame_views.css';

function title(tab: Tab, state: AppState): string {
  if (tab instanceof RequestTab) return tab.draft().name || 'Untitled';
  if (tab instanceof ContainerTab) return containerTitle(state, tab);
  return state.environments().find((e) => e.id === tab.environmentId)?.name ?? 'Environment';
}

// What a tab shows, each a chunk of its own: fetched after the first view (fetchWhenIdle), or when
// a tab of its kind is first drawn.
const RequestView = later(() => import('./request_view'), (m) => m.RequestView);
const EnvironmentEditor = later(() => import('../environments/environment'), (m) => m.EnvironmentEditor);
const ContainerEditor = later(() => import('../requests/container'), (m) => m.ContainerEditor);
const DraftConflict = later(() => import('./draft_conflict'), (m) => m.DraftConflict);
// A request's, the likeliest, on its own: it is fetched and drawn unseen before the others.
export const requestTabBody = RequestView;
export const otherTabBodies = [EnvironmentEditor, ContainerEditor, DraftConflict];

// A request's tab drawn once where nothing shows it, and let go: the first tab a user opens then
// runs code already compiled, as every later one does. (Cold, the first opening took three times
// as long as the next.) It is drawn in the tabs' own place, hidden, and kept for a few frames, so
// a frame lays it out and shapes its texts in the page's fonts: detached, it left the first
// opening's layout four times as slow as the next. It shows the first request the tree holds, so
// the rows its editor draws are drawn too; it sends nothing. Called in idle time after the first
// view.
export function rehearseRequestTab(state: AppState): void {
  const place = document.querySelector<HTMLElement>('.v-workspace');
  if (!place) return;
  const box = place.getBoundingClientRect();
  const holder = document.createElement('div');
  holder.className = 'v-rehearsal';
  holder.inert = true;
  holder.setAttribute('aria-hidden', 'true');
  Object.assign(holder.style, { left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px` });
  document.body.append(holder);
  let node: RequestNodeJson | null = null;
  for (const n of state.tree.byId.values()) {
    if (n.kind !== 'request' || n.stub) continue;
    node = n.json as RequestNodeJson;
    break;
  }
  const tab = new RequestTab(node ? draftFromNode(node) : blankDraft(), null);
  // Drawn a part at a time, each in a task of its own and laid out by a frame of its own: the
  // bar's first row, the rest of the bar, then the editor, then the response. Drawn and laid out
  // in one task, the whole tab held the page's thread past 50 ms.
  const [parts, setParts] = createSignal(-1);
  const dispose = render(
    () => (
      <div class="v-tab-body">
        <RequestView state={state} tab={tab} stacked={box.width < STACK_BELOW} parts={parts()} />
      </div>
    ),
    holder,
  );
  // Nothing that looks for the page's own elements finds this copy.
  const unmark = () => {
    for (const e of holder.querySelectorAll('[data-testid], [id]')) {
      e.removeAttribute('data-testid');
      e.removeAttribute('id');
    }
  };
  unmark();
  const next = () => {
    if (parts() >= 2) {
      dispose();
      holder.remove();
      return;
    }
    setParts((p) => p + 1);
    unmark();
    afterFrame(next);
  };
  requestAnimationFrame(() => {
    holder.classList.add('laid');
    afterFrame(next);
  });
}

export function Workspace(props: { state: AppState; drafts: TabsStore; onPalette: () => void }) {
  const s = props.state;
  // Tabs reorder by drag: the dragged tab lands before or after the tab under the pointer.
  const [dragged, setDragged] = createSignal<Tab | null>(null);
  const [dropAt, setDropAt] = createSignal<{ tab: Tab; after: boolean } | null>(null);
  const side = (e: DragEvent) => {
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    return e.clientX - box.left >= box.width / 2;
  };
  // Where the tabs have too little width for an editor beside its response, the response goes
  // below the editor.
  // Watched from its ref: the frame can draw this view before its element is placed.
  const [stacked, setStacked] = createSignal(false);
  const watch = new ResizeObserver(([e]) => e && setStacked(e.contentRect.width < STACK_BELOW));
  onCleanup(() => watch.disconnect());
  const dropOn = (tab: Tab, after: boolean) => {
    const moving = dragged();
    if (!moving) return;
    const tabs = s.tabs();
    s.setTabs(reordered(tabs, tabs.indexOf(moving), tabs.indexOf(tab) + (after ? 1 : 0)));
  };
  // The tab a right click was on, and what can be done to it.
  const [pressed, setPressed] = createSignal<Tab | null>(null);
  const pressOn = (e: MouseEvent) => {
    const id = (e.target as HTMLElement).closest<HTMLElement>('[data-tab-id]')?.dataset.tabId;
    const tab = s.tabs().find((t) => t.id === id) ?? null;
    setPressed(tab);
    return tab !== null;
  };
  const tabActions = (tab: Tab): MenuEntry[] => {
    const tabs = s.tabs();
    const at = tabs.indexOf(tab);
    return [
      { id: 'close', label: 'Close', shortcut: keysOf('close-tab'), onSelect: () => void s.requestClose(tab), testId: 'tab-menu-close' },
      { id: 'close-others', label: 'Close others', disabled: tabs.length < 2, onSelect: () => void s.requestCloseAll(tabs.filter((t) => t !== tab)), testId: 'tab-menu-close-others' },
      { id: 'close-right', label: 'Close tabs to the right', disabled: at === tabs.length - 1, onSelect: () => void s.requestCloseAll(tabs.slice(at + 1)), testId: 'tab-menu-close-right' },
      { kind: 'separator' },
      { id: 'duplicate', label: 'Duplicate', disabled: !(tab instanceof RequestTab), onSelect: () => void s.duplicate(tab), testId: 'tab-menu-duplicate' },
    ];
  };
  // The shown tab stays in the strip's view, however many are open: brought there once the frame
  // that draws it is on screen, from the layout that frame made, rather than laying the strip
  // out in the task that opened the tab or in the frame's own callbacks before its paint.
  let strip: HTMLDivElement | undefined;
  let asked = 0;
  createEffect(() => {
    const id = s.activeTab();
    s.tabs();
    const mine = ++asked;
    afterFrame(() => mine === asked && strip?.querySelector(`[data-tab-id="${id}"]`)?.scrollIntoView({ block: 'nearest', inline: 'nearest' }));
  });
  onCleanup(() => (asked = -1));
  // A mouse wheel turns the strip sideways, as its scrollbar is hidden.
  const wheel = (e: WheelEvent) => {
    if (!strip || e.deltaY === 0 || Math.abs(e.deltaX) > Math.abs(e.deltaY)) return;
    strip.scrollLeft += e.deltaY;
    e.preventDefault();
  };
  return (
    <section class="workspace v-workspace" ref={(el) => watch.observe(el)}>
      <Show when={s.tabs().length > 0}>
        <div class="v-tabbar">
          <ContextMenu class="v-tabs-area" label="Tab actions" testId="tab-menu" entries={() => (pressed() ? tabActions(pressed()!) : [])} onPress={pressOn}>
          <div class="tabs v-tabs" role="tablist" aria-label="Open tabs" data-testid="tabs" ref={strip} onWheel={wheel}>
            <For each={s.tabs()}>
              {(tab) => (
                <div
                  class="tab v-tab"
                  classList={{
                    on: s.activeTab() === tab.id,
                    'drop-before': dropAt()?.tab === tab && !dropAt()!.after,
                    'drop-after': dropAt()?.tab === tab && dropAt()!.after,
                  }}
                  role="presentation"
                  data-testid="tab"
                  data-tab-id={tab.id}
                  data-dirty={tab instanceof RequestTab && tab.dirty() ? 'true' : undefined}
                  draggable="true"
                  onDragStart={(e) => {
                    setDragged(tab);
                    e.dataTransfer?.setData('text/plain', tab.id);
                    if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
                  }}
                  onDragEnd={() => {
                    setDragged(null);
                    setDropAt(null);
                  }}
                  onDragOver={(e) => {
                    if (!dragged() || dragged() === tab) return;
                    e.preventDefault();
                    setDropAt({ tab, after: side(e) });
                  }}
                  onDragLeave={() => dropAt()?.tab === tab && setDropAt(null)}
                  onDrop={(e) => {
                    if (!dragged()) return;
                    e.preventDefault();
                    dropOn(tab, side(e));
                    setDragged(null);
                    setDropAt(null);
                  }}
                  onAuxClick={(e) => e.button === 1 && void s.requestClose(tab)}
                >
                  <button
                    class="link v-tab-open"
                    role="tab"
                    aria-selected={s.activeTab() === tab.id}
                    aria-keyshortcuts="Delete"
                    onClick={() => s.activate(tab)}
                    onKeyDown={(e) => {
                      if (e.key !== 'Delete') return;
                      e.preventDefault();
                      void s.requestClose(tab);
                    }}
                    title={title(tab, s)}
                  >
                    <Show when={tab instanceof RequestTab ? (tab as RequestTab).draft() : null} fallback={
                        <span class="v-tab-kind" aria-hidden="true">
                          {tab instanceof ContainerTab ? <Folder size={13} /> : <Layers size={13} />}
                        </span>
                      }
                    >
                      {(d) => <MethodTag method={d().method} protocol={d().protocol} compact />}
                    </Show>
                    <span class="v-tab-title">{title(tab, s)}</span>
                    <Show when={props.drafts.conflictOf(tab)}>
                      <span class="v-tab-warn" title="Your kept edits wait for a choice" data-testid="tab-conflict">
                        <TriangleAlert size={12} aria-label="needs a choice" />
                      </span>
                    </Show>
                    <Show when={tab instanceof RequestTab && tab.dirty()}>
                      <span class="v-tab-dirty" role="img" aria-label="unsaved" title="Unsaved edits" data-testid="tab-unsaved">
                        •
                      </span>
                    </Show>
                  </button>
                  {/* Out of the tab order and of the tab list's reading: the keyboard closes a tab with Delete
                      on it, or Ctrl+W. */}
                  <button
                    type="button"
                    class="v-tab-close"
                    tabIndex={-1}
                    aria-hidden="true"
                    title="Close"
                    onClick={() => void s.requestClose(tab)}
                    data-testid="tab-close"
                  >
                    <X size={12} aria-hidden="true" />
                  </button>
                </div>
              )}
            </For>
          </div>
          </ContextMenu>
          <TabList
            entries={s.tabs().map((t) => ({
              id: t.id,
              title: title(t, s),
              detail: t instanceof RequestTab ? t.draft().url : undefined,
              on: s.activeTab() === t.id,
              open: () => s.activate(t),
            }))}
          />
          <IconButton label="New request" shortcut={keysOf('new-request')} icon={Plus} size="sm" onClick={() => s.openNew()} testId="new-tab" />
        </div>
      </Show>
      <For each={s.tabs()}>
        {(tab) => {
          // A request's tab is drawn a part at a time: its bar (the address) in the task that
          // opened it, then its editor and then its response, each in a task of its own after
          // the frame that showed the part before. Drawn and laid out at once, the tab held the
          // frame after the click past 50 ms.
          const [parts, setParts] = createSignal(0);
          const more = () =>
            afterFrame(() => {
              setParts((n) => n + 1);
              if (parts() < 2) more();
            });
          if (tab instanceof RequestTab) more();
          return (
          <div class="tab-body v-tab-body" hidden={s.activeTab() !== tab.id} role="tabpanel" aria-label={title(tab, s)}>
            <Switch>
              <Match when={tab instanceof RequestTab && props.drafts.conflictOf(tab)}>
                {(c) => <DraftConflict conflict={c()} onChoose={(choice) => props.drafts.resolve(tab as RequestTab, choice)} />}
              </Match>
              <Match when={tab instanceof RequestTab}>
                <RequestView state={s} tab={tab as RequestTab} stacked={stacked()} parts={parts()} />
              </Match>
              <Match when={tab instanceof EnvironmentTab}>
                <EnvironmentEditor state={s} id={(tab as EnvironmentTab).environmentId} />
              </Match>
              <Match when={tab instanceof ContainerTab}>
                <ContainerEditor state={s} tab={tab as ContainerTab} />
              </Match>
            </Switch>
          </div>
          );
        }}
      </For>
      <Show when={s.tabs().length === 0}>
        <div class="v-empty-workspace">
          <Welcome state={s} />
          <EmptyState
            icon={FilePlus}
            title={sidebarSection() === 'environments' ? 'No environment open.' : 'No request open.'}
            text={
              sidebarSection() === 'environments'
                ? 'Pick an environment on the left to edit its variables, or name a new one below the list.'
                : sidebarSection() === 'history'
                  ? `Open an entry on the left to see the request as it was sent, or start a new one with ${keysOf('new-request')}.`
                  : `Open one from the sidebar, find one with ${keysOf('palette')}, or start a new one with ${keysOf('new-request')}.`
            }
            testId="workspace-empty"
            actions={
              <>
                <Show when={sidebarSection() !== 'environments'}>
                  <Button variant="primary" icon={Plus} onClick={() => s.openNew()} testId="empty-new-request">
                    New request
                  </Button>
                </Show>
                <Button icon={Search} onClick={() => props.onPalette()}>
                  Search
                </Button>
              </>
            }
          />
        </div>
      </Show>
    </section>
  );
}
