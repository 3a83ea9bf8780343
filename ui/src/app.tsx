import { createSignal, Match, onCleanup, onMount, Show, Switch } from 'solid-js';
import type { Client } from './api/client';
import { describe } from './api/errors';
import { AppState, RequestTab } from './state';
import { shortcutFor } from './shortcuts';
import { QuestionDialog, SaveAsDialog } from './views/dialogs';
import { layout, setLayout, SIDEBAR_MAX, SIDEBAR_MIN } from './layout';
import { Sidebar } from './views/sidebar';
import { Splitter } from './views/splitter';
import { RunnerScreen } from './views/runner';
import { FlowsScreen } from './views/flows';
import { PerfScreen } from './views/perf';
import { Workspace } from './views/workspace';
import { applyTheme, currentTheme, type Theme } from './theme';
import { ApiCheck } from './views/api_check';
import { MockScreen } from './views/mocks';
import { CertificatesScreen } from './views/certificates';
import { CookiesScreen } from './views/cookies';
import { GitScreen } from './views/git';
import { ImportDialog } from './views/transfer';
import { BackupsScreen } from './views/backups';
import { SettingsScreen } from './views/settings';
import { AccountScreen, SyncBadge, WorkspaceSwitcher, type SyncStatus } from './views/account';
import { ServiceBanner } from './views/support';
import { MovedAside, PassphraseGate } from './views/secret_gate';
import { CrashReports } from './views/crash_reports';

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

// The screens that take the editor's place, one at a time.
type Screen = 'runner' | 'flows' | 'perf' | 'mocks' | 'api-check' | 'cookies' | 'certificates' | 'settings' | 'backups' | 'account' | 'git';

export function App(props: { client: Client }) {
  const state = new AppState(props.client);
  const [phase, setPhase] = createSignal<Phase>({ kind: 'loading' });
  // One screen at a time takes the editor's place; null is the editor itself.
  const [screen, setScreen] = createSignal<Screen | null>(null);
  const toggle = (which: Screen) => setScreen(screen() === which ? null : which);
  const [importing, setImporting] = createSignal(false);
  const [syncStatus, setSyncStatus] = createSignal<SyncStatus | null>(null);
  // Moves on after every sign-in and sign-out, so the workspace list is read again.
  const [accountChanges, setAccountChanges] = createSignal(0);
  const readSyncStatus = () =>
    void props.client
      .call<SyncStatus>('sync_status')
      .then(setSyncStatus)
      .catch(() => undefined);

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
      // the badge.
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
      // The shell's window closes only once unsaved edits are saved or given up.
      props.client.guardClose(() => state.mayCloseWindow()),
    ];
    onCleanup(() => stops.forEach((s) => s()));
    // Outside the shell the host has no sessions to close from an earlier load (the command
    // is the desktop's alone), so the page does not ask and log a refusal at every start.
    if (props.client.insideShell) void props.client.call('session_close_all', {}).catch(() => undefined);
    setPhase({ kind: 'ready' });
    readSyncStatus();
    await state.loadAll();
    requestAnimationFrame(() => props.client.interactive());
    // Outside the shell the page's own kept theme is the appearance (appearance.js applied it
    // before the first paint); the development host keeps no settings.
    if (!props.client.insideShell) return;
    const settings = await props.client.call<{ appearance?: string }>('settings_get').catch(() => null);
    if (settings && (settings.appearance === 'light' || settings.appearance === 'dark' || settings.appearance === 'system')) {
      applyTheme(settings.appearance as Theme);
    }
  };

  onMount(async () => {
    let failure: unknown;
    try {
      failure = await props.client.call('startup_error');
    } catch (error) {
      failure = describe(error);
    }
    if (typeof failure === 'string') {
      setPhase({ kind: 'failed', message: failure });
      return;
    }
    if (await secretsGate()) await enter();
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

  const onKey = (e: KeyboardEvent) => {
    const shortcut = shortcutFor(e);
    // An open dialog has the keyboard to itself.
    if (!shortcut || phase().kind !== 'ready' || state.question() || state.savingAs()) return;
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
      case 'filter-requests':
        state.askFilter();
        break;
    }
    e.preventDefault();
  };
  // Closing or reloading the window with unsaved edits asks first; the browser (or the shell's
  // web view) shows its own question, as a page may not word it.
  const onUnload = (e: BeforeUnloadEvent) => {
    if (state.dirtyTabs().length === 0) return;
    e.preventDefault();
    e.returnValue = '';
  };
  onMount(() => {
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('beforeunload', onUnload);
  });
  onCleanup(() => {
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener('beforeunload', onUnload);
  });

  return (
    <Switch>
      <Match when={phase().kind === 'loading'}>
        <div class="splash">Starting…</div>
      </Match>
      <Match when={phase().kind === 'failed'}>
        <div class="startup-failure" data-testid="startup-failure">
          <h1>Quenlade could not start</h1>
          <p data-testid="startup-message">{(phase() as { message: string }).message}</p>
        </div>
      </Match>
      <Match when={phase().kind === 'locked'}>
        <PassphraseGate phase={phase() as Extract<Phase, { kind: 'locked' }>} onUnlock={unlock} onStartOver={startOver} />
      </Match>
      <Match when={phase().kind === 'moved'}>
        <MovedAside path={(phase() as Extract<Phase, { kind: 'moved' }>).path} onContinue={() => void continueAfterMove()} />
      </Match>
      <Match when={phase().kind === 'ready'}>
        <div class="app" data-testid="app">
          <header class="topbar">
            <strong>Quenlade</strong>
            <button classList={{ on: screen() === 'runner' }} onClick={() => toggle('runner')} data-testid="open-runner">
              Runner
            </button>
            <button classList={{ on: screen() === 'flows' }} onClick={() => toggle('flows')} data-testid="open-flows">
              Flows
            </button>
            <button classList={{ on: screen() === 'mocks' }} onClick={() => toggle('mocks')} data-testid="open-mocks">
              Mock servers
            </button>
            <button classList={{ on: screen() === 'perf' }} onClick={() => toggle('perf')} data-testid="open-perf">
              Performance
            </button>
            <button onClick={() => setImporting(true)} data-testid="open-import">
              Import
            </button>
            <button classList={{ on: screen() === 'cookies' }} onClick={() => toggle('cookies')} data-testid="open-cookies">
              Cookies
            </button>
            <button classList={{ on: screen() === 'certificates' }} onClick={() => toggle('certificates')} data-testid="open-certificates">
              Certificates
            </button>
            <button classList={{ on: screen() === 'git' }} onClick={() => toggle('git')} data-testid="open-git">
              Git
            </button>
            <span class="spacer" />
            <WorkspaceSwitcher state={state} reload={accountChanges} onSwitched={() => void state.loadAll()} />
            <SyncBadge state={state} status={syncStatus()} />
            <button onClick={() => toggle('account')} aria-pressed={screen() === 'account'} data-testid="open-account">
              Account
            </button>
            <button onClick={() => toggle('api-check')} aria-pressed={screen() === 'api-check'} data-testid="open-api-check">
              API documents
            </button>
            <button onClick={() => toggle('backups')} aria-pressed={screen() === 'backups'} data-testid="open-backups">
              Backups
            </button>
            <button onClick={() => toggle('settings')} aria-pressed={screen() === 'settings'} data-testid="open-settings">
              Settings
            </button>
            <ThemeSwitch client={props.client} />
          </header>
          <ServiceBanner client={props.client} reload={accountChanges} />
          <div class="main">
            <Sidebar state={state} />
            <Splitter
              label="Sidebar width"
              orientation="vertical"
              value={layout().sidebarWidth}
              min={SIDEBAR_MIN}
              max={SIDEBAR_MAX}
              step={16}
              fromPointer={(x) => x}
              onChange={(w) => setLayout({ sidebarWidth: w })}
              testId="sidebar-splitter"
            />
            <Switch fallback={<Workspace state={state} />}>
              <Match when={screen() === 'runner'}>
                <RunnerScreen state={state} onClose={() => setScreen(null)} />
              </Match>
              <Match when={screen() === 'flows'}>
                <FlowsScreen state={state} onClose={() => setScreen(null)} />
              </Match>
              <Match when={screen() === 'mocks'}>
                <MockScreen state={state} onClose={() => setScreen(null)} />
              </Match>
              <Match when={screen() === 'perf'}>
                <PerfScreen state={state} onClose={() => setScreen(null)} />
              </Match>
              <Match when={screen() === 'api-check'}>
                <ApiCheck state={state} onClose={() => setScreen(null)} />
              </Match>
              <Match when={screen() === 'cookies'}>
                <CookiesScreen state={state} onClose={() => setScreen(null)} />
              </Match>
              <Match when={screen() === 'certificates'}>
                <CertificatesScreen state={state} onClose={() => setScreen(null)} />
              </Match>
              <Match when={screen() === 'git'}>
                <GitScreen state={state} onClose={() => setScreen(null)} />
              </Match>
              <Match when={screen() === 'settings'}>
                <SettingsScreen state={state} onClose={() => setScreen(null)} />
              </Match>
              <Match when={screen() === 'account'}>
                <AccountScreen
                  state={state}
                  onClose={() => setScreen(null)}
                  onChanged={() => {
                    setAccountChanges(accountChanges() + 1);
                    void state.loadAll();
                  }}
                />
              </Match>
              <Match when={screen() === 'backups'}>
                <BackupsScreen state={state} onClose={() => setScreen(null)} onRestored={() => void state.loadAll()} />
              </Match>
            </Switch>
          </div>
          <Show when={importing()}>
            <ImportDialog state={state} onClose={() => setImporting(false)} />
          </Show>
          <Show when={state.question()} keyed>
            {(q) => <QuestionDialog question={q} />}
          </Show>
          <Show when={state.savingAs()} keyed>
            {(r) => <SaveAsDialog state={state} request={r} />}
          </Show>
          <CrashReports client={props.client} />
          <Show when={state.notice()}>
            <div class="notice" role="alert" data-testid="notice">
              <span>{state.notice()}</span>
              <button onClick={() => state.setNotice(null)}>Dismiss</button>
            </div>
          </Show>
        </div>
      </Match>
    </Switch>
  );
}

function ThemeSwitch(props: { client: Client }) {
  const [theme, setTheme] = createSignal<Theme>(currentTheme());
  return (
    <label class="theme-switch">
      Theme
      <select
        data-testid="theme"
        value={theme()}
        onChange={(e) => {
          const t = e.currentTarget.value as Theme;
          setTheme(t);
          applyTheme(t);
          if (props.client.insideShell) void props.client.call('settings_set', { appearance: t }).catch(() => undefined);
        }}
      >
        <option value="system">System</option>
        <option value="light">Light</option>
        <option value="dark">Dark</option>
      </select>
    </label>
  );
}
