// The Devices section of the settings, shown in a workspace on a Quenlade server: this device's
// approval code and enrolment, the devices waiting to be approved (each approved by typing the
// code it shows), key rotation, and recovery keys. A new recovery key is shown once and never
// again; the core's refusals are shown as it words them.

import { createSignal, For, onMount, Show } from 'solid-js';
import type { Client } from '../api/client';
import { CommandError, describe } from '../api/errors';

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
  const [pending, setPending] = createSignal<PendingDevice[]>([]);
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
      setError(describe(e));
      return undefined;
    }
  };

  const load = async () => {
    try {
      setStatus(await props.client.call<DeviceStatus>('device_status'));
      setLocal(false);
    } catch (e) {
      if (e instanceof CommandError && e.kind === 'invalid' && NOT_ON_SERVER.test(e.message)) {
        setLocal(true);
        return;
      }
      setError(describe(e));
      return;
    }
    const waiting = await run<PendingDevice[]>('device_pending');
    if (waiting) setPending(waiting);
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
      <fieldset data-testid="settings-devices">
        <legend>Devices</legend>
        <Show when={status()} keyed>
          {(s) => (
            <>
              <p>
                This device's code: <code data-testid="device-code">{s.code}</code>
              </p>
              <Show
                when={s.enrolled}
                fallback={
                  <p>
                    This device does not hold shared secrets yet.{' '}
                    <button onClick={() => void enrol()} data-testid="device-enrol">
                      Enrol this device
                    </button>
                  </p>
                }
              >
                <p data-testid="device-enrolled">
                  {s.workspaces.length === 0
                    ? 'Enrolled, waiting for another device to approve it.'
                    : `Holds the keys of ${s.workspaces.length} workspace${s.workspaces.length === 1 ? '' : 's'}.`}
                </p>
              </Show>
              <For each={s.workspaces}>
                {(w) => (
                  <p data-testid="device-key">
                    Key version {w.version}
                    {w.retiring ? ' (being replaced)' : ''}
                  </p>
                )}
              </For>
            </>
          )}
        </Show>

        <Show when={pending().length > 0}>
          <h4>Waiting to be approved</h4>
          <For each={pending()}>
            {(p) => (
              <form
                class="device-pending"
                data-testid="device-pending"
                onSubmit={(e) => {
                  e.preventDefault();
                  void approve(p.holder);
                }}
              >
                <span>
                  {p.recovery ? 'A recovery key' : 'A device'} showing <code data-testid="device-pending-code">{p.code}</code>
                </span>{' '}
                <input
                  placeholder="Type the code it shows"
                  value={typed()[p.holder] ?? ''}
                  onInput={(e) => setTyped({ ...typed(), [p.holder]: e.currentTarget.value })}
                  data-testid="device-approve-code"
                />{' '}
                <button type="submit" disabled={(typed()[p.holder] ?? '').trim() === ''} data-testid="device-approve">
                  Approve
                </button>
              </form>
            )}
          </For>
        </Show>

        <p>
          <button onClick={() => void load()} data-testid="device-refresh">
            Refresh
          </button>{' '}
          <button onClick={() => void rotate()} data-testid="device-rotate">
            Replace waiting keys
          </button>{' '}
          <button onClick={() => void createRecovery()} data-testid="device-recovery-create">
            Create a recovery key
          </button>
        </p>

        <Show when={recoveryKey()} keyed>
          {(r) => (
            <div data-testid="recovery-shown">
              <p>Write this recovery key down now. It is shown only once:</p>
              <p>
                <code data-testid="recovery-key">{r.key}</code>
              </p>
              <p>
                Its code: <code>{r.code}</code>
              </p>
              <button onClick={() => setRecoveryKey(null)} data-testid="recovery-done">
                I have written it down
              </button>
            </div>
          )}
        </Show>

        <form
          style={{ display: 'flex', gap: '6px', 'max-width': '640px' }}
          onSubmit={(e) => {
            e.preventDefault();
            if (entered().trim() !== '') void useRecovery();
          }}
        >
          <input
            type="password"
            placeholder="Recovery key"
            style={{ flex: '1' }}
            value={entered()}
            onInput={(e) => setEntered(e.currentTarget.value)}
            data-testid="recovery-use-key"
          />
          <button type="submit" disabled={entered().trim() === ''} data-testid="recovery-use">
            Use recovery key
          </button>
        </form>

        <Show when={note()}>
          <p data-testid="devices-note">{note()}</p>
        </Show>
        <Show when={error()}>
          <p class="field-error" role="alert" data-testid="devices-error">
            {error()}
          </p>
        </Show>
      </fieldset>
    </Show>
  );
}
