// Sharing a collection or environment of the server workspace in use: who has access and how,
// the explicit shares, and giving one of the candidates (a person, a group or the workspace) view
// or edit access. The list is the organisation server's; nothing of it is kept here.

import { createSignal, For, onMount, Show } from 'solid-js';
import { describe } from '../api/errors';
import type { AppState } from '../state';
import { Modal } from './dialogs';

type Access = 'view' | 'edit';
type ShareeKind = 'account' | 'group' | 'workspace';
interface Sharee {
  kind: ShareeKind;
  id: string;
}
interface AccessList {
  kind: 'collection' | 'environment';
  id: string;
  name: string;
  canShare: boolean;
  shares: { sharee: Sharee; name: string; access: Access }[];
  people: { id: string; name: string; email: string; access: Access; through: { kind: string; name: string | null; access: Access }[] }[];
  candidates: { people: { id: string; name: string; email: string }[]; groups: { id: string; name: string }[]; workspace: { id: string; name: string } } | null;
}

const WAY_TEXT: Record<string, string> = { role: 'role', group: 'group', workspace: 'workspace', direct: 'shared directly' };

export function ShareDialog(props: { state: AppState; organisation: string; onClose: () => void }) {
  const client = props.state.client;
  const objects = () => [
    ...props.state.collectionList().map((c) => ({ kind: 'collection' as const, id: c.id, name: c.name })),
    ...props.state.environments().filter((e) => !e.globals).map((e) => ({ kind: 'environment' as const, id: e.id, name: e.name })),
  ];
  const [object, setObject] = createSignal('');
  const [list, setList] = createSignal<AccessList | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [candidate, setCandidate] = createSignal('');
  const [access, setAccess] = createSignal<Access>('view');

  const chosen = () => objects().find((o) => `${o.kind}/${o.id}` === object());
  const load = async () => {
    const o = chosen();
    setList(null);
    setError(null);
    if (!o) return;
    try {
      setList(await client.call<AccessList>('sharing_get', { organisation: props.organisation, kind: o.kind, id: o.id }));
    } catch (e) {
      setError(describe(e));
    }
  };
  onMount(() => {
    const first = objects()[0];
    if (first) {
      setObject(`${first.kind}/${first.id}`);
      void load();
    }
  });
  const change = async (sharee: Sharee, level: Access | null) => {
    const o = chosen();
    if (!o) return;
    setError(null);
    try {
      setList(
        await client.call<AccessList>('sharing_set', { organisation: props.organisation, kind: o.kind, id: o.id, sharee, access: level }),
      );
    } catch (e) {
      setError(describe(e));
    }
  };
  const candidates = (): { sharee: Sharee; label: string }[] => {
    const c = list()?.candidates;
    if (!c) return [];
    return [
      ...c.people.map((p) => ({ sharee: { kind: 'account' as const, id: p.id }, label: `${p.name} <${p.email}>` })),
      ...c.groups.map((g) => ({ sharee: { kind: 'group' as const, id: g.id }, label: `Group ${g.name}` })),
      { sharee: { kind: 'workspace' as const, id: c.workspace.id }, label: `Everyone in ${c.workspace.name}` },
    ];
  };

  return (
    <Modal label="Share" onCancel={() => props.onClose()} testId="share-dialog">
      <h2>Share</h2>
      <label>
        What to share
        <select
          value={object()}
          onChange={(e) => {
            setObject(e.currentTarget.value);
            void load();
          }}
          data-testid="share-object"
        >
          <For each={objects()}>{(o) => <option value={`${o.kind}/${o.id}`}>{`${o.name} (${o.kind})`}</option>}</For>
        </select>
      </label>
      <Show when={error()}>
        <p class="field-error" role="alert" data-testid="share-error">
          {error()}
        </p>
      </Show>
      <Show when={list()}>
        {(l) => (
          <div data-testid="share-list">
            <Show when={!l().canShare}>
              <p class="note" data-testid="share-read-only">You can see who has access, but not change it.</p>
            </Show>
            <h3>People with access</h3>
            <ul>
              <For each={l().people}>
                {(p) => (
                  <li data-testid="share-person">
                    {p.name} ({p.email}): {p.access}, through{' '}
                    {p.through.map((w) => (w.name ? `${WAY_TEXT[w.kind] ?? w.kind} ${w.name}` : WAY_TEXT[w.kind] ?? w.kind)).join(', ')}
                  </li>
                )}
              </For>
            </ul>
            <h3>Shared with</h3>
            <ul>
              <For each={l().shares}>
                {(s) => (
                  <li data-testid="share-entry">
                    {s.name}: {s.access}{' '}
                    <button disabled={!l().canShare} onClick={() => void change(s.sharee, null)} data-testid="share-remove">
                      Remove
                    </button>
                  </li>
                )}
              </For>
            </ul>
            <Show when={l().candidates}>
              <form
                onSubmit={(e) => {
                  e.preventDefault();
                  const picked = candidates().find((c) => `${c.sharee.kind}/${c.sharee.id}` === candidate());
                  if (picked) void change(picked.sharee, access());
                }}
              >
                <select value={candidate()} onChange={(e) => setCandidate(e.currentTarget.value)} data-testid="share-candidate">
                  <option value="">Choose whom to share with</option>
                  <For each={candidates()}>{(c) => <option value={`${c.sharee.kind}/${c.sharee.id}`}>{c.label}</option>}</For>
                </select>
                <select value={access()} onChange={(e) => setAccess(e.currentTarget.value as Access)} data-testid="share-access">
                  <option value="view">Can view</option>
                  <option value="edit">Can edit</option>
                </select>
                <button type="submit" disabled={!l().canShare || candidate() === ''} data-testid="share-add">
                  Share
                </button>
              </form>
            </Show>
          </div>
        )}
      </Show>
      <div class="actions">
        <button onClick={() => props.onClose()} data-testid="share-close">
          Close
        </button>
      </div>
    </Modal>
  );
}
