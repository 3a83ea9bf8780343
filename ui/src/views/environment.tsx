import { createResource, createSignal, For, Index, Show } from 'solid-js';
import { describe } from '../api/errors';
import type { EnvironmentView, Uuid } from '../api/types';
import { emptyReference, inputsOf, rowsOf, SECRET_MANAGERS, type SecretManagerId, type SecretReference, type VarRow } from '../model/environment';
import type { AppState } from '../state';
import { focusLastName } from './rows';
import { CloseIcon, ICON, IconButton } from './icons';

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
        return setError(describe(e));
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
      setError(describe(e));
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
      setError(describe(e));
    }
  };
  const remove = async () => {
    try {
      await s.client.call('environment_delete', { id: props.id });
      await s.refreshEnvironments();
      const tab = s.current();
      if (tab) s.close(tab);
    } catch (e) {
      setError(describe(e));
    }
  };
  return (
    <div class="environment-editor" data-testid="environment-editor">
      <Show when={view.error}>
        <p class="field-error">{describe(view.error)}</p>
      </Show>
      <Show when={view()}>
        <div class="name-line">
          <input value={name()} disabled={view()!.globals} onInput={(e) => setName(e.currentTarget.value)} data-testid="environment-name" />
          <button onClick={() => void save()} data-testid="environment-save">Save</button>
          <Show when={!view()!.globals}>
            <label>
              <input type="checkbox" checked={isProtected()} onChange={(e) => setProtected(e.currentTarget.checked)} /> Protected
            </label>
            <label title="Its secrets travel sealed to the organisation's approved devices">
              <input type="checkbox" checked={isShared()} onChange={(e) => setShared(e.currentTarget.checked)} data-testid="environment-shared" /> Shared
            </label>
            <button onClick={() => void s.client.call('environment_set_active', { id: props.id }).then((a) => s.setActiveEnvironment(a as Uuid | null)).catch((e) => setError(describe(e)))} data-testid="environment-activate">
              Make active
            </button>
            <button onClick={() => void duplicate()} title="A copy with the same variables, secrets included" data-testid="environment-duplicate">
              Duplicate
            </button>
            <button onClick={() => void remove()}>Delete</button>
          </Show>
        </div>
        <table class="rows" data-testid="variables">
          <tbody>
            <Index each={rows()}>
              {(row, i) => (
                <tr data-testid="variable-row">
                  <td>
                    <input type="checkbox" checked={row().enabled} onChange={(e) => set(i, { ...row(), enabled: e.currentTarget.checked })} />
                  </td>
                  <td>
                    <input class="name" value={row().name} placeholder="Name" onInput={(e) => set(i, { ...row(), name: e.currentTarget.value })} />
                  </td>
                  <td>
                    <Show
                      when={row().reference}
                      keyed
                      fallback={
                        <span class="secret-input">
                          <input
                            class="value"
                            type={row().secret && !shown().has(i) ? 'password' : 'text'}
                            value={row().value ?? ''}
                            placeholder={row().secret && row().value === null ? 'kept secret' : 'Value'}
                            onInput={(e) => set(i, { ...row(), value: e.currentTarget.value })}
                            data-testid="variable-value"
                          />
                          <Show when={row().secret}>
                            <button class="link" aria-pressed={shown().has(i)} onClick={() => void toggleShown(i)} data-testid="variable-reveal">
                              {shown().has(i) ? 'Hide' : 'Show'}
                            </button>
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
                  </td>
                  <td>
                    <select
                      value={row().reference ? 'reference' : row().secret ? 'secret' : 'text'}
                      onChange={(e) => {
                        const kind = e.currentTarget.value;
                        if (kind === 'reference') set(i, { ...row(), secret: false, value: null, reference: row().reference ?? emptyReference() });
                        else set(i, { ...row(), secret: kind === 'secret', value: row().value ?? '', reference: null });
                      }}
                      aria-label="Kind"
                      data-testid="variable-kind"
                    >
                      <option value="text">text</option>
                      <option value="secret">secret</option>
                      <option value="reference">secret manager</option>
                    </select>
                  </td>
                  <td>
                    <IconButton title="Remove" onClick={() => setRows(rows().filter((_, j) => j !== i))}><CloseIcon size={ICON} /></IconButton>
                  </td>
                </tr>
              )}
            </Index>
            <tr>
              <td colSpan={5}>
                <button
                  onClick={(e) => {
                    const table = e.currentTarget.closest('table')!;
                    setRows([...rows(), { name: '', previous: null, enabled: true, secret: false, value: '' }]);
                    queueMicrotask(() => focusLastName(table));
                  }}
                  data-testid="variable-add"
                >
                  Add variable
                </button>
              </td>
            </tr>
          </tbody>
        </table>
      </Show>
      <Show when={error()}>
        <p class="field-error" data-testid="environment-error">{error()}</p>
      </Show>
    </div>
  );
}

// Where a reference reads its value: the manager, one of its saved connections by name, the
// secret's path, and optionally one field of it and a version.
function ReferenceFields(props: { reference: SecretReference; connections: string[]; onChange: (r: SecretReference) => void }) {
  const listId = `connections-${Math.random().toString(36).slice(2)}`;
  const text = (member: 'connection' | 'path') => (e: InputEvent & { currentTarget: HTMLInputElement }) =>
    props.onChange({ ...props.reference, [member]: e.currentTarget.value });
  const optional = (member: 'field' | 'version') => (e: InputEvent & { currentTarget: HTMLInputElement }) =>
    props.onChange({ ...props.reference, [member]: e.currentTarget.value === '' ? null : e.currentTarget.value });
  return (
    <span class="reference-fields" data-testid="variable-reference">
      <select
        value={props.reference.provider}
        onChange={(e) => props.onChange({ ...props.reference, provider: e.currentTarget.value as SecretManagerId })}
        aria-label="Secret manager"
        data-testid="reference-provider"
      >
        <For each={SECRET_MANAGERS}>{(m) => <option value={m.id}>{m.label}</option>}</For>
      </select>
      <input list={listId} value={props.reference.connection} placeholder="Connection" aria-label="Connection" onInput={text('connection')} data-testid="reference-connection" />
      <datalist id={listId}>
        <For each={props.connections}>{(name) => <option value={name} />}</For>
      </datalist>
      <input value={props.reference.path} placeholder="Path" aria-label="Path" onInput={text('path')} data-testid="reference-path" />
      <input value={props.reference.field ?? ''} placeholder="Field (optional)" aria-label="Field" onInput={optional('field')} data-testid="reference-field" />
      <input value={props.reference.version ?? ''} placeholder="Version (optional)" aria-label="Version" onInput={optional('version')} data-testid="reference-version" />
    </span>
  );
}
