// The settings screen: every section of the user's settings, each change sent as its own patch
// (so one bad value is refused alone and the rest stays as saved), shortcuts checked as they are
// typed with the rule the core applies, the web view's rendering fallback and the data folder. A
// refusal is shown in the section it came from, where the user is looking.

import Check from 'lucide-solid/icons/check';
import FolderOpen from 'lucide-solid/icons/folder-open';
import { createSignal, onCleanup, onMount, Show } from 'solid-js';
import { Badge, Button, FormActions, FormGrid, InlineError, Note, NumberField, Page, PageSection, Select, Switch, Table, TextField } from '../../kit';
import { absoluteTime, errorSentence, relativeTime } from '../../model/format';
import { SHORTCUTS } from '../../shortcuts';
import type { AppState } from '../../state';
import { AboutView, SystemProxyView } from './about';
import { AgentSection } from './agent';
import { DevicesSection } from './devices';
import { ReportingSection } from './reporting';
import { SecretManagersSection } from './secret_managers';
import { SecretsSection } from './secrets';
import './settings.css';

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

// The part of the screen a change or a refusal belongs to.
type Part = 'appearance' | 'layout' | 'shortcuts' | 'requests' | 'history' | 'webview' | 'data' | 'load';

export function SettingsScreen(props: { state: AppState; onClose: () => void }) {
  const client = props.state.client;
  const [settings, setSettings] = createSignal<Settings | null>(null);
  const [webview, setWebview] = createSignal<WebviewState | null>(null);
  const [folder, setFolder] = createSignal<string>('');
  const [error, setError] = createSignal<{ part: Part; text: string } | null>(null);
  const [saved, setSaved] = createSignal(false);

  onMount(async () => {
    try {
      setSettings(await client.call<Settings>('settings_get'));
      setWebview(await client.call<WebviewState>('webview_get'));
      setFolder(await client.call<string>('data_location'));
    } catch (e) {
      setError({ part: 'load', text: errorSentence(e, 'read the settings') });
    }
  });

  const fail = (part: Part, e: unknown) => setError({ part, text: errorSentence(e) });
  // Sends one section; the answer is the whole record as now stored.
  const change = async (part: Part, patch: Partial<Record<keyof Settings, unknown>>) => {
    setSaved(false);
    try {
      setSettings(await client.call<Settings>('settings_set', patch));
      setError(null);
      setSaved(true);
    } catch (e) {
      fail(part, e);
    }
  };
  const problem = (part: Part) => (
    <Show when={error()?.part === part}>
      <InlineError testId="settings-error">{error()!.text}</InlineError>
    </Show>
  );

  return (
    <Page
      title="Settings"
      subtitle="Choices and switches take effect as you make them; a section with its own Save button keeps its fields until you press it."
      onClose={props.onClose}
      closeTestId="settings-close"
      testId="settings"
      actions={
        <Show when={saved()}>
          <Badge kind="state" tone="good" testId="settings-saved">
            <Check size={12} aria-hidden="true" /> Saved
          </Badge>
        </Show>
      }
    >
      {problem('load')}
      <Show when={settings()}>
        {(s) => (
          <div class="settings">
            <PageSection title="Appearance" testId="settings-appearance">
              <FormGrid min="200px" class="settings-grid">
                <Select
                  label="Theme"
                  value={s().appearance}
                  options={[
                    { value: 'system', label: 'Same as the system' },
                    { value: 'light', label: 'Light' },
                    { value: 'dark', label: 'Dark' },
                    { value: 'hc', label: 'High contrast' },
                  ]}
                  onChange={(appearance) => void change('appearance', { appearance })}
                  testId="setting-appearance"
                />
                <Select
                  label="Density"
                  value={s().density}
                  options={[
                    { value: 'compact', label: 'Compact' },
                    { value: 'comfortable', label: 'Comfortable' },
                  ]}
                  onChange={(density) => void change('appearance', { density })}
                  testId="setting-density"
                />
              </FormGrid>
              {problem('appearance')}
            </PageSection>

            <PageSection title="Layout" testId="settings-layout">
              <FormGrid min="200px" class="settings-grid">
                <Select
                  label="Response"
                  value={s().layout.response_placement}
                  options={[
                    { value: 'right', label: 'Beside the request' },
                    { value: 'bottom', label: 'Below the request' },
                  ]}
                  onChange={(response_placement) => void change('layout', { layout: { response_placement } })}
                  testId="setting-placement"
                />
                <NumberField
                  label="Sidebar width"
                  integer
                  unit="px"
                  value={s().layout.sidebar_width}
                  description="200 to 400; saved on Enter."
                  onCommit={(v) => v !== null && void change('layout', { layout: { sidebar_width: v } })}
                  testId="setting-sidebar-width"
                />
                <NumberField
                  label="Request's share of the split"
                  integer
                  min={5}
                  max={95}
                  unit="%"
                  value={Math.round(s().layout.split_ratio * 100)}
                  description="5 to 95 %; saved on Enter."
                  onCommit={(v) => v !== null && void change('layout', { layout: { split_ratio: v / 100 } })}
                  testId="setting-split"
                />
              </FormGrid>
              {problem('layout')}
            </PageSection>

            <ShortcutsSection shortcuts={s().shortcuts} onSave={(shortcuts) => void change('shortcuts', { shortcuts })}>
              {problem('shortcuts')}
            </ShortcutsSection>

            <RequestsSection requests={s().requests} onSave={(requests) => void change('requests', { requests })}>
              {problem('requests')}
            </RequestsSection>

            <PageSection title="System proxy" testId="settings-system-proxy">
              <SystemProxyView client={client} />
            </PageSection>

            <PageSection title="History" description="How much of what you send is kept; the oldest goes first." testId="settings-history">
              <HistoryFields history={s().history} onSave={(history) => void change('history', { history })} />
              {problem('history')}
            </PageSection>

            <PageSection title="Web view" testId="settings-webview">
              <Show when={webview()}>
                {(w) => (
                  <Switch
                    label="Software rendering fallback"
                    description={
                      w().supported
                        ? 'Draws the window without the graphics card; try it when the window stays blank or flickers.'
                        : 'Not used on this platform; the choice is kept for the others.'
                    }
                    checked={w().enabled}
                    onChange={async (enabled) => {
                      try {
                        setWebview(await client.call<WebviewState>('webview_set', { enabled }));
                        setError(null);
                      } catch (err) {
                        fail('webview', err);
                      }
                    }}
                    testId="setting-webview"
                  />
                )}
              </Show>
              {problem('webview')}
            </PageSection>

            <UpdatesSection state={props.state} />
            <ReportingSection state={props.state} />
            <AgentSection state={props.state} />

            <PageSection title="About" testId="settings-about">
              <AboutView client={client} />
            </PageSection>

            <SecretsSection client={client} />
            <DevicesSection client={client} />
            <SecretManagersSection state={props.state} />

            <PageSection title="Data folder" description="Where this computer keeps the workspace, its history and its backups." testId="settings-data">
              <code class="settings-path" data-testid="setting-data-folder" title={folder()}>
                {folder()}
              </code>
              <FormActions>
                <Button icon={FolderOpen} onClick={() => void client.call('data_reveal').catch((e) => fail('data', e))} testId="setting-data-reveal">
                  Show in the file manager
                </Button>
                <Button variant="quiet" onClick={() => void client.call('downloads_open').catch((e) => fail('data', e))}>
                  Open the download page
                </Button>
              </FormActions>
              {problem('data')}
            </PageSection>
          </div>
        )}
      </Show>
    </Page>
  );
}

function ShortcutsSection(props: { shortcuts: Record<string, string>; onSave: (s: Record<string, string>) => void; children?: unknown }) {
  const [draft, setDraft] = createSignal<Record<string, string>>({ ...props.shortcuts });
  const invalid = () => Object.entries(draft()).filter(([, keys]) => keys !== '' && !validShortcut(keys));
  return (
    <PageSection title="Shortcuts" description="Leave a field empty to keep the shortcut shown in it. Mod is Ctrl, or Cmd on a Mac." testId="settings-shortcuts">
      <Table
        label="Shortcuts"
        rows={[...SHORTCUTS]}
        rowKey={(s) => s.id}
        columns={[
          { key: 'label', header: 'Action', text: (s) => s.label },
          {
            key: 'keys',
            header: 'Keys',
            width: '48%',
            cell: (shortcut) => {
              const value = () => draft()[shortcut.id] ?? '';
              const bad = () => value() !== '' && !validShortcut(value());
              return (
                <TextField
                  label={`Keys for ${shortcut.label.toLowerCase()}`}
                  labelHidden
                  size="sm"
                  mono
                  placeholder={shortcut.keys}
                  value={value()}
                  error={bad() ? 'A shortcut is a key with modifiers, such as Mod+Shift+Enter.' : null}
                  onInput={(v) => setDraft({ ...draft(), [shortcut.id]: v.trim() })}
                  testId={`shortcut-${shortcut.id}`}
                />
              );
            },
          },
        ]}
      />
      <FormActions>
        <Button
          variant="primary"
          disabled={invalid().length > 0}
          onClick={() => props.onSave(Object.fromEntries(Object.entries(draft()).filter(([, keys]) => keys !== '')))}
          testId="shortcuts-save"
        >
          Save shortcuts
        </Button>
      </FormActions>
      {props.children as never}
    </PageSection>
  );
}

function RequestsSection(props: { requests: RequestDefaults; onSave: (r: RequestDefaults) => void; children?: unknown }) {
  const [timeout, setTimeout] = createSignal<number | null>(props.requests.timeout ?? null);
  const [timeoutOk, setTimeoutOk] = createSignal(true);
  const [proxy, setProxy] = createSignal(props.requests.proxy ?? '');
  const [redirects, setRedirects] = createSignal(props.requests.follow_redirects ?? true);
  const [verify, setVerify] = createSignal(props.requests.tls_verify ?? true);
  const save = () => {
    // Members this screen does not show are sent back as they are: the defaults are replaced whole.
    const next: RequestDefaults = { ...props.requests };
    delete next.timeout;
    delete next.proxy;
    const t = timeout();
    if (t !== null) next.timeout = t;
    if (proxy().trim() !== '') next.proxy = proxy().trim();
    next.follow_redirects = redirects();
    next.tls_verify = verify();
    props.onSave(next);
  };
  return (
    <PageSection title="Request defaults" description="What a request uses where it sets nothing of its own." testId="settings-requests">
      <FormGrid min="220px" class="settings-grid">
        <NumberField
          label="Timeout"
          integer
          min={1}
          unit="s"
          placeholder="None"
          value={timeout()}
          onChange={setTimeout}
          onValidity={setTimeoutOk}
          testId="setting-timeout"
        />
        <TextField label="Proxy" mono placeholder="system, none or http://proxy:8080" value={proxy()} onInput={setProxy} testId="setting-proxy" />
      </FormGrid>
      <div class="settings-switches">
        <Switch label="Follow redirects" checked={redirects()} onChange={setRedirects} testId="setting-follow-redirects" />
        <Switch label="Verify TLS certificates" description="Turn off only for a server you trust that has a certificate of its own making." checked={verify()} onChange={setVerify} testId="setting-tls-verify" />
      </div>
      <FormActions>
        <Button variant="primary" disabled={!timeoutOk()} onClick={save} testId="requests-save">
          Save request defaults
        </Button>
      </FormActions>
      {props.children as never}
    </PageSection>
  );
}

function HistoryFields(props: { history: { entries: number; days: number }; onSave: (h: { entries: number; days: number }) => void }) {
  const [entries, setEntries] = createSignal<number | null>(props.history.entries);
  const [days, setDays] = createSignal<number | null>(props.history.days);
  const ready = () => entries() !== null && days() !== null;
  return (
    <>
      <FormGrid min="200px" class="settings-grid">
        <NumberField label="Sends to keep" integer required min={1} max={100000} value={entries()} onChange={setEntries} onValidity={(ok) => !ok && setEntries(null)} testId="setting-history-entries" />
        <NumberField label="Days to keep them" integer required min={1} max={3650} unit="days" value={days()} onChange={setDays} onValidity={(ok) => !ok && setDays(null)} testId="setting-history-days" />
      </FormGrid>
      <FormActions>
        <Button variant="primary" disabled={!ready()} onClick={() => props.onSave({ entries: entries()!, days: days()! })} testId="history-save">
          Save history limits
        </Button>
      </FormActions>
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
function UpdatesSection(props: { state: AppState }) {
  const client = props.state.client;
  const [updates, setUpdates] = createSignal<UpdateSettings | null>(null);
  const [channelManaged, setChannelManaged] = createSignal(false);
  const [offer, setOffer] = createSignal<UpdateOffer | null | undefined>(undefined);
  const [progress, setProgress] = createSignal<{ downloaded: number; total: number | null } | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
      setError(null);
    } catch (e) {
      setError(errorSentence(e));
    } finally {
      setBusy(false);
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
    <PageSection title="Updates" testId="settings-updates">
      <Show when={updates()}>
        {(u) => (
          <>
            <FormGrid min="220px" class="settings-grid">
              <Select
                label="Channel"
                value={u().channel}
                disabled={channelManaged()}
                description={channelManaged() ? 'Set by your organisation.' : 'Beta gets new versions first.'}
                options={[
                  { value: 'stable', label: 'Stable' },
                  { value: 'beta', label: 'Beta' },
                ]}
                onChange={(channel) => void run(async () => setUpdates(await client.call<UpdateSettings>('update_set', { channel })))}
                testId="setting-channel"
              />
            </FormGrid>
            <Show when={channelManaged()}>
              <span class="k-visually-hidden" data-testid="channel-managed">
                The channel is set by your organisation.
              </span>
            </Show>
            <Switch
              label="Check for updates automatically"
              description={u().checks_managed ? 'Managed by your organisation.' : undefined}
              checked={u().automatic_checks}
              disabled={u().checks_managed}
              onChange={(automatic) => void run(async () => setUpdates(await client.call<UpdateSettings>('update_checks_set', { automatic })))}
              testId="setting-automatic-checks"
            />
            <Show when={u().checks_managed}>
              <span class="k-visually-hidden" data-testid="checks-managed">
                Automatic checks are managed by your organisation.
              </span>
            </Show>
            <Show when={u().configured} fallback={<Note testId="updates-unconfigured">This build has no update server.</Note>}>
              <FormActions>
                <Button busy={busy()} onClick={() => void run(async () => setOffer(await client.call<UpdateOffer | null>('update_check')))} testId="update-check">
                  Check for updates
                </Button>
              </FormActions>
            </Show>
            <Show when={offer() === null}>
              <Note tone="good" testId="update-none">
                Quenlade is up to date.
              </Note>
            </Show>
            <Show when={offer()}>
              {(o) => (
                <div class="settings-offer" role="region" aria-label="Update" data-testid="update-offer">
                  <p class="settings-offer-title">
                    Quenlade {o().version} is available
                    <Show when={o().published}>
                      {' '}
                      <span class="settings-offer-when" title={absoluteTime(o().published)}>
                        (published {relativeTime(o().published)})
                      </span>
                    </Show>
                    .
                  </p>
                  <Show when={o().notes}>
                    <p class="settings-offer-notes">{o().notes}</p>
                  </Show>
                  <FormActions>
                    <Button variant="primary" onClick={() => void run(async () => void (await client.call('update_install', { version: o().version })))} testId="update-install">
                      Install
                    </Button>
                  </FormActions>
                  <Show when={progress()}>
                    {(p) => (
                      <progress class="k-progress" aria-label="Download" data-testid="update-progress" max={p().total ?? undefined} value={p().downloaded}>
                        {p().downloaded}
                      </progress>
                    )}
                  </Show>
                </div>
              )}
            </Show>
          </>
        )}
      </Show>
      <Show when={error()}>
        <InlineError testId="settings-error">{error()}</InlineError>
      </Show>
    </PageSection>
  );
}


