// Settings: the saved connections to external secret managers. Each shows its manager and
// whether this device holds its credentials; a form per manager saves one, credentials typed
// into password fields that are never filled back in (left empty, the stored ones stay); Test
// signs in and says whether that worked; Delete removes the connection and its credentials.

import { createSignal, For, Match, onMount, Show, Switch } from 'solid-js';
import { describe } from '../api/errors';
import { managerLabel, SECRET_MANAGERS, type SecretManagerId } from '../model/environment';
import { credentialFields, saveArguments, SETTINGS_FIELDS, type Draft } from '../model/secret_managers';
import type { AppState } from '../state';

export interface ConnectionEntry {
  id: string;
  name: string;
  settings: Record<string, string | null> & { provider: SecretManagerId };
  has_credentials: boolean;
}

export function SecretManagersSection(props: { state: AppState }) {
  const client = props.state.client;
  const [connections, setConnections] = createSignal<ConnectionEntry[]>([]);
  const [error, setError] = createSignal<string | null>(null);
  const [tested, setTested] = createSignal<{ id: string; text: string; ok: boolean } | null>(null);
  const [editing, setEditing] = createSignal<string | null>(null);
  const [name, setName] = createSignal('');
  const [provider, setProvider] = createSignal<SecretManagerId>('vault');
  const [draft, setDraft] = createSignal<Draft>({ method: 'token' });
  // Typed credentials only: what is stored is never read back into the form.
  const [secrets, setSecrets] = createSignal<Draft>({});

  const refresh = async () => {
    try {
      setConnections(await client.call<ConnectionEntry[]>('secret_connections_list'));
    } catch (e) {
      setError(describe(e));
    }
  };
  onMount(() => void refresh());

  const clear = () => {
    setEditing(null);
    setName('');
    setDraft({ method: 'token' });
    setSecrets({});
  };
  const edit = (c: ConnectionEntry) => {
    setEditing(c.id);
    setName(c.name);
    setProvider(c.settings.provider);
    const d: Draft = {};
    for (const [member, value] of Object.entries(c.settings)) if (member !== 'provider') d[member] = value ?? '';
    setDraft(d);
    setSecrets({});
  };
  const save = async () => {
    setError(null);
    try {
      await client.call('secret_connection_save', saveArguments(editing(), name(), provider(), draft(), secrets()));
      clear();
      await refresh();
    } catch (e) {
      setError(describe(e));
    }
  };
  const test = async (c: ConnectionEntry) => {
    setTested(null);
    try {
      await client.call('secret_connection_test', { id: c.id });
      setTested({ id: c.id, ok: true, text: `Quenlade signed in to ${managerLabel(c.settings.provider)} through ${c.name}.` });
    } catch (e) {
      setTested({ id: c.id, ok: false, text: describe(e) });
    }
  };
  const remove = async (c: ConnectionEntry) => {
    setError(null);
    try {
      await client.call('secret_connection_delete', { id: c.id });
      if (editing() === c.id) clear();
      await refresh();
    } catch (e) {
      setError(describe(e));
    }
  };

  const setField = (member: string, value: string) => setDraft({ ...draft(), [member]: value });
  const setSecret = (member: string, value: string) => setSecrets({ ...secrets(), [member]: value });
  const credentials = () => credentialFields(provider(), draft().method ?? 'token');

  return (
    <fieldset data-testid="settings-secret-managers">
      <legend>Secret managers</legend>
      <Show when={connections().length > 0} fallback={<p data-testid="secret-connections-empty">No connections yet. Variables read from a secret manager name one of these.</p>}>
        <ul class="secret-connections" style={{ 'list-style': 'none', padding: 0, margin: 0 }}>
          <For each={connections()}>
            {(c) => (
              <li data-testid="secret-connection" data-name={c.name} style={{ display: 'flex', gap: '6px', 'align-items': 'center', 'flex-wrap': 'wrap' }}>
                <strong>{c.name}</strong>
                <span data-testid="secret-connection-provider">{managerLabel(c.settings.provider)}</span>
                <span data-testid="secret-connection-credentials" class={c.has_credentials ? 'ok' : 'field-error'}>
                  {c.has_credentials ? 'credentials stored' : 'no credentials on this device'}
                </span>
                <span style={{ flex: '1' }} />
                <button onClick={() => void test(c)} data-testid="secret-connection-test">Test</button>
                <button onClick={() => edit(c)} data-testid="secret-connection-edit">Edit</button>
                <button onClick={() => void remove(c)} data-testid="secret-connection-delete">Delete</button>
                <Show when={tested()?.id === c.id}>
                  <p role="status" class={tested()!.ok ? 'ok' : 'field-error'} style={{ width: '100%', margin: '2px 0' }} data-testid="secret-connection-tested">
                    {tested()!.text}
                  </p>
                </Show>
              </li>
            )}
          </For>
        </ul>
      </Show>

      <div data-testid="secret-connection-form" style={{ display: 'grid', gap: '4px', 'margin-top': '8px' }}>
        <strong>{editing() ? 'Edit connection' : 'New connection'}</strong>
        <label>
          Manager{' '}
          <select
            value={provider()}
            disabled={editing() !== null}
            onChange={(e) => {
              setProvider(e.currentTarget.value as SecretManagerId);
              setDraft({ method: 'token' });
              setSecrets({});
            }}
            data-testid="secret-connection-provider-choice"
          >
            <For each={SECRET_MANAGERS}>{(m) => <option value={m.id}>{m.label}</option>}</For>
          </select>
        </label>
        <label>
          Name <input value={name()} onInput={(e) => setName(e.currentTarget.value)} data-testid="secret-connection-name" />
        </label>
        <For each={SETTINGS_FIELDS[provider()]}>
          {(f) => (
            <label>
              {f.label}{' '}
              <input value={draft()[f.member] ?? ''} placeholder={f.placeholder} onInput={(e) => setField(f.member, e.currentTarget.value)} data-testid={`secret-connection-${f.member}`} />
            </label>
          )}
        </For>
        <Show when={provider() === 'vault'}>
          <label>
            Sign in with{' '}
            <select value={draft().method ?? 'token'} onChange={(e) => { setField('method', e.currentTarget.value); setSecrets({}); }} data-testid="secret-connection-method">
              <option value="token">Token</option>
              <option value="app_role">AppRole</option>
            </select>
          </label>
        </Show>
        <For each={credentials().fields}>
          {(f) => (
            <label>
              {f.label}{' '}
              <Switch>
                <Match when={f.multiline}>
                  <textarea
                    rows={3}
                    autocomplete="off"
                    spellcheck={false}
                    // A key file is pasted whole; it is sent, never shown again.
                    style={{ '-webkit-text-security': 'disc' } as Record<string, string>}
                    value={secrets()[f.member] ?? ''}
                    onInput={(e) => setSecret(f.member, e.currentTarget.value)}
                    data-testid={`secret-credential-${f.member}`}
                  />
                </Match>
                <Match when={!f.multiline}>
                  <input
                    type="password"
                    autocomplete="new-password"
                    value={secrets()[f.member] ?? ''}
                    placeholder={editing() ? 'unchanged' : f.optional ? 'optional' : ''}
                    onInput={(e) => setSecret(f.member, e.currentTarget.value)}
                    data-testid={`secret-credential-${f.member}`}
                  />
                </Match>
              </Switch>
            </label>
          )}
        </For>
        <div style={{ display: 'flex', gap: '6px' }}>
          <button onClick={() => void save()} data-testid="secret-connection-save">
            Save connection
          </button>
          <Show when={editing()}>
            <button onClick={clear} data-testid="secret-connection-cancel">Cancel</button>
          </Show>
        </div>
      </div>
      <Show when={error()}>
        <p class="field-error" role="alert" data-testid="secret-connection-error">
          {error()}
        </p>
      </Show>
    </fieldset>
  );
}
