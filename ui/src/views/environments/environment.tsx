// The editor of one environment (or the workspace's globals): its name, whether it is protected
// or shared, and its variables, each plain text, a secret shown as dots until revealed, or a
// reference to a secret manager.

import CircleCheck from 'lucide-solid/icons/circle-check';
import Copy from 'lucide-solid/icons/copy';
import Eye from 'lucide-solid/icons/eye';
import EyeOff from 'lucide-solid/icons/eye-off';
import Plus from 'lucide-solid/icons/plus';
import Trash from 'lucide-solid/icons/trash';
import { createResource, createSignal, Index, Show } from 'solid-js';
import { Button, Checkbox, IconButton, InlineError, Note, PageSection, Select, Switch, TextField, Tooltip, type Option } from '../../kit';
import { errorSentence } from '../../model/format';
import type { EnvironmentView, Uuid } from '../../api/types';
import { emptyReference, inputsOf, rowsOf, SECRET_MANAGERS, type SecretManagerId, type SecretReference, type VarRow } from '../../model/environment';
import type { AppState } from '../../state';
import { focusLastName } from './rows';
import './environment.css';

type VariableKind = 'text' | 'secret' | 'reference';
const KINDS: Option<VariableKind>[] = [
  { value: 'text', label: 'Text' },
  { value: 'secret', label: 'Secret', description: 'Kept in the secret store, shown as dots' },
  { value: 'reference', label: 'Secret manager', description: 'Read from a secret manager when sent' },
];

export function EnvironmentEditor(props: { state: AppState; id: Uuid }) {
  const s = props.state;
  const [error, setError] = createSignal<string | null>(null);
  const [rows, setRows] = createSignal<VarRow[]>([]);
  const [name, setName] = createSignal('');
  const [isProtected, setProtected] = createSignal(false);
  const [isShared, setShared] = createSignal(false);
  const [view, { mutate }] = createResource(
    () => props.id,
    async (id) => {
      const v = await s.client.call<EnvironmentView>('environment_get', { id });
      setRows(rowsOf(v));
      setName(v.name);
      setProtected(v.protected);
      setShared(v.shared);
      return v;
    },
  );
  const set = (i: number, row: VarRow) => setRows(rows().map((r, j) => (j === i ? row : r)));
  // Secret values show as dots; a stored one is read from the secret store only when asked for.
  const [shown, setShown] = createSignal<ReadonlySet<number>>(new Set());
  const toggleShown = async (i: number) => {
    const next = new Set(shown());
    if (next.has(i)) {
      next.delete(i);
      return setShown(next);
    }
    const row = rows()[i];
    if (row && row.secret && row.value === null && row.previous !== null) {
      try {
        const value = await s.client.call<string>('environment_reveal', { id: props.id, name: row.previous });
        set(i, { ...row, value });
      } catch (e) {
        return setError(errorSentence(e, 'show the value'));
      }
    }
    next.add(i);
    setShown(next);
  };
  const duplicate = async () => {
    setError(null);
    try {
      const copy = await s.client.call<EnvironmentView>('environment_duplicate', { id: props.id });
      await s.refreshEnvironments();
      s.openEnvironment(copy.id);
    } catch (e) {
      setError(errorSentence(e, 'duplicate the environment'));
    }
  };
  // The names of the saved secret-manager connections, offered to references.
  const [connections] = createResource(async () => {
    try {
      return (await s.client.call<{ name: string; settings: { provider: string } }[]>('secret_connections_list')) ?? [];
    } catch {
      return [];
    }
  });
  const save = async () => {
    const v = view();
    if (!v) return;
    setError(null);
    try {
      const next = await s.client.call<EnvironmentView>('environment_update', {
        id: v.id,
        name: name(),
        colour: v.colour,
        protected: isProtected(),
        shared: isShared(),
        variables: inputsOf(rows()),
        revision: v.revision,
      });
      mutate(next);
      setRows(rowsOf(next));
      setShared(next.shared);
      await s.refreshEnvironments();
    } catch (e) {
      setError(errorSentence(e, 'save the environment'));
    }
  };
  const remove = async () => {
    try {
      await s.client.call('environment_delete', { id: props.id });
      await s.refreshEnvironments();
      const tab = s.current();
      if (tab) s.close(tab);
    } catch (e) {
      setError(errorSentence(e, 'delete the environment'));
    }
  };
  const addVariable = (e: MouseEvent) => {
    const editor = (e.currentTarget as HTMLElement).closest('.environment-editor') as HTMLElement;
    setRows([...rows(), { name: '', previous: null, enabled: true, secret: false, value: '' }]);
    queueMicrotask(() => focusLastName(editor));
  };
  const setKind = (i: number, row: VarRow, kind: VariableKind) => {
    if (kind === 'reference') set(i, { ...row, secret: false, value: null, reference: row.reference ?? emptyReference() });
    else set(i, { ...row, secret: kind === 'secret', value: row.value ?? '', reference: null });
  };
  const activate = () =>
    void s.client
      .call('environment_set_active', { id: props.id })
      .then((a) => s.setActiveEnvironment(a as Uuid | null))
      .catch((e) => setError(errorSentence(e, 'make it the active environment')));

  return (
    <div class="environment-editor" data-testid="environment-editor">
      <Show when={view.error}>
        <InlineError>{errorSentence(view.error, 'read the environment')}</InlineError>
      </Show>
      <Show when={view()}>
        <header class="environment-head">
          <TextField
            class="environment-name"
            label={view()!.globals ? 'Globals' : 'Environment name'}
            value={name()}
            disabled={view()!.globals}
            onInput={setName}
            onEnter={() => void save()}
            testId="environment-name"
          />
          <div class="environment-actions">
            <Show when={!view()!.globals}>
              <Button variant="quiet" icon={CircleCheck} onClick={activate} testId="environment-activate">Make active</Button>
              <Tooltip text="A copy with the same variables, secrets included">
                <Button variant="quiet" icon={Copy} onClick={() => void duplicate()} testId="environment-duplicate">Duplicate</Button>
              </Tooltip>
              <Button variant="quiet" icon={Trash} onClick={() => void remove()} testId="environment-delete">Delete</Button>
            </Show>
            <Button variant="primary" onClick={() => void save()} testId="environment-save">Save</Button>
          </div>
        </header>
        <Show when={!view()!.globals}>
          <div class="environment-switches">
            <Switch label="Protected" checked={isProtected()} onChange={setProtected} description="Sending a request while it is active asks first." testId="environment-protected" />
            <Switch
              label="Shared"
              checked={isShared()}
              onChange={setShared}
              description="Its secrets travel sealed to the organisation's approved devices."
              testId="environment-shared"
            />
          </div>
        </Show>
        <Show when={error()}>
          <InlineError testId="environment-error">{error()}</InlineError>
        </Show>
        <PageSection title="Variables" actions={<Button size="sm" icon={Plus} onClick={addVariable} testId="variable-add">Add variable</Button>}>
          <div class="env-vars" role="table" aria-label="Variables" data-testid="variables">
            <div class="env-var env-var-head" role="row">
              <span role="columnheader"><span class="k-visually-hidden">Use</span></span>
              <span role="columnheader">Name</span>
              <span role="columnheader">Value</span>
              <span role="columnheader">Kind</span>
              <span role="columnheader"><span class="k-visually-hidden">Remove</span></span>
            </div>
            <Show when={rows().length === 0}>
              <Note>No variables yet. Add one to use it in requests as {'{{name}}'}.</Note>
            </Show>
            <Index each={rows()}>
              {(row, i) => (
                <div class="env-var" role="row" classList={{ 'env-var-off': !row().enabled }} data-testid="variable-row">
                  <span role="cell">
                    <Checkbox label={`Use ${row().name || `variable ${i + 1}`}`} labelHidden checked={row().enabled} onChange={(enabled) => set(i, { ...row(), enabled })} />
                  </span>
                  <span role="cell">
                    <input
                      class="k-input k-input-sm name"
                      value={row().name}
                      placeholder="Name"
                      aria-label={`Variable ${i + 1} name`}
                      spellcheck={false}
                      autocomplete="off"
                      onInput={(e) => set(i, { ...row(), name: e.currentTarget.value })}
                    />
                  </span>
                  <span role="cell">
                    <Show
                      when={row().reference}
                      keyed
                      fallback={
                        <span class="env-value" classList={{ 'env-value-secret': row().secret }}>
                          <input
                            class="k-input k-input-sm value"
                            type={row().secret && !shown().has(i) ? 'password' : 'text'}
                            value={row().value ?? ''}
                            placeholder={row().secret && row().value === null ? 'Kept secret' : 'Value'}
                            aria-label={`Variable ${i + 1} value`}
                            spellcheck={false}
                            autocomplete="off"
                            onInput={(e) => set(i, { ...row(), value: e.currentTarget.value })}
                            data-testid="variable-value"
                          />
                          <Show when={row().secret}>
                            <IconButton
                              size="sm"
                              icon={shown().has(i) ? EyeOff : Eye}
                              label={shown().has(i) ? 'Hide the value' : 'Show the value'}
                              pressed={shown().has(i)}
                              onClick={() => void toggleShown(i)}
                              testId="variable-reveal"
                            />
                          </Show>
                        </span>
                      }
                    >
                      {(reference) => (
                        <ReferenceFields
                          reference={reference}
                          connections={(connections() ?? []).filter((c) => c.settings.provider === reference.provider).map((c) => c.name)}
                          onChange={(next) => set(i, { ...row(), reference: next })}
                        />
                      )}
                    </Show>
                  </span>
                  <span role="cell">
                    <Select
                      label={`Variable ${i + 1} kind`}
                      labelHidden
                      size="sm"
                      options={KINDS}
                      value={row().reference ? 'reference' : row().secret ? 'secret' : 'text'}
                      onChange={(kind) => setKind(i, row(), kind)}
                      testId="variable-kind"
                    />
                  </span>
                  <span role="cell">
                    <IconButton size="sm" variant="danger" icon={Trash} label={`Remove variable ${i + 1}`} onClick={() => setRows(rows().filter((_, j) => j !== i))} />
                  </span>
                </div>
              )}
            </Index>
          </div>
        </PageSection>
      </Show>
    </div>
  );
}

// Where a reference reads its value: the manager, one of its saved connections by name, the
// secret's path, and optionally one field of it and a version.
function ReferenceFields(props: { reference: SecretReference; connections: string[]; onChange: (r: SecretReference) => void }) {
  const optional = (v: string) => (v === '' ? null : v);
  return (
    <div class="reference-fields" data-testid="variable-reference">
      <Select
        label="Secret manager"
        size="sm"
        options={SECRET_MANAGERS.map((m) => ({ value: m.id, label: m.label }))}
        value={props.reference.provider}
        onChange={(provider: SecretManagerId) => props.onChange({ ...props.reference, provider })}
        testId="reference-provider"
      />
      <TextField
        label="Connection"
        size="sm"
        value={props.reference.connection}
        description={props.connections.length > 0 ? `Saved: ${props.connections.join(', ')}.` : undefined}
        onInput={(connection) => props.onChange({ ...props.reference, connection })}
        testId="reference-connection"
      />
      <TextField label="Path" size="sm" value={props.reference.path} onInput={(path) => props.onChange({ ...props.reference, path })} testId="reference-path" />
      <TextField
        label="Field"
        size="sm"
        placeholder="Optional"
        value={props.reference.field ?? ''}
        onInput={(v) => props.onChange({ ...props.reference, field: optional(v) })}
        testId="reference-field"
      />
      <TextField
        label="Version"
        size="sm"
        placeholder="Latest"
        value={props.reference.version ?? ''}
        onInput={(v) => props.onChange({ ...props.reference, version: optional(v) })}
        testId="reference-version"
      />
    </div>
  );
}
