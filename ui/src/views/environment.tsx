import { createResource, createSignal, Index, Show } from 'solid-js';
import { describe } from '../api/errors';
import type { EnvironmentView, Uuid } from '../api/types';
import { inputsOf, rowsOf, type VarRow } from '../model/environment';
import type { AppState } from '../state';
import { focusLastName } from './rows';
import { CloseIcon, ICON, IconButton } from './icons';

export function EnvironmentEditor(props: { state: AppState; id: Uuid }) {
  const s = props.state;
  const [error, setError] = createSignal<string | null>(null);
  const [rows, setRows] = createSignal<VarRow[]>([]);
  const [name, setName] = createSignal('');
  const [isProtected, setProtected] = createSignal(false);
  const [view, { mutate }] = createResource(
    () => props.id,
    async (id) => {
      const v = await s.client.call<EnvironmentView>('environment_get', { id });
      setRows(rowsOf(v));
      setName(v.name);
      setProtected(v.protected);
      return v;
    },
  );
  const set = (i: number, row: VarRow) => setRows(rows().map((r, j) => (j === i ? row : r)));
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
        shared: v.shared,
        variables: inputsOf(rows()),
        revision: v.revision,
      });
      mutate(next);
      setRows(rowsOf(next));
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
            <button onClick={() => void s.client.call('environment_set_active', { id: props.id }).then((a) => s.setActiveEnvironment(a as Uuid | null)).catch((e) => setError(describe(e)))} data-testid="environment-activate">
              Make active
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
                    <input
                      class="value"
                      type={row().secret ? 'password' : 'text'}
                      value={row().value ?? ''}
                      placeholder={row().secret && row().value === null ? 'kept secret' : 'Value'}
                      onInput={(e) => set(i, { ...row(), value: e.currentTarget.value })}
                    />
                  </td>
                  <td>
                    <label>
                      <input type="checkbox" checked={row().secret} onChange={(e) => set(i, { ...row(), secret: e.currentTarget.checked, value: row().value ?? '' })} /> secret
                    </label>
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
