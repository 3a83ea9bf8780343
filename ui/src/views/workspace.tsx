import { createSignal, For, Match, Show, Switch } from 'solid-js';
import { ContainerTab, EnvironmentTab, RequestTab, type AppState, type Tab } from '../state';
import { ContainerEditor, containerTitle } from './container';
import { RequestEditor } from './editor';
import { EnvironmentEditor } from './environment';
import { ResponseViewer } from './response';
import { CloseIcon, IconButton } from './icons';
import { layout, setLayout, SPLIT_MAX, SPLIT_MIN } from '../layout';
import { Splitter } from './splitter';
import { reordered } from '../model/placement';
import { Welcome } from './welcome';

function title(tab: Tab, state: AppState): string {
  if (tab instanceof RequestTab) return tab.draft().name || 'Untitled';
  if (tab instanceof ContainerTab) return containerTitle(state, tab);
  return state.environments().find((e) => e.id === tab.environmentId)?.name ?? 'Environment';
}

export function Workspace(props: { state: AppState }) {
  const s = props.state;
  // Tabs reorder by drag: the dragged tab lands before or after the tab under the pointer.
  const [dragged, setDragged] = createSignal<Tab | null>(null);
  const [dropAt, setDropAt] = createSignal<{ tab: Tab; after: boolean } | null>(null);
  const side = (e: DragEvent) => {
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    return e.clientX - box.left >= box.width / 2;
  };
  const dropOn = (tab: Tab, after: boolean) => {
    const moving = dragged();
    if (!moving) return;
    const tabs = s.tabs();
    s.setTabs(reordered(tabs, tabs.indexOf(moving), tabs.indexOf(tab) + (after ? 1 : 0)));
  };
  return (
    <section class="workspace">
      <div class="tabs" role="tablist" data-testid="tabs">
        <For each={s.tabs()}>
          {(tab) => (
            <div
              class="tab"
              classList={{
                on: s.activeTab() === tab.id,
                'drop-before': dropAt()?.tab === tab && !dropAt()!.after,
                'drop-after': dropAt()?.tab === tab && dropAt()!.after,
              }}
              role="tab"
              data-testid="tab"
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
            >
              <button class="link" onClick={() => s.activate(tab)}>
                <Show when={tab instanceof RequestTab ? (tab as RequestTab).draft().method : null}>
                  {(m) => <span class={`method m-${m().toLowerCase()}`}>{m()}</span>}
                </Show>
                {title(tab, s)}
                <Show when={tab instanceof RequestTab && tab.dirty()}> •</Show>
              </button>
              <IconButton class="close" title="Close" onClick={() => void s.requestClose(tab)} testId="tab-close">
                <CloseIcon size={12} />
              </IconButton>
            </div>
          )}
        </For>
        <button class="new-tab" title="New request" onClick={() => s.openNew()}>
          +
        </button>
      </div>
      <For each={s.tabs()}>
        {(tab) => (
          <div class="tab-body" hidden={s.activeTab() !== tab.id}>
            <Switch>
              <Match when={tab instanceof RequestTab}>
                <div class="request-tab" style={{ 'grid-template-columns': `minmax(0, ${layout().split}fr) 5px minmax(0, ${1 - layout().split}fr)` }}>
                  <RequestEditor state={s} tab={tab as RequestTab} />
                  <Splitter
                    label="Editor and response"
                    orientation="vertical"
                    value={Math.round(layout().split * 100)}
                    min={SPLIT_MIN * 100}
                    max={SPLIT_MAX * 100}
                    step={5}
                    fromPointer={(x) => {
                      const box = document.querySelector<HTMLElement>('.tab-body:not([hidden]) .request-tab')!.getBoundingClientRect();
                      return ((x - box.left) / Math.max(1, box.width)) * 100;
                    }}
                    onChange={(v) => setLayout({ split: v / 100 })}
                    testId="split-splitter"
                  />
                  <ResponseViewer state={s} tab={tab as RequestTab} />
                </div>
              </Match>
              <Match when={tab instanceof EnvironmentTab}>
                <EnvironmentEditor state={s} id={(tab as EnvironmentTab).environmentId} />
              </Match>
              <Match when={tab instanceof ContainerTab}>
                <ContainerEditor state={s} tab={tab as ContainerTab} />
              </Match>
            </Switch>
          </div>
        )}
      </For>
      <Show when={s.tabs().length === 0}>
        <div class="empty">Open a request from the sidebar, or press Ctrl+T for a new one.</div>
        <Welcome state={s} />
      </Show>
    </section>
  );
}
