import ArrowLeftRight from 'lucide-solid/icons/arrow-left-right';
import FilePlus from 'lucide-solid/icons/file-plus';
import Import from 'lucide-solid/icons/import';
import Keyboard from 'lucide-solid/icons/keyboard';
import Moon from 'lucide-solid/icons/moon';
import Search from 'lucide-solid/icons/search';
import Save from 'lucide-solid/icons/save';
import Send from 'lucide-solid/icons/send';
import Sun from 'lucide-solid/icons/sun';
import X from 'lucide-solid/icons/x';
import { createEffect, createMemo, createSignal, Match, on, onCleanup, onMount, Show, Switch } from 'solid-js';
import type { Client } from './api/client';
import { describe } from './api/errors';
import { SidebarSkeleton, WorkspaceSkeleton } from './frame/boot';
import { allCommands, useCommands, useScreenActions, type Command } from './frame/commands';
import { chooseTheme, Header } from './frame/header';
import { CommandPalette } from './frame/palette';
import { Rail } from './frame/rail';
import { SCREENS, isSidebarView, type FullScreen, type ScreenId } from './frame/screens';
import { setSidebarSection, sidebarSection } from './frame/section';
import { ShortcutSheet } from './frame/shortcut_sheet';
import { FrameStatus } from './frame/status';
import { Button, InlineError, SplitOutline, SplitPane, StatusBar, ToastRegion } from './kit';
import { setLayout } from './layout';
import type { Draft } from './model/request';
import { TabsStore } from './model/tabs_store';
import { shortcutFor } from './shortcuts';
import { AppState, ContainerTab, EnvironmentTab, RequestTab, type Tab } from './state';
import { containerTitle } from './model/container';
import { applyTheme, type Theme } from './theme';
import { AccountScreen, type SyncStatus } from './views/account/account';
import { CrashReports } from './views/settings/crash_reports';
import { QuestionDialog, SaveAsDialog } from './views/workspace/dialogs';
import { MovedAside, PassphraseGate } from './views/workspace/secret_gate';
import { Sidebar } from './views/collections/sidebar';
import { ImportDialog } from './views/collections/transfer_later';
import { ServiceBanner } from './views/account/support';
import { fetchWhenIdle, later, whenIdle } from './frame/later';
import localeWorkerUrl from './frame/locale.worker.ts?worker&url';
import { drawFirstView, drawn, HEADER, HEADER_END, HEADER_PICKER, LAYERS, RAIL, SIDEBAR, SPLIT, STATUS, TABS } from './frame/stage';
import { otherTabBodies, rehearseRequestTab, requestTabBody, Workspace } from './views/workspace/workspace';
import './frame/frame.css';

// The screens, each a chunk of its own: no first view shows one.
const ApiCheck = later(() => import('./views/documents/api_check'), (m) => m.ApiCheck);
const BackupsScreen = later(() => import('./views/settings/backups'), (m) => m.BackupsScreen);
const CookiesAndCertificates = later(() => import('./views/settings/cookies_and_certificates'), (m) => m.CookiesAndCertificates);
const FlowsScreen = later(() => import('./views/runs/flows'), (m) => m.FlowsScreen);
const GitScreen = later(() => import('./views/git/git'), (m) => m.GitScreen);
const MockScreen = later(() => import('./views/mocks/mocks'), (m) => m.MockScreen);
const PerfScreen = later(() => import('./views/runs/perf'), (m) => m.PerfScreen);
const RunnerScreen = later(() => import('./views/runs/runner'), (m) => m.RunnerScreen);
const SettingsScreen = later(() => import('./views/settings/settings'), (m) => m.SettingsScreen);

type Phase =
  | { kind: 'loading' }
  | { kind: 'failed'; message: string }
  | { kind: 'locked'; unset: boolean; error: string | null }
  | { kind: 'moved'; path: string }
  | { kind: 'ready' };

interface SecretsStatus {
  store?: string;
  state?: string;
}

// The tab store's view of the page's state.
function tabsHost(state: AppState) {
  return {
    tabs: state.tabs,
    setTabs: (tabs: unknown[]) => state.setTabs(tabs as Tab[]),
    activeTab: state.activeTab,
    activate: (tab: unknown) => state.activate(tab as Tab),
    view: (id: string) => state.collectionViews().get(id),
    read: (id: string) => state.collections.read(id),
    environmentExists: (id: string) => state.environments().some((e) => e.id === id),
    newRequestTab: (draft: Draft, where: { collectionId: string; requestId: string } | null) => new RequestTab(draft, where),
    newEnvironmentTab: (id: string) => new EnvironmentTab(id),
    newContainerTab: (collectionId: string, folderId: string | null) => new ContainerTab(collectionId, folderId),
    onRefused: () => state.setNotice('Your unsaved edits are too large to keep for the next start. Save them to keep them.'),
  };
}

// The sidebar starts about 290 pixels wide, whatever the window's width.
const sidebarShare = () => Math.min(0.4, Math.max(0.15, 290 / Math.max(600, (globalThis.innerWidth || 1280) - 74)));

// Resolves once a frame with every part of the first view and without a skeleton has been
// drawn: the start-up mark tells when the first real view was on screen, not the grey shapes
// or the parts still to come before it. A view that keeps a skeleton (a read that never
// answers) lets it go after ten seconds.
function firstRealView(): Promise<void> {
  const until = performance.now() + 10_000;
  return new Promise((resolve) => {
    const look = () => {
      if ((!drawn(LAYERS) || document.querySelector('.k-skeleton')) && performance.now() < until) {
        requestAnimationFrame(look);
        return;
      }
      // The frame drawn after this one is on screen: a task after the next animation frame.
      requestAnimationFrame(() => setTimeout(resolve, 0));
    };
    requestAnimationFrame(look);
  });
}

// The menus' library reads the reading direction of the browser's language when its first menu
// is made (vite.config.ts), and its look-ups load the browser's locale data. They are made on a
// worker while the first reads are on their way, long before the first menu: the data is the
// process's, and each look-up alone held the page's thread near 50 ms. Without workers they run
// here, each in a task of its own.
function loadLocaleData(): void {
  if (typeof Worker !== 'undefined') {
    try {
      const worker = new Worker(localeWorkerUrl);
      const end = () => worker.terminate();
      worker.onmessage = end;
      worker.onerror = end;
      return;
    } catch {
      // No worker from this address: the look-ups run on the page's thread.
    }
  }
  const language = navigator.language || 'en-US';
  const lookUp = (what: () => void) =>
    setTimeout(() => {
      try {
        what();
      } catch {
        // A language the engine does not know: the library falls back as it would have.
      }
    }, 0);
  lookUp(() => Intl.DateTimeFormat.supportedLocalesOf([language]));
  lookUp(() => new Intl.Locale(language).maximize());
}

// True from the first time `when` is, and from then on.
function latch(when: () => boolean): () => boolean {
  let was = false;
  return createMemo(() => (was ||= when()));
}

export function App(props: { client: Client }) {
  const state = new AppState(props.client);
  const drafts = new TabsStore(tabsHost(state));
  const [phase, setPhase] = createSignal<Phase>({ kind: 'loading' });
  // One screen at a time takes the tabs' place; null is the tabs themselves.
  const [screen, setScreen] = createSignal<FullScreen | null>(null);
  const [importing, setImporting] = createSignal(false);
  const [palette, setPalette] = createSignal(false);
  const [sheet, setSheet] = createSignal(false);
  // The palette and the shortcut sheet are made the first time they open, not in the task that
  // draws the first view; once made they stay, so each later opening and closing is as before.
  const paletteUsed = latch(palette);
  const sheetUsed = latch(sheet);
  const [syncStatus, setSyncStatus] = createSignal<SyncStatus | null>(null);
  // Moves on after every sign-in and sign-out, so the workspace list is read again.
  const [accountChanges, setAccountChanges] = createSignal(0);
  // Moves on whenever a screen closes, so the status bar reads its facts again.
  const [screenChanges, setScreenChanges] = createSignal(0);
  createEffect(on(screen, () => setScreenChanges((n) => n + 1), { defer: true }));
  // A tab chosen (from the sidebar, the palette or a screen) brings the tabs back.
  createEffect(on(state.activeTab, (id) => id !== null && setScreen(null), { defer: true }));

  const current = (): ScreenId => screen() ?? sidebarSection();
  const open = (id: ScreenId) => {
    if (isSidebarView(id)) {
      setSidebarSection(id);
      setScreen(null);
    } else setScreen(id);
  };
  // The rail's button of the screen shown takes the user back to the tabs.
  const choose = (id: ScreenId) => (screen() === id ? setScreen(null) : open(id));

  const readSyncStatus = () =>
    void props.client
      .call<SyncStatus>('sync_status')
      .then(setSyncStatus)
      .catch(() => undefined);

  // The first read goes out as the frame is first drawn rather than after it.
  const failureRead = props.client.call('startup_error').then(
    (failure) => failure,
    (error: unknown) => describe(error),
  );

  const secretsGate = async (): Promise<boolean> => {
    const status = await props.client.call<SecretsStatus>('secrets_status').catch(() => null);
    if (status && status.store === 'file' && status.state !== 'unlocked') {
      setPhase({ kind: 'locked', unset: status.state === 'unset', error: null });
      return false;
    }
    return true;
  };

  const enter = async () => {
    const stops = [
      props.client.listen('session', (events) => {
        if (events.some((e) => (e as { type?: string }).type === 'closed')) void state.refreshHistory().catch(() => undefined);
      }),
      // A sync that changed documents of this workspace reads them again; the status goes to
      // the status bar.
      props.client.listen(
        'sync',
        (events) => {
          for (const e of events as { type?: string; status?: SyncStatus }[]) {
            if (e.type === 'status' && e.status) setSyncStatus(e.status);
          }
          if (events.some((e) => (e as { type?: string }).type !== 'status')) void state.loadAll();
        },
        () => {
          readSyncStatus();
          void state.loadAll();
        },
      ),
      // The shell's window closes only once unsaved edits are saved or given up; given up, they
      // are not brought back at the next start.
      props.client.guardClose(async () => {
        const dirty = state.dirtyTabs().length > 0;
        const may = await state.mayCloseWindow();
        if (may && dirty && state.dirtyTabs().length > 0) drafts.forgetDrafts();
        return may;
      }),
    ];
    onCleanup(() => stops.forEach((s) => s()));
    // Outside the shell the host has no sessions to close from an earlier load (the command
    // is the desktop's alone), so the page does not ask and log a refusal at every start.
    if (props.client.insideShell) void props.client.call('session_close_all', {}).catch(() => undefined);
    // What the first view shows is asked for before the sidebar and the tabs are drawn, so the
    // collection list is on its way while they are; the history list waits until it is drawn.
    const loading = state.loadAll({ history: false });
    setPhase({ kind: 'ready' });
    readSyncStatus();
    // What a click on a row or a tab shows next, fetched while the user looks at the first view. A
    // request's tab, the likeliest, is asked for first and drawn unseen in idle time; the others
    // follow in idle time. It is asked for once the start-up mark is given, or in idle time after
    // the first view while collections are still being read: at tens of thousands of requests
    // that takes seconds, and a click in them waited for the tab's code. Asked for before the
    // mark, its fetch and evaluation held the mark back.
    let loaded = false;
    let asked = false;
    const fetchTabBodies = () => {
      if (asked) return;
      asked = true;
      void requestTabBody
        .preload()
        .catch(() => undefined)
        .then(() =>
          whenIdle(() => {
            rehearseRequestTab(state);
            fetchWhenIdle(otherTabBodies);
          }),
        );
    };
    void firstRealView().then(() => whenIdle(() => !loaded && fetchTabBodies()));
    await loading;
    loaded = true;
    // The tabs of the last run come back once the collections they show are read.
    await drafts.restore().catch((e) => state.fail(e));
    drafts.start();
    await firstRealView();
    props.client.interactive();
    fetchTabBodies();
    void state.refreshHistory().catch((e) => state.fail(e));
    // Outside the shell the page's own kept theme is the appearance (appearance.js applied it
    // before the first paint); the development host keeps no settings.
    if (!props.client.insideShell) return;
    const settings = await props.client.call<{ appearance?: string }>('settings_get').catch(() => null);
    if (settings && (settings.appearance === 'light' || settings.appearance === 'dark' || settings.appearance === 'system')) {
      applyTheme(settings.appearance as Theme);
    }
  };

  onMount(async () => {
    loadLocaleData();
    const failure = await failureRead;
    if (typeof failure === 'string') {
      setPhase({ kind: 'failed', message: failure });
      return;
    }
    const gate = secretsGate();
    if (await gate) await enter();
  });

  const unlock = async (passphrase: string) => {
    try {
      await props.client.call('secrets_unlock', { passphrase });
    } catch (error) {
      const p = phase();
      setPhase({ kind: 'locked', unset: p.kind === 'locked' && p.unset, error: describe(error) });
      return;
    }
    if (await secretsGate()) await enter();
  };

  // A lost passphrase: the old file goes aside, and the page says where before the App opens.
  const startOver = async (passphrase: string) => {
    let moved: string;
    try {
      moved = await props.client.call<string>('secrets_forget', { passphrase });
    } catch (error) {
      setPhase({ kind: 'locked', unset: false, error: describe(error) });
      return;
    }
    setPhase({ kind: 'moved', path: moved });
  };
  const continueAfterMove = async () => {
    if (await secretsGate()) await enter();
  };

  const stepTab = (by: number) => {
    const tabs = state.tabs();
    if (tabs.length === 0) return;
    const at = tabs.findIndex((t) => t.id === state.activeTab());
    state.activate(tabs[(at + by + tabs.length) % tabs.length]!);
  };
  const requestTab = () => {
    const tab = state.current();
    return tab instanceof RequestTab ? tab : null;
  };

  useScreenActions(open, screen);
  // The frame's own commands, for the palette.
  useCommands((): Command[] => {
    const tab = requestTab();
    const envs = state.environments().filter((e) => !e.globals);
    return [
      ...SCREENS.map<Command>((s) => ({ id: `screen:${s.id}`, title: `Go to ${s.name}`, group: 'Screens', icon: s.icon, keywords: `${s.label} ${s.keywords ?? ''}`, run: () => open(s.id) })),
      { id: 'new-request', title: 'New request', group: 'Requests', icon: FilePlus, shortcut: 'new-request', run: () => state.openNew() },
      { id: 'send', title: 'Send the request', group: 'Requests', icon: Send, shortcut: 'send', enabled: () => !!tab && !tab.sending(), run: () => tab && void state.send(tab) },
      { id: 'save', title: 'Save the request', group: 'Requests', icon: Save, shortcut: 'save', enabled: () => !!tab, run: () => tab && void state.saveOrSaveAs(tab) },
      { id: 'close-tab', title: 'Close the tab', group: 'Tabs', icon: X, shortcut: 'close-tab', enabled: () => !!state.current(), run: () => { const t = state.current(); if (t) void state.requestClose(t); } },
      { id: 'next-tab', title: 'Next tab', group: 'Tabs', shortcut: 'next-tab', enabled: () => state.tabs().length > 1, run: () => stepTab(1) },
      { id: 'previous-tab', title: 'Previous tab', group: 'Tabs', shortcut: 'previous-tab', enabled: () => state.tabs().length > 1, run: () => stepTab(-1) },
      ...state.tabs().map<Command>((t) => ({
        id: `tab:${t.id}`,
        title: `Show tab ${t instanceof RequestTab ? t.draft().name || 'Untitled' : t instanceof ContainerTab ? containerTitle(state, t) : state.environments().find((e) => e.id === t.environmentId)?.name ?? 'Environment'}`,
        group: 'Tabs',
        run: () => state.activate(t),
      })),
      { id: 'filter-requests', title: 'Filter the requests', group: 'Requests', icon: Search, shortcut: 'filter-requests', keywords: 'find tree', run: () => state.askFilter() },
      { id: 'import', title: 'Import a file', group: 'Window', icon: Import, keywords: 'open collection postman openapi curl har', run: () => setImporting(true) },
      { id: 'shortcuts', title: 'Show the keyboard shortcuts', group: 'Window', icon: Keyboard, shortcut: 'shortcuts', run: () => setSheet(true) },
      { id: 'theme-light', title: 'Use the light theme', group: 'Window', icon: Sun, keywords: 'appearance', run: () => chooseTheme(props.client, 'light') },
      { id: 'theme-dark', title: 'Use the dark theme', group: 'Window', icon: Moon, keywords: 'appearance', run: () => chooseTheme(props.client, 'dark') },
      { id: 'theme-system', title: 'Match the system theme', group: 'Window', keywords: 'appearance', run: () => chooseTheme(props.client, 'system') },
      ...envs.map<Command>((e) => ({
        id: `environment:${e.id}`,
        title: `Use environment ${e.name}`,
        group: 'Environments',
        icon: ArrowLeftRight,
        enabled: () => state.activeEnvironment() !== e.id,
        run: () => state.chooseEnvironment(e.id),
      })),
      {
        id: 'environment:none',
        title: 'Use no environment',
        group: 'Environments',
        enabled: () => state.activeEnvironment() !== null,
        run: () => state.chooseEnvironment(null),
      },
    ];
  });

  const onKey = (e: KeyboardEvent) => {
    const shortcut = shortcutFor(e);
    if (!shortcut || phase().kind !== 'ready') return;
    // The palette and the sheet open over anything but a question, and close again with their key.
    if (shortcut.id === 'palette' || shortcut.id === 'shortcuts') {
      if (state.question() || state.savingAs()) return;
      e.preventDefault();
      if (shortcut.id === 'palette') {
        setSheet(false);
        setPalette(!palette());
      } else {
        setPalette(false);
        setSheet(!sheet());
      }
      return;
    }
    // An open dialog has the keyboard to itself.
    if (state.question() || state.savingAs() || palette() || sheet() || importing()) return;
    const tab = state.current();
    switch (shortcut.id) {
      case 'send':
        if (tab instanceof RequestTab) void state.send(tab);
        break;
      case 'cancel':
        if (tab instanceof RequestTab && tab.sending()) void state.cancel(tab);
        else return;
        break;
      case 'save':
        if (tab instanceof RequestTab) void state.saveOrSaveAs(tab);
        break;
      case 'new-request':
        state.openNew();
        break;
      case 'close-tab':
        if (tab) void state.requestClose(tab);
        break;
      case 'next-tab':
        stepTab(1);
        break;
      case 'previous-tab':
        stepTab(-1);
        break;
      case 'filter-requests':
        state.askFilter();
        break;
      case 'screen-start':
      case 'screen-cancel': {
        // The shown screen's command that names these keys, while it can run.
        const command = allCommands().find((c) => c.shortcut === shortcut.id);
        if (!command) return;
        command.run();
        break;
      }
    }
    e.preventDefault();
  };
  onMount(() => window.addEventListener('keydown', onKey, true));
  onCleanup(() => window.removeEventListener('keydown', onKey, true));

  const screenView = (which: FullScreen) => {
    const close = () => setScreen(null);
    switch (which) {
      case 'runner':
        return <RunnerScreen state={state} onClose={close} />;
      case 'flows':
        return <FlowsScreen state={state} onClose={close} />;
      case 'mocks':
        return <MockScreen state={state} onClose={close} />;
      case 'perf':
        return <PerfScreen state={state} onClose={close} />;
      case 'api-check':
        return <ApiCheck state={state} onClose={close} />;
      case 'cookies':
        return <CookiesAndCertificates state={state} onClose={close} />;
      case 'git':
        return <GitScreen state={state} onClose={close} />;
      case 'settings':
        return <SettingsScreen state={state} onClose={close} />;
      case 'account':
        return (
          <AccountScreen
            state={state}
            onClose={close}
            onChanged={() => {
              setAccountChanges(accountChanges() + 1);
              void state.loadAll();
            }}
          />
        );
      case 'backups':
        return <BackupsScreen state={state} onClose={close} onRestored={() => void state.loadAll()} />;
    }
  };

  // One frame from the first paint on: the skeletons in its panels give way to the sidebar and the
  // tabs once the start-up calls have answered, while the rail, the split and the status bar stay
  // as they were drawn.
  const ready = () => phase().kind === 'ready';
  onMount(() => drawFirstView(ready));
  createEffect(on(ready, (r) => r && drawFirstView(ready), { defer: true }));
  const frame = () => (
    <div class="f-app app" data-testid={ready() && drawn(LAYERS) ? 'app' : 'app-starting'} aria-busy={ready() && drawn(LAYERS) ? undefined : 'true'}>
      <Show
        when={ready() && drawn(HEADER)}
        fallback={
          <div class="f-header" aria-hidden="true">
            <div class="f-header-start">
              <span class="f-brand">
                <span class="f-brand-mark">Q</span>
              </span>
            </div>
          </div>
        }
      >
        <Header
          state={state}
          parts={drawn(HEADER_END) ? 2 : drawn(HEADER_PICKER) ? 1 : 0}
          reload={accountChanges}
          onSwitched={() => void state.loadAll()}
          onPalette={() => setPalette(true)}
          onImport={() => setImporting(true)}
        />
        <Show when={drawn(HEADER_END)}>
          <ServiceBanner client={props.client} reload={accountChanges} />
        </Show>
      </Show>
      <div class="f-body">
        <Rail current={current()} drawn={drawn(RAIL)} onChoose={(id) => (ready() ? choose(id) : undefined)} />
        <main class="f-main">
          <Show when={drawn(SPLIT)} fallback={<SplitOutline id="sidebar" initial={[sidebarShare(), 1 - sidebarShare()]} mins={[0, 0.4]} classes={['f-sidebar-panel', 'f-content-panel']} contents={[<SidebarSkeleton />, <WorkspaceSkeleton />]} />}>
          <SplitPane
            id="sidebar"
            panels={[
              {
                initial: sidebarShare(),
                min: '200px',
                max: 0.5,
                class: 'f-sidebar-panel',
                content: (
                  <Show when={ready() && drawn(SIDEBAR)} fallback={<SidebarSkeleton />}>
                    <Sidebar state={state} />
                  </Show>
                ),
              },
              {
                initial: 1 - sidebarShare(),
                min: 0.4,
                class: 'f-content-panel',
                content: (
                  <Show when={ready() && drawn(TABS)} fallback={<WorkspaceSkeleton />}>
                    <Show when={screen()} keyed fallback={<Workspace state={state} drafts={drafts} onPalette={() => setPalette(true)} />}>
                      {(which) => <div class="f-screen">{screenView(which)}</div>}
                    </Show>
                  </Show>
                ),
              },
            ]}
            handleLabels={['Sidebar width']}
            handleTestIds={['sidebar-splitter']}
            onSizes={(sizes) => {
              const main = document.querySelector<HTMLElement>('.f-main');
              if (main) setLayout({ sidebarWidth: Math.round(sizes[0]! * main.getBoundingClientRect().width) });
            }}
          />
          </Show>
        </main>
      </div>
      <Show when={ready() && drawn(STATUS)} fallback={<StatusBar>{null}</StatusBar>}>
        <FrameStatus state={state} sync={syncStatus()} refresh={screenChanges} onOpen={(s) => open(s)} />
      </Show>
    </div>
  );

  // What lies over the frame once it is ready: dialogs, the palette, the notices.
  const readyLayers = () => (
    <>
      <Show when={importing()}>
        <ImportDialog state={state} onClose={() => setImporting(false)} />
      </Show>
      <Show when={state.question()} keyed>
        {(q) => <QuestionDialog question={q} />}
      </Show>
      <Show when={state.savingAs()} keyed>
        {(r) => <SaveAsDialog state={state} request={r} />}
      </Show>
      <Show when={paletteUsed()}>
        <CommandPalette state={state} open={palette()} onClose={() => setPalette(false)} />
      </Show>
      <Show when={sheetUsed()}>
        <ShortcutSheet open={sheet()} onClose={() => setSheet(false)} />
      </Show>
      <CrashReports client={props.client} />
      <ToastRegion />
      <Show when={state.notice()}>
        <div class="notice f-notice" role="alert" data-testid="notice">
          <InlineError class="f-notice-text">{state.notice()}</InlineError>
          <Button size="sm" variant="quiet" onClick={() => state.setNotice(null)}>
            Dismiss
          </Button>
        </div>
      </Show>
    </>
  );

  return (
    <Switch>
      <Match when={phase().kind === 'loading' || phase().kind === 'ready'}>
        {frame()}
        <Show when={ready() && drawn(LAYERS)}>{readyLayers()}</Show>
      </Match>
      <Match when={phase().kind === 'failed'}>
        <div class="v-gate-page">
          <div class="startup-failure v-gate" data-testid="startup-failure">
            <h1 class="v-gate-title">Quenlade could not start</h1>
            <p class="v-gate-text" data-testid="startup-message">
              {(phase() as { message: string }).message}
            </p>
          </div>
        </div>
      </Match>
      <Match when={phase().kind === 'locked'}>
        <PassphraseGate phase={phase() as Extract<Phase, { kind: 'locked' }>} onUnlock={unlock} onStartOver={startOver} />
      </Match>
      <Match when={phase().kind === 'moved'}>
        <MovedAside path={(phase() as Extract<Phase, { kind: 'moved' }>).path} onContinue={() => void continueAfterMove()} />
      </Match>
    </Switch>
  );
}
