// Sharing a collection or environment of the server workspace in use: who has access and how,
// the explicit shares, and giving one of the candidates (a person, a group or the workspace) view
// or edit access. The list is the organisation server's; nothing of it is kept here.

import { createSignal, For, onMount, Show } from 'solid-js';
import Trash from 'lucide-solid/icons/trash';
import { Badge, Button, Dialog, IconButton, InlineError, Note, PageSection, Select } from '../../kit';
import { errorSentence } from '../../model/format';
import type { AppState } from '../../state';
import './sharing.css';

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
      setError(errorSentence(e));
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
      setError(errorSentence(e));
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

  const ACCESS_TEXT: Record<Access, string> = { view: 'can view', edit: 'can edit' };
  const NO_CANDIDATE = 'no-candidate';

  return (
    <Dialog
      open
      onClose={() => props.onClose()}
      title="Share"
      description="Who may see and change a collection or an environment of this workspace."
      size="lg"
      testId="share-dialog"
      footer={
        <Button onClick={() => props.onClose()} testId="share-close">
          Close
        </Button>
      }
    >
      <div class="sharing">
        <Select
          label="What to share"
          value={object() || null}
          options={objects().map((o) => ({ value: `${o.kind}/${o.id}`, label: `${o.name} (${o.kind})` }))}
          onChange={(v) => {
            setObject(v);
            void load();
          }}
          testId="share-object"
        />
        <Show when={error()}>
          <InlineError testId="share-error">{error()}</InlineError>
        </Show>
        <Show when={list()}>
          {(l) => (
            <div class="sharing" data-testid="share-list">
              <Show when={!l().canShare}>
                <Note testId="share-read-only">You can see who has access, but not change it.</Note>
              </Show>
              <PageSection title="People with access">
                <ul class="sharing-list">
                  <For each={l().people}>
                    {(p) => (
                      <li class="sharing-item" data-testid="share-person">
                        <span class="sharing-main">
                          <span class="sharing-name">{p.name}</span>
                          <span class="sharing-detail">
                            {p.email} · through {p.through.map((w) => (w.name ? `${WAY_TEXT[w.kind] ?? w.kind} ${w.name}` : WAY_TEXT[w.kind] ?? w.kind)).join(', ')}
                          </span>
                        </span>
                        <Badge kind="state" tone={p.access === 'edit' ? 'accent' : 'neutral'}>
                          {ACCESS_TEXT[p.access]}
                        </Badge>
                      </li>
                    )}
                  </For>
                </ul>
              </PageSection>
              <PageSection title="Shared with">
                <Show when={l().shares.length > 0} fallback={<Note>Not shared with anyone directly.</Note>}>
                  <ul class="sharing-list">
                    <For each={l().shares}>
                      {(sh) => (
                        <li class="sharing-item" data-testid="share-entry">
                          <span class="sharing-main sharing-name">
                            {sh.name}: {ACCESS_TEXT[sh.access]}
                          </span>
                          <IconButton label={`Stop sharing with ${sh.name}`} icon={Trash} size="sm" variant="danger" disabled={!l().canShare} onClick={() => void change(sh.sharee, null)} testId="share-remove" />
                        </li>
                      )}
                    </For>
                  </ul>
                </Show>
              </PageSection>
              <Show when={l().candidates}>
                <form
                  class="sharing-add"
                  onSubmit={(e) => {
                    e.preventDefault();
                    const picked = candidates().find((c) => `${c.sharee.kind}/${c.sharee.id}` === candidate());
                    if (picked) void change(picked.sharee, access());
                  }}
                >
                  <Select
                    label="Share with"
                    value={candidate() || NO_CANDIDATE}
                    options={[{ value: NO_CANDIDATE, label: 'Choose whom to share with', disabled: true }, ...candidates().map((c) => ({ value: `${c.sharee.kind}/${c.sharee.id}`, label: c.label }))]}
                    onChange={(v) => setCandidate(v === NO_CANDIDATE ? '' : v)}
                    class="sharing-grow"
                    testId="share-candidate"
                  />
                  <Select
                    label="Access"
                    value={access()}
                    options={[
                      { value: 'view', label: 'Can view' },
                      { value: 'edit', label: 'Can edit' },
                    ]}
                    onChange={setAccess}
                    testId="share-access"
                  />
                  <Button type="submit" variant="primary" disabled={!l().canShare || candidate() === ''} testId="share-add">
                    Share
                  </Button>
                </form>
              </Show>
            </div>
          )}
        </Show>
      </div>
    </Dialog>
  );
}
