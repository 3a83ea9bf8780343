// The account and the server workspaces: signing in through the browser, the signed-in account
// with its devices, the workspace switcher in the top bar, and the sync badge beside it.

import LogIn from 'lucide-solid/icons/log-in';
import LogOut from 'lucide-solid/icons/log-out';
import Pencil from 'lucide-solid/icons/pencil';
import Trash from 'lucide-solid/icons/trash';
import ChevronDown from 'lucide-solid/icons/chevron-down';
import Share2 from 'lucide-solid/icons/share-2';
import { createEffect, createSignal, For, onMount, Show } from 'solid-js';
import { Badge, Button, Facts, FormActions, IconButton, InlineError, Note, Page, PageSection, Select, Table, TextField, createDismiss, type BadgeTone } from '../../kit';
import { absoluteTime, errorSentence, relativeTime } from '../../model/format';
import type { AppState } from '../../state';
import { ShareDialog } from './sharing';
import { SupportAndLegal } from './support';
import { SyncConflicts } from './sync_conflicts';
import { WorkspaceMove } from './workspace_move';
import type { Listed, Organisation, WorkspaceList } from '../../model/workspaces';
import './account.css';

export interface AccountView {
  cloudUrl: string;
  server: string;
  status: { kind: 'signed_in'; email: string; displayName: string; deviceId: string } | { kind: 'signed_out' } | { kind: 'revoked' };
}

interface Device {
  id: string;
  name: string;
  platform: string;
  current: boolean;
  createdAt: string;
  lastSeenAt: string;
}

interface DocumentKey {
  kind: 'collection' | 'environment';
  id: string;
}

export interface SyncStatus {
  workspace: string | null;
  state: 'syncing' | 'idle' | 'offline' | 'stopped' | 'update_required';
  pending: DocumentKey[];
  conflicts: number;
  refused: { kind: 'collection' | 'environment'; id: string; name: string | null; reason: string }[];
  read_only: boolean;
  error: string | null;
}

// The sign-in form, or the signed-in account with its devices.
export function AccountScreen(props: { state: AppState; onClose: () => void; onChanged: () => void }) {
  const client = props.state.client;
  const [account, setAccount] = createSignal<AccountView | null>(null);
  const [address, setAddress] = createSignal('');
  const [waiting, setWaiting] = createSignal<{ url: string; opened: boolean } | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [devices, setDevices] = createSignal<Device[]>([]);
  const [renaming, setRenaming] = createSignal<{ id: string; name: string } | null>(null);

  const loadDevices = async () => {
    try {
      setDevices(await client.call<Device[]>('account_devices'));
    } catch (e) {
      setError(errorSentence(e));
    }
  };
  const load = async () => {
    try {
      const view = await client.call<AccountView>('account_get');
      setAccount(view);
      if (address() === '') setAddress(view.server);
      if (view.status.kind === 'signed_in') await loadDevices();
    } catch (e) {
      setError(errorSentence(e));
    }
  };
  onMount(() => void load());

  const start = async () => {
    setError(null);
    try {
      const started = await client.call<{ url: string; opened: boolean }>('account_sign_in', { server: address().trim() });
      setWaiting(started);
    } catch (e) {
      setError(errorSentence(e));
      return;
    }
    try {
      setAccount(await client.call<AccountView>('account_sign_in_finish'));
      setWaiting(null);
      props.onChanged();
      await loadDevices();
    } catch (e) {
      setWaiting(null);
      setError(errorSentence(e));
    }
  };
  const act = async (command: string, doing: string, args: Record<string, unknown> = {}) => {
    setError(null);
    try {
      await client.call(command, args);
    } catch (e) {
      setError(errorSentence(e, doing));
    }
  };

  const signedIn = () => {
    const status = account()?.status;
    return status?.kind === 'signed_in' ? status : null;
  };

  return (
    <Page title="Account" subtitle="Sign in to a Quenlade server to sync workspaces and share them with your organisation." onClose={props.onClose} closeTestId="account-close" testId="account">
      <Show when={error()}>
        <InlineError testId="account-error">{error()}</InlineError>
      </Show>
      <Show
        when={signedIn()}
        fallback={
          <PageSection title="Sign in" description="Signing in happens in your browser; this window waits until it is done.">
            <Show when={account()?.status.kind === 'revoked'}>
              <Note tone="warn" testId="account-revoked">
                This device was signed out of your account. Sign in again to keep using it here.
              </Note>
            </Show>
            <form
              class="account-form"
              onSubmit={(e) => {
                e.preventDefault();
                void start();
              }}
            >
              <TextField
                label="Server address"
                type="url"
                mono
                value={address()}
                onInput={setAddress}
                placeholder={account()?.cloudUrl ?? 'https://'}
                disabled={waiting() !== null}
                class="account-grow"
                testId="sign-in-address"
              />
              <Show when={!waiting()}>
                <Button type="submit" variant="primary" icon={LogIn} disabled={address().trim() === ''} testId="sign-in-start">
                  Sign in
                </Button>
              </Show>
            </form>
            <Show when={waiting()}>
              {(w) => (
                <div class="account-waiting" data-testid="sign-in-waiting">
                  <Note>
                    {w().opened ? 'Finish signing in in your browser. If it did not open, open this address:' : 'Open this address in your browser to sign in:'}
                  </Note>
                  <a class="account-url" href={w().url} target="_blank" rel="noreferrer" data-testid="sign-in-url">
                    {w().url}
                  </a>
                  <FormActions>
                    <Badge kind="state" tone="accent" dot>
                      Waiting for the browser…
                    </Badge>
                    <Button variant="quiet" onClick={() => void act('account_sign_in_cancel', 'cancel signing in')} testId="sign-in-cancel">
                      Cancel
                    </Button>
                  </FormActions>
                </div>
              )}
            </Show>
          </PageSection>
        }
      >
        {(who) => (
          <div class="account-body" data-testid="account-signed-in">
            <PageSection
              title="Signed in"
              actions={
                <Button
                  icon={LogOut}
                  onClick={async () => {
                    await act('account_sign_out', 'sign out');
                    await load();
                    props.onChanged();
                  }}
                  testId="sign-out"
                >
                  Sign out
                </Button>
              }
            >
              <Facts
                items={[
                  { label: 'Name', value: who().displayName },
                  { label: 'E-mail', value: who().email, testId: 'account-email' },
                  { label: 'Server', value: account()!.server, testId: 'account-server' },
                ]}
              />
            </PageSection>
            <PageSection title="Devices" description="Every computer signed in to this account. Removing one signs it out.">
              <Table
                label="Devices"
                testId="devices"
                rowTestId="device"
                rows={devices()}
                rowKey={(d) => d.id}
                columns={[
                  {
                    key: 'name',
                    header: 'Name',
                    cell: (device) => (
                      <Show
                        when={renaming()?.id === device.id}
                        fallback={
                          <span class="account-device">
                            <span data-testid="device-name">{device.name}</span>
                            <Show when={device.current}>
                              <Badge kind="state" tone="accent">
                                this computer
                              </Badge>
                            </Show>
                          </span>
                        }
                      >
                        <form
                          class="account-rename"
                          onSubmit={async (e) => {
                            e.preventDefault();
                            await act('account_device_rename', 'rename the device', { id: device.id, name: renaming()!.name });
                            setRenaming(null);
                            await loadDevices();
                          }}
                        >
                          <TextField label="Device name" labelHidden size="sm" value={renaming()!.name} onInput={(v) => setRenaming({ id: device.id, name: v })} autofocus testId="device-rename-input" />
                          <Button type="submit" size="sm" variant="primary" testId="device-rename-save">
                            Save
                          </Button>
                          <Button size="sm" variant="quiet" onClick={() => setRenaming(null)}>
                            Cancel
                          </Button>
                        </form>
                      </Show>
                    ),
                  },
                  { key: 'platform', header: 'Platform', width: '120px', text: (d) => d.platform },
                  { key: 'seen', header: 'Last seen', width: '150px', text: (d) => absoluteTime(d.lastSeenAt), cell: (d) => <span>{relativeTime(d.lastSeenAt)}</span> },
                  {
                    key: 'actions',
                    header: '',
                    width: '84px',
                    align: 'end',
                    cell: (device) => (
                      <span class="account-actions">
                        <IconButton label={`Rename ${device.name}`} icon={Pencil} size="sm" onClick={() => setRenaming({ id: device.id, name: device.name })} testId="device-rename" />
                        <IconButton
                          label={`Remove ${device.name}`}
                          icon={Trash}
                          size="sm"
                          variant="danger"
                          onClick={async () => {
                            await act('account_device_revoke', 'remove the device', { id: device.id });
                            await load();
                          }}
                          testId="device-remove"
                        />
                      </span>
                    ),
                  },
                ]}
              />
            </PageSection>
          </div>
        )}
      </Show>
      <SupportAndLegal state={props.state} />
    </Page>
  );
}

// The workspace in use, the others to switch to, and making new ones on the server.
// `reload` changes after a sign-in or sign-out, and the list is read again.
export function WorkspaceSwitcher(props: { state: AppState; reload: () => number; onSwitched: () => void }) {
  const client = props.state.client;
  const [list, setList] = createSignal<WorkspaceList | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [open, setOpen] = createSignal(false);
  const [organisations, setOrganisations] = createSignal<Organisation[]>([]);
  const [newName, setNewName] = createSignal('');
  const [newIn, setNewIn] = createSignal('');
  const [newOrganisation, setNewOrganisation] = createSignal('');
  const [sharing, setSharing] = createSignal(false);

  const load = async () => {
    try {
      setList(await client.call<WorkspaceList>('workspaces_list'));
      setError(null);
    } catch (e) {
      setError(errorSentence(e));
    }
  };
  createEffect(() => {
    props.reload();
    void load();
  });
  const current = () => list()?.workspaces.find((w) => w.id === list()?.current);
  const label = (w: Listed) => (w.organisation ? `${w.organisation} / ${w.name}` : w.name);

  const show = async () => {
    setOpen(!open());
    if (!open()) return;
    await load();
    if (list()?.server) {
      try {
        const listed = await client.call<Organisation[]>('workspace_organisations');
        setOrganisations(listed);
        const first = listed[0];
        if (newIn() === '' && first) setNewIn(first.id);
      } catch (e) {
        setError(errorSentence(e));
      }
    }
  };
  const run = async (command: string, args: Record<string, unknown>) => {
    setError(null);
    try {
      await client.call(command, args);
    } catch (e) {
      setError(errorSentence(e));
      return false;
    }
    await load();
    props.onSwitched();
    return true;
  };

  // The panel closes on Escape or a press outside it, like every menu of the window.
  let root: HTMLDivElement | undefined;
  createDismiss(open, () => root, () => setOpen(false));

  return (
    <div class="ws-switcher" data-testid="workspace-switcher" ref={root}>
      <Button variant="quiet" size="sm" iconAfter={ChevronDown} onClick={() => void show()} aria-expanded={open()} aria-haspopup="dialog" testId="workspace-current">
        {current() ? label(current()!) : 'Workspace'}
      </Button>
      <Show when={open()}>
        <div class="ws-panel" role="dialog" aria-label="Workspaces" data-testid="workspace-menu">
          <Show when={list()?.offline}>
            <Note tone="warn" testId="workspaces-offline">
              The server can't be reached; the list may be out of date.
            </Note>
          </Show>
          <Show when={list()?.error}>
            <InlineError testId="workspaces-error">{list()!.error}</InlineError>
          </Show>
          <Show when={error()}>
            <InlineError testId="switcher-error">{error()}</InlineError>
          </Show>
          <ul class="ws-list" aria-label="Workspaces">
            <For each={list()?.workspaces ?? []}>
              {(w) => (
                <li>
                  <button
                    type="button"
                    class="ws-option"
                    classList={{ 'ws-option-on': w.id === list()?.current }}
                    aria-current={w.id === list()?.current ? 'true' : undefined}
                    disabled={w.id === list()?.current || list()?.busy}
                    onClick={async () => {
                      if (await run('workspace_switch', { id: w.id })) setOpen(false);
                    }}
                    data-testid="workspace-option"
                  >
                    <span class="ws-option-name">{label(w)}</span>
                    <Show when={w.unsent}>
                      <Badge kind="state" tone="warn">
                        unsent edits
                      </Badge>
                    </Show>
                  </button>
                </li>
              )}
            </For>
          </ul>
          <Show when={list()}>
            {(l) => <WorkspaceMove state={props.state} list={l()} organisations={organisations()} run={run} onDone={() => setOpen(false)} />}
          </Show>
          <Show when={current()?.organisation_id}>
            <Button
              size="sm"
              icon={Share2}
              onClick={() => {
                setOpen(false);
                setSharing(true);
              }}
              testId="open-sharing"
            >
              Share…
            </Button>
          </Show>
          <Show when={list()?.server}>
            <form
              class="ws-form"
              onSubmit={async (e) => {
                e.preventDefault();
                if (await run('workspace_create', { organisation: newIn(), name: newName().trim() })) {
                  setNewName('');
                  setOpen(false);
                }
              }}
            >
              <TextField label="New workspace" labelHidden size="sm" placeholder="New workspace" value={newName()} onInput={setNewName} class="ws-grow" testId="workspace-new-name" />
              <Select label="Organisation" labelHidden size="sm" value={newIn() || null} options={organisations().map((o) => ({ value: o.id, label: o.name }))} onChange={setNewIn} testId="workspace-new-organisation" />
              <Button type="submit" size="sm" disabled={newName().trim() === '' || newIn() === ''} testId="workspace-create">
                Create
              </Button>
            </form>
            <form
              class="ws-form"
              onSubmit={async (e) => {
                e.preventDefault();
                if (await run('organisation_create', { name: newOrganisation().trim() })) {
                  setNewOrganisation('');
                  setOpen(false);
                }
              }}
            >
              <TextField label="New organisation" labelHidden size="sm" placeholder="New organisation" value={newOrganisation()} onInput={setNewOrganisation} class="ws-grow" testId="organisation-new-name" />
              <Button type="submit" size="sm" disabled={newOrganisation().trim() === ''} testId="organisation-create">
                Create
              </Button>
            </form>
          </Show>
        </div>
      </Show>
      <Show when={sharing() && current()?.organisation_id}>
        <ShareDialog state={props.state} organisation={current()!.organisation_id!} onClose={() => setSharing(false)} />
      </Show>
    </div>
  );
}

const STATE_TEXT: Record<SyncStatus['state'], string> = {
  syncing: 'Syncing…',
  idle: 'Synced',
  offline: 'Offline',
  stopped: 'Sync stopped',
  update_required: 'Update required',
};

// Where sync stands for the workspace in use; nothing for a local workspace.
export function SyncBadge(props: { state: AppState; status: SyncStatus | null }) {
  const client = props.state.client;
  const [open, setOpen] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const status = () => props.status;
  const tone = (): BadgeTone => {
    const st = status()!.state;
    return st === 'idle' ? 'good' : st === 'syncing' ? 'accent' : 'bad';
  };
  let badge: HTMLDivElement | undefined;
  createDismiss(open, () => badge, () => setOpen(false));
  return (
    <Show when={status()?.workspace}>
      <div class="ws-switcher" data-testid="sync-badge" data-state={status()!.state} ref={badge}>
        <button type="button" class="ws-sync" classList={{ [`ws-sync-${tone()}`]: true }} aria-expanded={open()} onClick={() => setOpen(!open())} data-testid="sync-state">
          <span class="ws-dot" aria-hidden="true" />
          {STATE_TEXT[status()!.state]}
          <Show when={status()!.pending.length > 0}>
            <span data-testid="sync-pending"> · {status()!.pending.length} to send</span>
          </Show>
          <Show when={status()!.read_only}>
            <span data-testid="sync-read-only"> · read-only</span>
          </Show>
          <Show when={status()!.refused.length > 0}>
            <span data-testid="sync-refused-count"> · {status()!.refused.length} set aside</span>
          </Show>
          <Show when={status()!.conflicts > 0}>
            <span data-testid="sync-conflict-count"> · {status()!.conflicts} in conflict</span>
          </Show>
        </button>
        <Show when={open()}>
          <div class="ws-panel ws-panel-up" role="dialog" aria-label="Sync" data-testid="sync-details">
            <Show when={status()!.error}>
              <InlineError testId="sync-error">{status()!.error}</InlineError>
            </Show>
            <Show when={status()!.read_only}>
              <Note>You may read this workspace but not change it; edits stay on this computer.</Note>
            </Show>
            <Show when={error()}>
              <InlineError>{error()}</InlineError>
            </Show>
            <Show when={status()!.conflicts > 0}>
              <SyncConflicts state={props.state} count={status()!.conflicts} />
            </Show>
            <For each={status()!.refused}>
              {(r) => (
                <div class="ws-refused" data-testid="sync-refused">
                  <span class="ws-grow">
                    <strong>{r.name ?? r.id}</strong>: {r.reason}
                  </span>
                  <Button
                    size="sm"
                    variant="quiet"
                    onClick={async () => {
                      try {
                        await client.call('sync_refused_clear', { kind: r.kind, id: r.id });
                        setError(null);
                      } catch (e) {
                        setError(errorSentence(e));
                      }
                    }}
                    testId="sync-refused-clear"
                  >
                    Clear
                  </Button>
                </div>
              )}
            </For>
            <Show when={!status()!.error && !status()!.read_only && status()!.conflicts === 0 && status()!.refused.length === 0}>
              <Note>{status()!.state === 'idle' ? 'Everything here is on the server.' : STATE_TEXT[status()!.state]}</Note>
            </Show>
          </div>
        </Show>
      </div>
    </Show>
  );
}
