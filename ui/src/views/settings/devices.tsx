// The Devices section of the settings, shown in a workspace on a Quenlade server: this device's
// approval code and enrolment, the devices waiting to be approved (each approved by typing the
// code it shows), key rotation, and recovery keys. A new recovery key is shown once and never
// again; each refusal is shown as a sentence that says what to do.

import { createSignal, For, onMount, Show } from 'solid-js';
import { createStore, reconcile } from 'solid-js/store';
import type { Client } from '../../api/client';
import { CommandError } from '../../api/errors';
import KeyRound from 'lucide-solid/icons/key-round';
import RefreshCw from 'lucide-solid/icons/refresh-cw';
import { Button, FormActions, InlineError, Note, PageSection, TextField } from '../../kit';
import { errorSentence } from '../../model/format';

export interface KeyVersion {
  workspace: string;
  version: number;
  retiring: boolean;
}

export interface DeviceStatus {
  workspace: string;
  code: string;
  enrolled: boolean;
  recovery: boolean;
  workspaces: KeyVersion[];
}

export interface PendingDevice {
  holder: string;
  code: string;
  recovery: boolean;
  workspaces: string[];
}

// The refusal of a workspace that does not live on a server: the section then stays away.
const NOT_ON_SERVER = /^Shared secrets live in a workspace on a Quenlade server\./;

export function DevicesSection(props: { client: Client }) {
  const [status, setStatus] = createSignal<DeviceStatus | null>(null);
  const [local, setLocal] = createSignal(false);
  // Kept by holder: a reload that still lists a device keeps its row, so the field its code is
  // being typed into stays where it is, focused, instead of being made anew and empty of focus.
  const [pending, setPending] = createStore<PendingDevice[]>([]);
  const [typed, setTyped] = createSignal<Record<string, string>>({});
  const [recoveryKey, setRecoveryKey] = createSignal<{ key: string; code: string } | null>(null);
  const [entered, setEntered] = createSignal('');
  const [note, setNote] = createSignal<string | null>(null);
  const [error, setError] = createSignal<string | null>(null);

  const run = async <T,>(name: string, args?: Record<string, unknown>): Promise<T | undefined> => {
    setError(null);
    try {
      return await props.client.call<T>(name, args);
    } catch (e) {
      setError(errorSentence(e));
      return undefined;
    }
  };

  // Loads overlap (the section's own on opening, Refresh, the one after each action); only the
  // latest one shows what it read, so an earlier answer arriving last cannot put back a list of
  // waiting devices that an approval already emptied.
  let loads = 0;
  const load = async () => {
    const mine = ++loads;
    let read: DeviceStatus;
    try {
      read = await props.client.call<DeviceStatus>('device_status');
    } catch (e) {
      if (mine !== loads) return;
      if (e instanceof CommandError && e.kind === 'invalid' && NOT_ON_SERVER.test(e.message)) {
        setLocal(true);
        return;
      }
      setError(errorSentence(e));
      return;
    }
    if (mine !== loads) return;
    setStatus(read);
    setLocal(false);
    const waiting = await run<PendingDevice[]>('device_pending');
    if (waiting && mine === loads) setPending(reconcile(waiting, { key: 'holder' }));
  };
  onMount(load);

  const enrol = async () => {
    const s = await run<DeviceStatus>('device_enrol');
    if (s) setStatus(s);
  };
  const approve = async (holder: string) => {
    const count = await run<number>('device_approve', { holder, code: typed()[holder] ?? '' });
    if (count === undefined) return;
    setNote(`Approved for ${count} workspace${count === 1 ? '' : 's'}.`);
    setTyped({ ...typed(), [holder]: '' });
    await load();
  };
  const rotate = async () => {
    const count = await run<number>('device_rotate');
    if (count === undefined) return;
    setNote(count === 0 ? 'No key was waiting to be replaced.' : `Replaced ${count} key${count === 1 ? '' : 's'}.`);
    await load();
  };
  const createRecovery = async () => {
    const made = await run<{ key: string; code: string }>('device_recovery_create');
    if (made) setRecoveryKey(made);
    await load();
  };
  const useRecovery = async () => {
    const count = await run<number>('device_recovery_use', { key: entered() });
    if (count === undefined) return;
    setEntered('');
    setNote(`The recovery key opened ${count} shared environment${count === 1 ? '' : 's'}.`);
    await load();
  };

  return (
    <Show when={!local()}>
      <PageSection
        title="Devices"
        description="Shared secrets are opened only on devices another member approved."
        testId="settings-devices"
        actions={
          <Button variant="quiet" size="sm" icon={RefreshCw} onClick={() => void load()} testId="device-refresh">
            Refresh
          </Button>
        }
      >
        <Show when={status()}>
          {(s) => (
            <>
              <Note>
                This device's code: <code class="settings-code" data-testid="device-code">{s().code}</code>
              </Note>
              <Show
                when={s().enrolled}
                fallback={
                  <div class="settings-item">
                    <span class="settings-item-main">This device does not hold shared secrets yet.</span>
                    <Button variant="primary" onClick={() => void enrol()} testId="device-enrol">
                      Enrol this device
                    </Button>
                  </div>
                }
              >
                <Note testId="device-enrolled">
                  {s().workspaces.length === 0
                    ? 'Enrolled, waiting for another device to approve it.'
                    : `Holds the keys of ${s().workspaces.length} workspace${s().workspaces.length === 1 ? '' : 's'}.`}
                </Note>
              </Show>
              <For each={s().workspaces}>
                {(w) => (
                  <Note testId="device-key">
                    Key version {w.version}
                    {w.retiring ? ' (being replaced)' : ''}
                  </Note>
                )}
              </For>
            </>
          )}
        </Show>

        <Show when={pending.length > 0}>
          <ul class="settings-list" aria-label="Waiting to be approved">
            <For each={pending}>
              {(p) => (
                <li class="settings-item" data-testid="device-pending">
                  <form
                    class="settings-item-main settings-approve"
                    onSubmit={(e) => {
                      e.preventDefault();
                      void approve(p.holder);
                    }}
                  >
                    <span>
                      {p.recovery ? 'A recovery key' : 'A device'} showing <code class="settings-code" data-testid="device-pending-code">{p.code}</code>
                    </span>
                    <TextField
                      label={`The code the ${p.recovery ? 'recovery key' : 'device'} shows`}
                      labelHidden
                      size="sm"
                      mono
                      placeholder="Type the code it shows"
                      value={typed()[p.holder] ?? ''}
                      onInput={(v) => setTyped({ ...typed(), [p.holder]: v })}
                      testId="device-approve-code"
                    />
                    <Button type="submit" size="sm" variant="primary" disabled={(typed()[p.holder] ?? '').trim() === ''} testId="device-approve">
                      Approve
                    </Button>
                  </form>
                </li>
              )}
            </For>
          </ul>
        </Show>

        <FormActions>
          <Button onClick={() => void rotate()} testId="device-rotate">
            Replace waiting keys
          </Button>
          <Button icon={KeyRound} onClick={() => void createRecovery()} testId="device-recovery-create">
            Create a recovery key
          </Button>
        </FormActions>

        <Show when={recoveryKey()}>
          {(r) => (
            <div class="settings-offer" data-testid="recovery-shown">
              <Note tone="warn">Write this recovery key down now. It is shown only once.</Note>
              <code class="settings-secret" data-testid="recovery-key">
                {r().key}
              </code>
              <Note>
                Its code: <code class="settings-code">{r().code}</code>
              </Note>
              <FormActions>
                <Button variant="primary" onClick={() => setRecoveryKey(null)} testId="recovery-done">
                  I have written it down
                </Button>
              </FormActions>
            </div>
          )}
        </Show>

        <form
          class="settings-approve"
          aria-label="Use a recovery key"
          onSubmit={(e) => {
            e.preventDefault();
            if (entered().trim() !== '') void useRecovery();
          }}
        >
          <TextField label="Recovery key" type="password" autocomplete="off" mono value={entered()} onInput={setEntered} class="settings-grow" testId="recovery-use-key" />
          <Button type="submit" disabled={entered().trim() === ''} testId="recovery-use">
            Use recovery key
          </Button>
        </form>

        <Show when={note()}>
          <Note tone="good" testId="devices-note">
            {note()}
          </Note>
        </Show>
        <Show when={error()}>
          <InlineError testId="devices-error">{error()}</InlineError>
        </Show>
      </PageSection>
    </Show>
  );
}
