// Settings: the saved connections to external secret managers. Each shows its manager and
// whether this device holds its credentials; a form per manager saves one, credentials typed
// into password fields that are never filled back in (left empty, the stored ones stay); Test
// signs in and says whether that worked; Delete removes the connection and its credentials.

import { createSignal, For, onMount, Show } from 'solid-js';
import { describe } from '../../api/errors';
import { Badge, Button, FormActions, FormGrid, InlineError, Note, PageSection, Select, TextField } from '../../kit';
import { errorSentence, sentence } from '../../model/format';
import { managerLabel, SECRET_MANAGERS, type SecretManagerId } from '../../model/environment';
import { credentialFields, saveArguments, SETTINGS_FIELDS, type Draft } from '../../model/secret_managers';
import type { AppState } from '../../state';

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
      setError(errorSentence(e));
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
      setError(errorSentence(e));
    }
  };
  const test = async (c: ConnectionEntry) => {
    setTested(null);
    try {
      await client.call('secret_connection_test', { id: c.id });
      setTested({ id: c.id, ok: true, text: `Quenlade signed in to ${managerLabel(c.settings.provider)} through ${c.name}.` });
    } catch (e) {
      setTested({ id: c.id, ok: false, text: sentence(describe(e)) });
    }
  };
  const remove = async (c: ConnectionEntry) => {
    setError(null);
    try {
      await client.call('secret_connection_delete', { id: c.id });
      if (editing() === c.id) clear();
      await refresh();
    } catch (e) {
      setError(errorSentence(e));
    }
  };

  const setField = (member: string, value: string) => setDraft({ ...draft(), [member]: value });
  const setSecret = (member: string, value: string) => setSecrets({ ...secrets(), [member]: value });
  const credentials = () => credentialFields(provider(), draft().method ?? 'token');

  const options = SECRET_MANAGERS.map((m) => ({ value: m.id, label: m.label }));

  return (
    <PageSection title="Secret managers" description="Variables read from a secret manager name one of these connections." testId="settings-secret-managers">
      <Show when={connections().length > 0} fallback={<Note testId="secret-connections-empty">No connections yet.</Note>}>
        <ul class="settings-list" aria-label="Connections">
          <For each={connections()}>
            {(c) => (
              <li class="settings-item" data-testid="secret-connection" data-name={c.name}>
                <div class="settings-item-main">
                  <span class="settings-item-title">{c.name}</span>
                  <span class="settings-item-detail" data-testid="secret-connection-provider">
                    {managerLabel(c.settings.provider)}
                  </span>
                </div>
                <Badge kind="state" tone={c.has_credentials ? 'good' : 'warn'} dot testId="secret-connection-credentials">
                  {c.has_credentials ? 'credentials stored' : 'no credentials on this device'}
                </Badge>
                <Button size="sm" onClick={() => void test(c)} testId="secret-connection-test">
                  Test
                </Button>
                <Button size="sm" variant="quiet" onClick={() => edit(c)} testId="secret-connection-edit">
                  Edit
                </Button>
                <Button size="sm" variant="danger" onClick={() => void remove(c)} testId="secret-connection-delete">
                  Delete
                </Button>
                <Show when={tested()?.id === c.id}>
                  <p role="status" class="settings-item-full" classList={{ 'settings-good': tested()!.ok, 'settings-bad': !tested()!.ok }} data-testid="secret-connection-tested">
                    {tested()!.text}
                  </p>
                </Show>
              </li>
            )}
          </For>
        </ul>
      </Show>

      <div class="settings-offer settings-plain" role="group" aria-label={editing() ? 'Edit connection' : 'New connection'} data-testid="secret-connection-form">
        <h4 class="settings-form-title">{editing() ? 'Edit connection' : 'New connection'}</h4>
        <FormGrid min="220px">
          <Select
            label="Manager"
            value={provider()}
            options={options}
            disabled={editing() !== null}
            onChange={(v) => {
              setProvider(v);
              setDraft({ method: 'token' });
              setSecrets({});
            }}
            testId="secret-connection-provider-choice"
          />
          <TextField label="Name" value={name()} onInput={setName} testId="secret-connection-name" />
          <For each={SETTINGS_FIELDS[provider()]}>
            {(f) => <TextField label={f.label} mono value={draft()[f.member] ?? ''} placeholder={f.placeholder} onInput={(v) => setField(f.member, v)} testId={`secret-connection-${f.member}`} />}
          </For>
          <Show when={provider() === 'vault'}>
            <Select
              label="Sign in with"
              value={draft().method ?? 'token'}
              options={[
                { value: 'token', label: 'Token' },
                { value: 'app_role', label: 'AppRole' },
              ]}
              onChange={(v) => {
                setField('method', v);
                setSecrets({});
              }}
              testId="secret-connection-method"
            />
          </Show>
          <For each={credentials().fields.filter((f) => !f.multiline)}>
            {(f) => (
              <TextField
                label={f.label}
                type="password"
                autocomplete="new-password"
                value={secrets()[f.member] ?? ''}
                placeholder={editing() ? 'Unchanged' : f.optional ? 'Optional' : ''}
                onInput={(v) => setSecret(f.member, v)}
                testId={`secret-credential-${f.member}`}
              />
            )}
          </For>
        </FormGrid>
        <For each={credentials().fields.filter((f) => f.multiline)}>
          {(f) => (
            // A key file is pasted whole; it is sent, never shown again.
            <TextField
              label={f.label}
              multiline
              rows={3}
              mono
              class="settings-masked"
              placeholder={editing() ? 'Unchanged' : ''}
              value={secrets()[f.member] ?? ''}
              onInput={(v) => setSecret(f.member, v)}
              testId={`secret-credential-${f.member}`}
            />
          )}
        </For>
        <FormActions>
          <Button variant="primary" onClick={() => void save()} testId="secret-connection-save">
            Save connection
          </Button>
          <Show when={editing()}>
            <Button variant="quiet" onClick={clear} testId="secret-connection-cancel">
              Cancel
            </Button>
          </Show>
        </FormActions>
      </div>
      <Show when={error()}>
        <InlineError testId="secret-connection-error">{error()}</InlineError>
      </Show>
    </PageSection>
  );
}
