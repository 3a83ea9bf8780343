// The git panel of a collection: link it to a working folder (with an optional remote and access
// token, which goes to the keychain and never comes back), its status, commit, pull and push,
// branches, and the documents a pull left in conflict, each opened field by field.

import { createEffect, createSignal, For, on, Show } from 'solid-js';
import { describe } from '../api/errors';
import type { AppState } from '../state';
import { keepCollectionChosen } from './chosen';
import { ConflictPanel, type ConflictChoice, type ConflictView } from './conflict';

interface LinkConflict {
  kind: 'collection' | 'environment';
  id: string;
  name: string | null;
}

interface LinkStatus {
  folder: string;
  remote: string | null;
  token: boolean;
  branch: string | null;
  changes: number;
  ahead: number;
  behind: number;
  conflicts: LinkConflict[];
}

interface Branch {
  name: string;
  current: boolean;
}

export function GitScreen(props: { state: AppState; onClose: () => void }) {
  const s = props.state;
  const [collection, setCollection] = createSignal<string>(s.collectionList()[0]?.id ?? '');
  const [link, setLink] = createSignal<LinkStatus | null>(null);
  const [branches, setBranches] = createSignal<Branch[]>([]);
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const [folder, setFolder] = createSignal('');
  const [remote, setRemote] = createSignal('');
  const [token, setToken] = createSignal('');
  const [message, setMessage] = createSignal('');
  const [newBranch, setNewBranch] = createSignal('');
  const [conflict, setConflict] = createSignal<ConflictView | null>(null);

  const loadBranches = async (id: string) => {
    try {
      setBranches(await s.client.call<Branch[]>('git_branches', { collection: id }));
    } catch {
      setBranches([]);
    }
  };
  const show = async (answer: { link: LinkStatus | null }, id: string) => {
    setLink(answer.link);
    if (answer.link) await loadBranches(id);
    else setBranches([]);
  };
  const load = async () => {
    const id = collection();
    if (!id) return;
    try {
      await show(await s.client.call<{ link: LinkStatus | null }>('git_status', { collection: id }), id);
      setError(null);
    } catch (e) {
      setError(describe(e));
    }
  };
  keepCollectionChosen(s, () => collection() || null, (id) => setCollection(id ?? ''));
  createEffect(on(collection, () => void load()));

  // Every action answers the link status; the store may have changed under the collection.
  const act = async (command: string, args: Record<string, unknown>, reload = false) => {
    const id = collection();
    setBusy(true);
    try {
      await show(await s.client.call<{ link: LinkStatus | null }>(command, { collection: id, ...args }), id);
      setError(null);
      if (reload) await s.loadAll();
      return true;
    } catch (e) {
      setError(describe(e));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const linkNow = async () => {
    const args: Record<string, unknown> = { folder: folder() };
    if (remote().trim()) args.remote = remote();
    if (token()) args.token = token();
    if (await act('git_link', args, true)) setToken('');
  };
  const openConflict = async (c: LinkConflict) => {
    try {
      setConflict(await s.client.call<ConflictView>('git_conflict_get', { collection: collection(), kind: c.kind, id: c.id }));
      setError(null);
    } catch (e) {
      setError(describe(e));
    }
  };
  const choose = async (choice: ConflictChoice) => {
    const c = conflict();
    if (!c) return;
    if (await act('git_conflict_resolve', { kind: c.kind, id: c.id, choice }, true)) setConflict(null);
  };

  return (
    <section class="runner" data-testid="git">
      <header class="runner-bar">
        <h2>Git</h2>
        <select aria-label="Collection" value={collection()} onChange={(e) => setCollection(e.currentTarget.value)} data-testid="git-collection">
          <For each={s.collectionList()}>{(c) => <option value={c.id}>{c.name}</option>}</For>
        </select>
        <span class="spacer" />
        <button onClick={() => void load()} data-testid="git-refresh">Refresh</button>
        <button onClick={() => props.onClose()} data-testid="git-close">Close</button>
      </header>
      <Show when={error()}>
        <p class="field-error" role="alert" data-testid="git-error">{error()}</p>
      </Show>
      <Show
        when={link()}
        fallback={
          <form
            class="git-link"
            onSubmit={(e) => {
              e.preventDefault();
              void linkNow();
            }}
            data-testid="git-link-form"
          >
            <p>Keep this collection in a Git repository on this computer.</p>
            <label>
              Folder (full path)
              <input value={folder()} onInput={(e) => setFolder(e.currentTarget.value)} placeholder="/home/me/api" data-testid="git-folder" />
            </label>
            <label>
              Remote (optional)
              <input value={remote()} onInput={(e) => setRemote(e.currentTarget.value)} placeholder="https://example.com/team/api.git" data-testid="git-remote" />
            </label>
            <label>
              Access token (optional, kept in the keychain)
              <input type="password" autocomplete="off" value={token()} onInput={(e) => setToken(e.currentTarget.value)} data-testid="git-token" />
            </label>
            <button type="submit" disabled={busy() || !collection()} data-testid="git-link">Link</button>
          </form>
        }
      >
        {(l) => (
          <div class="git-status" data-testid="git-status">
            <dl>
              <dt>Folder</dt>
              <dd data-testid="git-status-folder">{l().folder}</dd>
              <dt>Branch</dt>
              <dd data-testid="git-status-branch">{l().branch ?? '(detached)'}</dd>
              <dt>Remote</dt>
              <dd data-testid="git-status-remote">{l().remote ?? 'none'}</dd>
              <dt>Token</dt>
              <dd data-testid="git-status-token">{l().token ? 'stored' : 'none'}</dd>
              <dt>Changes</dt>
              <dd data-testid="git-status-changes">{l().changes}</dd>
              <dt>Ahead / behind</dt>
              <dd data-testid="git-status-ahead-behind">{`${l().ahead} / ${l().behind}`}</dd>
            </dl>
            <div class="actions">
              <input value={message()} onInput={(e) => setMessage(e.currentTarget.value)} placeholder="Commit message" data-testid="git-message" />
              <button
                disabled={busy()}
                onClick={async () => {
                  if (await act('git_commit', { message: message() })) setMessage('');
                }}
                data-testid="git-commit"
              >
                Commit
              </button>
              <button disabled={busy()} onClick={() => void act('git_pull', {}, true)} data-testid="git-pull">Pull</button>
              <button disabled={busy()} onClick={() => void act('git_push', {})} data-testid="git-push">Push</button>
              <button class="danger" disabled={busy()} onClick={() => void act('git_unlink', {})} data-testid="git-unlink">Unlink</button>
            </div>
            <h3>Branches</h3>
            <ul data-testid="git-branches">
              <For each={branches()}>
                {(b) => (
                  <li data-testid="git-branch">
                    <span data-testid="git-branch-name">{b.name}</span>
                    <Show when={b.current} fallback={<button disabled={busy()} onClick={() => void act('git_switch', { branch: b.name }, true)} data-testid="git-branch-switch">Switch</button>}>
                      <em> (current)</em>
                    </Show>
                  </li>
                )}
              </For>
            </ul>
            <div class="actions">
              <input value={newBranch()} onInput={(e) => setNewBranch(e.currentTarget.value)} placeholder="New branch" data-testid="git-new-branch" />
              <button
                disabled={busy() || !newBranch().trim()}
                onClick={async () => {
                  if (await act('git_branch_create', { branch: newBranch() })) setNewBranch('');
                }}
                data-testid="git-branch-create"
              >
                Create branch
              </button>
            </div>
            <Show when={l().conflicts.length > 0}>
              <h3>Conflicts</h3>
              <ul data-testid="git-conflicts">
                <For each={l().conflicts}>
                  {(c) => (
                    <li data-testid="git-conflict">
                      <button onClick={() => void openConflict(c)} data-testid="git-conflict-open">
                        {`${c.kind === 'collection' ? 'Collection' : 'Environment'} ${c.name ?? c.id}`}
                      </button>
                    </li>
                  )}
                </For>
              </ul>
            </Show>
            <Show when={conflict()} keyed>
              {(v) => <ConflictPanel view={v} theirsLabel="Theirs" busy={busy()} onChoose={(c) => void choose(c)} onClose={() => setConflict(null)} />}
            </Show>
          </div>
        )}
      </Show>
    </section>
  );
}
