// The settings screen: every section of the user's settings, each change sent as its own patch
// (so one bad value is refused alone and the rest stays as saved), shortcuts checked as they are
// typed with the rule the core applies, the web view's rendering fallback and the data folder.

import { createSignal, For, onCleanup, onMount, Show } from 'solid-js';
import { describe } from '../api/errors';
import { SHORTCUTS } from '../shortcuts';
import type { AppState } from '../state';
import { SecretsSection } from './settings_secrets';
import { AboutView, SystemProxyView } from './about';
import { DevicesSection } from './settings_devices';
import { AgentSection } from './settings_agent';
import { ReportingSection } from './settings_reporting';
import { SecretManagersSection } from './settings_secret_managers';

export interface Layout {
  response_placement: 'right' | 'bottom';
  sidebar_width: number;
  split_ratio: number;
}

export interface RequestDefaults {
  timeout?: number;
  follow_redirects?: boolean;
  tls_verify?: boolean;
  proxy?: string;
  [member: string]: unknown;
}

export interface Settings {
  appearance: 'system' | 'light' | 'dark' | 'hc';
  density: 'compact' | 'comfortable';
  layout: Layout;
  shortcuts: Record<string, string>;
  requests: RequestDefaults;
  history: { entries: number; days: number };
}

interface WebviewState {
  supported: boolean;
  enabled: boolean;
}

const MODIFIERS = new Set(['Shift', 'Ctrl', 'Mod', 'Alt']);

// A key with modifiers, each at most once, and at least one modifier beside Shift unless the key
// is a function key: "Mod+Shift+Enter", "F5", "Shift+F12".
export function validShortcut(combination: string): boolean {
  const pieces = combination.split('+');
  const key = pieces.pop() ?? '';
  if (key === '' || MODIFIERS.has(key)) return false;
  if (pieces.some((p) => !MODIFIERS.has(p)) || new Set(pieces).size !== pieces.length) return false;
  const functionKey = /^F([1-9]|1[0-2])$/.test(key);
  return pieces.some((p) => p !== 'Shift') || functionKey;
}

export function SettingsScreen(props: { state: AppState; onClose: () => void }) {
  const client = props.state.client;
  const [settings, setSettings] = createSignal<Settings | null>(null);
  const [webview, setWebview] = createSignal<WebviewState | null>(null);
  const [folder, setFolder] = createSignal<string>('');
  const [error, setError] = createSignal<string | null>(null);
  const [saved, setSaved] = createSignal(false);

  onMount(async () => {
    try {
      setSettings(await client.call<Settings>('settings_get'));
      setWebview(await client.call<WebviewState>('webview_get'));
      setFolder(await client.call<string>('data_location'));
    } catch (e) {
      setError(describe(e));
    }
  });

  // Sends one section; the answer is the whole record as now stored.
  const change = async (patch: Partial<Record<keyof Settings, unknown>>) => {
    setSaved(false);
    try {
      setSettings(await client.call<Settings>('settings_set', patch));
      setError(null);
      setSaved(true);
    } catch (e) {
      setError(describe(e));
    }
  };

  return (
    <section class="settings-screen" data-testid="settings" style={{ padding: '12px', overflow: 'auto', flex: '1' }}>
      <header style={{ display: 'flex', gap: '8px', 'align-items': 'center' }}>
        <h2 style={{ margin: 0, 'font-size': '15px' }}>Settings</h2>
        <span style={{ flex: '1' }} />
        <Show when={saved()}>
          <span data-testid="settings-saved">Saved</span>
        </Show>
        <button onClick={() => props.onClose()} data-testid="settings-close">
          Close
        </button>
      </header>
      <Show when={error()}>
        <p class="field-error" role="alert" data-testid="settings-error">
          {error()}
        </p>
      </Show>
      <Show when={settings()} keyed>
        {(s) => (
          <div style={{ display: 'grid', gap: '12px', 'max-width': '560px' }}>
            <fieldset data-testid="settings-appearance">
              <legend>Appearance</legend>
              <label>
                Theme{' '}
                <select value={s.appearance} onChange={(e) => void change({ appearance: e.currentTarget.value })} data-testid="setting-appearance">
                  <option value="system">System</option>
                  <option value="light">Light</option>
                  <option value="dark">Dark</option>
                  <option value="hc">High contrast</option>
                </select>
              </label>{' '}
              <label>
                Density{' '}
                <select value={s.density} onChange={(e) => void change({ density: e.currentTarget.value })} data-testid="setting-density">
                  <option value="compact">Compact</option>
                  <option value="comfortable">Comfortable</option>
                </select>
              </label>
            </fieldset>

            <fieldset data-testid="settings-layout">
              <legend>Layout</legend>
              <label>
                Response{' '}
                <select
                  value={s.layout.response_placement}
                  onChange={(e) => void change({ layout: { response_placement: e.currentTarget.value } })}
                  data-testid="setting-placement"
                >
                  <option value="right">Beside the request</option>
                  <option value="bottom">Below the request</option>
                </select>
              </label>{' '}
              <label>
                Sidebar width{' '}
                <input
                  type="number"
                  min="200"
                  max="400"
                  value={s.layout.sidebar_width}
                  onChange={(e) => void change({ layout: { sidebar_width: Number(e.currentTarget.value) } })}
                  data-testid="setting-sidebar-width"
                />
              </label>{' '}
              <label>
                Split{' '}
                <input
                  type="number"
                  step="0.05"
                  min="0.05"
                  max="0.95"
                  value={s.layout.split_ratio}
                  onChange={(e) => void change({ layout: { split_ratio: Number(e.currentTarget.value) } })}
                  data-testid="setting-split"
                />
              </label>
            </fieldset>

            <ShortcutsSection shortcuts={s.shortcuts} onSave={(shortcuts) => void change({ shortcuts })} />

            <RequestsSection requests={s.requests} onSave={(requests) => void change({ requests })} />

            <fieldset data-testid="settings-system-proxy">
              <legend>System proxy</legend>
              <SystemProxyView client={client} />
            </fieldset>

            <fieldset data-testid="settings-history">
              <legend>History</legend>
              <HistoryFields history={s.history} onSave={(history) => void change({ history })} />
            </fieldset>

            <fieldset data-testid="settings-webview">
              <legend>Web view</legend>
              <Show when={webview()} keyed>
                {(w) => (
                  <label title={w.supported ? '' : 'This platform renders without the fallback; the choice is kept for others.'}>
                    <input
                      type="checkbox"
                      checked={w.enabled}
                      onChange={async (e) => {
                        try {
                          setWebview(await client.call<WebviewState>('webview_set', { enabled: e.currentTarget.checked }));
                        } catch (err) {
                          setError(describe(err));
                        }
                      }}
                      data-testid="setting-webview"
                    />{' '}
                    Software rendering fallback{w.supported ? '' : ' (not used on this platform)'}
                  </label>
                )}
              </Show>
            </fieldset>

            <UpdatesSection state={props.state} onError={setError} />
            <ReportingSection state={props.state} onError={setError} />

            <AgentSection state={props.state} />

            <fieldset data-testid="settings-about">
              <legend>About</legend>
              <AboutView client={client} />
            </fieldset>

            <SecretsSection client={client} />

            <DevicesSection client={client} />

            <SecretManagersSection state={props.state} />

            <fieldset data-testid="settings-data">
              <legend>Data folder</legend>
              <code data-testid="setting-data-folder">{folder()}</code>{' '}
              <button onClick={() => void client.call('data_reveal').catch((e) => setError(describe(e)))} data-testid="setting-data-reveal">
                Show
              </button>{' '}
              <button onClick={() => void client.call('downloads_open').catch((e) => setError(describe(e)))}>Download page</button>
            </fieldset>
          </div>
        )}
      </Show>
    </section>
  );
}

function ShortcutsSection(props: { shortcuts: Record<string, string>; onSave: (s: Record<string, string>) => void }) {
  const [draft, setDraft] = createSignal<Record<string, string>>({ ...props.shortcuts });
  const invalid = () => Object.entries(draft()).filter(([, keys]) => keys !== '' && !validShortcut(keys));
  return (
    <fieldset data-testid="settings-shortcuts">
      <legend>Shortcuts</legend>
      <For each={SHORTCUTS}>
        {(shortcut) => {
          const value = () => draft()[shortcut.id] ?? '';
          const bad = () => value() !== '' && !validShortcut(value());
          return (
            <label style={{ display: 'block' }}>
              {shortcut.label}{' '}
              <input
                placeholder={shortcut.keys}
                value={value()}
                aria-invalid={bad()}
                onInput={(e) => setDraft({ ...draft(), [shortcut.id]: e.currentTarget.value.trim() })}
                data-testid={`shortcut-${shortcut.id}`}
              />
              <Show when={bad()}>
                <span class="field-error" data-testid={`shortcut-${shortcut.id}-error`}>
                  {' '}A shortcut is a key with optional modifiers, such as Mod+Shift+Enter.
                </span>
              </Show>
            </label>
          );
        }}
      </For>
      <button
        disabled={invalid().length > 0}
        onClick={() => props.onSave(Object.fromEntries(Object.entries(draft()).filter(([, keys]) => keys !== '')))}
        data-testid="shortcuts-save"
      >
        Save shortcuts
      </button>
    </fieldset>
  );
}

function RequestsSection(props: { requests: RequestDefaults; onSave: (r: RequestDefaults) => void }) {
  const [timeout, setTimeout] = createSignal(props.requests.timeout?.toString() ?? '');
  const [proxy, setProxy] = createSignal(props.requests.proxy ?? '');
  const [redirects, setRedirects] = createSignal(props.requests.follow_redirects ?? true);
  const [verify, setVerify] = createSignal(props.requests.tls_verify ?? true);
  const save = () => {
    // Members this screen does not show are sent back as they are: the defaults are replaced whole.
    const next: RequestDefaults = { ...props.requests };
    delete next.timeout;
    delete next.proxy;
    if (timeout().trim() !== '') next.timeout = Number(timeout());
    if (proxy().trim() !== '') next.proxy = proxy().trim();
    next.follow_redirects = redirects();
    next.tls_verify = verify();
    props.onSave(next);
  };
  return (
    <fieldset data-testid="settings-requests">
      <legend>Request defaults</legend>
      <label>
        Timeout (seconds){' '}
        <input type="number" min="1" value={timeout()} onInput={(e) => setTimeout(e.currentTarget.value)} data-testid="setting-timeout" />
      </label>{' '}
      <label>
        Proxy{' '}
        <input placeholder="system, none or http://proxy:8080" value={proxy()} onInput={(e) => setProxy(e.currentTarget.value)} data-testid="setting-proxy" />
      </label>
      <label style={{ display: 'block' }}>
        <input type="checkbox" checked={redirects()} onChange={(e) => setRedirects(e.currentTarget.checked)} /> Follow redirects
      </label>
      <label style={{ display: 'block' }}>
        <input type="checkbox" checked={verify()} onChange={(e) => setVerify(e.currentTarget.checked)} /> Verify TLS certificates
      </label>
      <button onClick={save} data-testid="requests-save">
        Save request defaults
      </button>
    </fieldset>
  );
}

function HistoryFields(props: { history: { entries: number; days: number }; onSave: (h: { entries: number; days: number }) => void }) {
  const [entries, setEntries] = createSignal(props.history.entries);
  const [days, setDays] = createSignal(props.history.days);
  return (
    <>
      <label>
        Keep{' '}
        <input type="number" min="1" max="100000" value={entries()} onInput={(e) => setEntries(Number(e.currentTarget.value))} data-testid="setting-history-entries" />{' '}
        sends
      </label>{' '}
      <label>
        for{' '}
        <input type="number" min="1" max="3650" value={days()} onInput={(e) => setDays(Number(e.currentTarget.value))} data-testid="setting-history-days" />{' '}
        days
      </label>{' '}
      <button onClick={() => props.onSave({ entries: entries(), days: days() })} data-testid="history-save">
        Save
      </button>
    </>
  );
}

interface UpdateSettings {
  channel: 'stable' | 'beta';
  configured: boolean;
  automatic_checks: boolean;
  checks_managed: boolean;
}

interface UpdateOffer {
  version: string;
  notes: string;
  published: string;
}

interface Policy {
  update_channel: string | null;
}

// The channel and the automatic checks (marked when the organisation decides them), a check for
// a newer version, and its installation with the download's progress.
function UpdatesSection(props: { state: AppState; onError: (message: string | null) => void }) {
  const client = props.state.client;
  const [updates, setUpdates] = createSignal<UpdateSettings | null>(null);
  const [channelManaged, setChannelManaged] = createSignal(false);
  const [offer, setOffer] = createSignal<UpdateOffer | null | undefined>(undefined);
  const [progress, setProgress] = createSignal<{ downloaded: number; total: number | null } | null>(null);
  const run = async (work: () => Promise<unknown>) => {
    try {
      await work();
      props.onError(null);
    } catch (e) {
      props.onError(describe(e));
    }
  };
  onMount(() =>
    run(async () => {
      setUpdates(await client.call<UpdateSettings>('update_get'));
      const policy = await client.call<Policy>('policy_get').catch(() => null);
      setChannelManaged(policy?.update_channel != null);
    }),
  );
  const stop = client.listen('update', (events) => {
    const last = events[events.length - 1] as { downloaded: number; total?: number | null };
    setProgress({ downloaded: last.downloaded, total: last.total ?? null });
  });
  onCleanup(stop);
  return (
    <fieldset data-testid="settings-updates">
      <legend>Updates</legend>
      <Show when={updates()} keyed>
        {(u) => (
          <>
            <label>
              Channel{' '}
              <select
                value={u.channel}
                disabled={channelManaged()}
                onChange={(e) => void run(async () => setUpdates(await client.call<UpdateSettings>('update_set', { channel: e.currentTarget.value })))}
                data-testid="setting-channel"
              >
                <option value="stable">Stable</option>
                <option value="beta">Beta</option>
              </select>
              <Show when={channelManaged()}>
                <span class="managed" data-testid="channel-managed"> (set by your organisation)</span>
              </Show>
            </label>{' '}
            <label>
              <input
                type="checkbox"
                checked={u.automatic_checks}
                disabled={u.checks_managed}
                onChange={(e) =>
                  void run(async () => setUpdates(await client.call<UpdateSettings>('update_checks_set', { automatic: e.currentTarget.checked })))
                }
                data-testid="setting-automatic-checks"
              />{' '}
              Check automatically
              <Show when={u.checks_managed}>
                <span class="managed" data-testid="checks-managed"> (managed by your organisation)</span>
              </Show>
            </label>
            <div>
              <Show when={u.configured} fallback={<span data-testid="updates-unconfigured">This build has no update server.</span>}>
                <button onClick={() => void run(async () => setOffer(await client.call<UpdateOffer | null>('update_check')))} data-testid="update-check">
                  Check for updates
                </button>
              </Show>
            </div>
            <Show when={offer() === null}>
              <p data-testid="update-none">Quenlade is up to date.</p>
            </Show>
            <Show when={offer()} keyed>
              {(o) => (
                <div role="dialog" aria-label="Update" data-testid="update-offer">
                  <p>
                    Quenlade {o.version} is available{o.published ? ` (published ${o.published})` : ''}.
                  </p>
                  <pre style={{ 'white-space': 'pre-wrap' }}>{o.notes}</pre>
                  <button onClick={() => void run(async () => void (await client.call('update_install', { version: o.version })))} data-testid="update-install">
                    Install
                  </button>
                  <Show when={progress()} keyed>
                    {(p) => (
                      <progress data-testid="update-progress" max={p.total ?? undefined} value={p.downloaded}>
                        {p.downloaded}
                      </progress>
                    )}
                  </Show>
                </div>
              )}
            </Show>
          </>
        )}
      </Show>
    </fieldset>
  );
}
