// The git panel of a collection: link it to a working folder (with an optional remote and access
// token, which goes to the keychain and never comes back), its status, commit, pull and push,
// branches, and the documents a pull left in conflict, each opened field by field.

import ArrowDownToLine from 'lucide-solid/icons/arrow-down-to-line';
import ArrowUpFromLine from 'lucide-solid/icons/arrow-up-from-line';
import GitBranch from 'lucide-solid/icons/git-branch';
import GitCommit from 'lucide-solid/icons/git-commit-horizontal';
import Link from 'lucide-solid/icons/link';
import Plus from 'lucide-solid/icons/plus';
import RefreshCw from 'lucide-solid/icons/refresh-cw';
import RotateCcw from 'lucide-solid/icons/rotate-ccw';
import Unlink from 'lucide-solid/icons/unplug';
import { createEffect, createSignal, For, on, Show } from 'solid-js';
import { Badge, Button, EmptyState, Facts, FormActions, FormGrid, InlineError, Note, Page, PageSection, Select, TextField } from '../../kit';
import { errorSentence } from '../../model/format';
import type { AppState } from '../../state';
import { keepCollectionChosen } from '../collections/chosen';
import { useCommands } from '../../frame/commands';
import { ConflictPanel, type ConflictChoice, type ConflictView } from './conflict';
import './git.css';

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
  // What failed, a sentence about what to do next, and the action to try again where one helps.
  const [error, setError] = createSignal<{ text: string; after?: string; retry?: () => void } | null>(null);
  const [busy, setBusy] = createSignal(false);
  const [folder, setFolder] = createSignal('');
  const [remote, setRemote] = createSignal('');
  const [token, setToken] = createSignal('');
  const [message, setMessage] = createSignal('');
  const [newBranch, setNewBranch] = createSignal('');
  const [conflict, setConflict] = createSignal<ConflictView | null>(null);

  useCommands(() => {
    const l = link();
    if (!l) return [];
    return [
      {
        id: 'git:commit',
        title: 'Commit the changes',
        group: 'Git',
        icon: GitCommit,
        shortcut: 'screen-start',
        run: () => void act('git_commit', { message: message() }, 'commit the changes').then((done) => done && setMessage('')),
        enabled: () => !busy() && l.changes > 0 && message().trim() !== '',
      },
      { id: 'git:push', title: 'Push to the remote', group: 'Git', icon: ArrowUpFromLine, run: () => void act('git_push', {}, 'push'), enabled: () => !busy() && !!l.remote },
    ];
  });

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
  const status = async () => {
    const id = collection();
    if (id) await show(await s.client.call<{ link: LinkStatus | null }>('git_status', { collection: id }), id);
  };
  const load = async () => {
    try {
      await status();
      setError(null);
    } catch (e) {
      setError({ text: errorSentence(e, 'read the repository'), retry: () => void load() });
    }
  };
  keepCollectionChosen(s, () => collection() || null, (id) => setCollection(id ?? ''));
  createEffect(on(collection, () => void load()));

  // Every action answers the link status; the store may have changed under the collection.
  const act = async (command: string, args: Record<string, unknown>, doing: string, reload = false, after?: string, retry?: () => void) => {
    const id = collection();
    setBusy(true);
    try {
      await show(await s.client.call<{ link: LinkStatus | null }>(command, { collection: id, ...args }), id);
      setError(null);
      if (reload) await s.loadAll();
      return true;
    } catch (e) {
      setError({ text: errorSentence(e, doing), after, retry });
      // The folder may have moved on before the failure (a fetch done, a merge begun): show it as it is.
      await status().catch(() => undefined);
      return false;
    } finally {
      setBusy(false);
    }
  };

  const linkNow = async () => {
    const args: Record<string, unknown> = { folder: folder() };
    if (remote().trim()) args.remote = remote();
    if (token()) args.token = token();
    if (await act('git_link', args, 'link the folder', true)) setToken('');
  };
  const openConflict = async (c: LinkConflict) => {
    try {
      setConflict(await s.client.call<ConflictView>('git_conflict_get', { collection: collection(), kind: c.kind, id: c.id }));
      setError(null);
    } catch (e) {
      setError({ text: errorSentence(e, 'open the conflict') });
    }
  };
  // A failed pull leaves the collection as it was; the way on is said under the error.
  const pull = () =>
    act('git_pull', {}, 'pull',
      true,
      'Commit or settle what is open here first, check that the remote can be reached and that its token is still valid, then pull again.',
      () => void pull(),
    );
  const choose = async (choice: ConflictChoice) => {
    const c = conflict();
    if (!c) return;
    if (await act('git_conflict_resolve', { kind: c.kind, id: c.id, choice }, 'settle the conflict', true)) setConflict(null);
  };

  const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

  return (
    <Page
      title="Git"
      subtitle="Keep a collection in a Git repository: commit, pull, push and switch branches."
      onClose={props.onClose}
      closeTestId="git-close"
      testId="git"
      actions={
        <>
          <Select
            label="Collection"
            labelHidden
            value={collection() || null}
            placeholder="No collection"
            options={s.collectionList().map((c) => ({ value: c.id, label: c.name }))}
            onChange={setCollection}
            testId="git-collection"
          />
          {/* Until the collection is linked there is nothing to read again. */}
          <Show when={link()}>
            <Button variant="quiet" icon={RefreshCw} onClick={() => void load()} testId="git-refresh">
              Refresh
            </Button>
          </Show>
        </>
      }
    >
      <Show when={error()}>
        {(e) => (
          <div class="git-failure" data-testid="git-failure">
            <InlineError testId="git-error">{e().text}</InlineError>
            <Show when={e().after}>
              <Note>{e().after}</Note>
            </Show>
            <Show when={e().retry}>
              {(retry) => (
                <FormActions>
                  <Button size="sm" icon={RotateCcw} disabled={busy()} onClick={() => retry()()} testId="git-retry">
                    Try again
                  </Button>
                  <Button size="sm" variant="quiet" onClick={() => setError(null)} testId="git-dismiss">
                    Dismiss
                  </Button>
                </FormActions>
              )}
            </Show>
          </div>
        )}
      </Show>
      <Show when={s.collectionList().length > 0} fallback={<EmptyState icon={GitBranch} title="No collection yet." text="Create a collection first; then keep it in a repository here." />}>
        <Show
          when={link()}
          fallback={
            <PageSection title="Link to a repository" description="Keep this collection in a Git repository on this computer.">
              <form
                class="git-form"
                onSubmit={(e) => {
                  e.preventDefault();
                  void linkNow();
                }}
                data-testid="git-link-form"
              >
                <FormGrid min="260px" class="git-grid">
                  <TextField label="Folder" description="The folder's full path." mono value={folder()} onInput={setFolder} placeholder="/home/me/api" testId="git-folder" />
                  <TextField label="Remote" description="Optional; where pull and push go." mono value={remote()} onInput={setRemote} placeholder="https://example.com/team/api.git" testId="git-remote" />
                  <TextField label="Access token" description="Optional; kept in the keychain and never shown again." type="password" autocomplete="off" value={token()} onInput={setToken} testId="git-token" />
                </FormGrid>
                <FormActions>
                  <Button type="submit" variant="primary" icon={Link} busy={busy()} disabled={!collection() || folder().trim() === ''} testId="git-link">
                    Link
                  </Button>
                </FormActions>
              </form>
            </PageSection>
          }
        >
          {(l) => (
            <div class="git-status" data-testid="git-status">
              <Facts
                items={[
                  { label: 'Branch', value: l().branch ?? 'Detached', testId: 'git-status-branch' },
                  { label: 'Changes', value: l().changes, tone: l().changes > 0 ? 'warn' : undefined, testId: 'git-status-changes' },
                  { label: 'Ahead / behind', value: `${l().ahead} / ${l().behind}`, testId: 'git-status-ahead-behind' },
                  { label: 'Conflicts', value: l().conflicts.length, tone: l().conflicts.length > 0 ? 'bad' : undefined },
                ]}
              />
              <dl class="git-where">
                <dt>Folder</dt>
                <dd data-testid="git-status-folder">{l().folder}</dd>
                <dt>Remote</dt>
                <dd data-testid="git-status-remote">{l().remote ?? 'None'}</dd>
                <dt>Token</dt>
                <dd data-testid="git-status-token">{l().token ? 'Stored in the keychain' : 'None'}</dd>
              </dl>

              <Show when={l().conflicts.length > 0}>
                <PageSection title="Conflicts" description={`The pull stopped at ${plural(l().conflicts.length, 'document that', 'documents that')} changed on both sides. Open each, choose what to keep, and the merge is committed once all are settled.`}>
                  <ul class="git-list" data-testid="git-conflicts">
                    <For each={l().conflicts}>
                      {(c) => (
                        <li class="git-item" data-testid="git-conflict">
                          <Badge kind="state" tone="bad" dot>
                            Conflict
                          </Badge>
                          <Button size="sm" variant="quiet" onClick={() => void openConflict(c)} testId="git-conflict-open">
                            {`${c.kind === 'collection' ? 'Collection' : 'Environment'} ${c.name ?? c.id}`}
                          </Button>
                        </li>
                      )}
                    </For>
                  </ul>
                  <Show when={conflict()} keyed>
                    {(v) => <ConflictPanel view={v} theirsLabel="Theirs" busy={busy()} onChoose={(c) => void choose(c)} onClose={() => setConflict(null)} />}
                  </Show>
                </PageSection>
              </Show>

              <PageSection title="Changes" description={l().changes === 0 ? 'Nothing to commit: the folder holds what the workspace holds.' : `${plural(l().changes, 'file differs', 'files differ')} from the last commit.`}>
                <form
                  class="git-row"
                  onSubmit={async (e) => {
                    e.preventDefault();
                    if (await act('git_commit', { message: message() }, 'commit the changes')) setMessage('');
                  }}
                >
                  <TextField label="Commit message" labelHidden value={message()} onInput={setMessage} placeholder="What changed, in a line" class="git-grow" testId="git-message" />
                  <Button type="submit" variant="primary" icon={GitCommit} disabled={busy() || l().changes === 0 || message().trim() === ''} testId="git-commit">
                    Commit
                  </Button>
                </form>
              </PageSection>

              <PageSection title="Remote" description={l().remote ? `${plural(l().ahead, 'commit', 'commits')} to push, ${plural(l().behind, 'commit', 'commits')} to pull.` : 'No remote is set: commits stay in this folder.'}>
                <FormActions>
                  <Button icon={ArrowDownToLine} busy={busy()} disabled={!l().remote} onClick={() => void pull()} testId="git-pull">
                    Pull
                  </Button>
                  <Button icon={ArrowUpFromLine} disabled={busy() || !l().remote} onClick={() => void act('git_push', {}, 'push')} testId="git-push">
                    Push
                  </Button>
                </FormActions>
              </PageSection>

              <PageSection title="Branches">
                <ul class="git-list" data-testid="git-branches">
                  <For each={branches()}>
                    {(b) => (
                      <li class="git-item" data-testid="git-branch">
                        <GitBranch size={14} aria-hidden="true" />
                        <span class="git-item-name" data-testid="git-branch-name">
                          {b.name}
                        </span>
                        <Show
                          when={b.current}
                          fallback={
                            <Button size="sm" variant="quiet" disabled={busy()} onClick={() => void act('git_switch', { branch: b.name }, 'switch branches', true)} aria-label={`Switch to ${b.name}`} testId="git-branch-switch">
                              Switch
                            </Button>
                          }
                        >
                          <Badge kind="state" tone="accent">
                            Current
                          </Badge>
                        </Show>
                      </li>
                    )}
                  </For>
                </ul>
                <form
                  class="git-row"
                  onSubmit={async (e) => {
                    e.preventDefault();
                    if (newBranch().trim() && (await act('git_branch_create', { branch: newBranch() }, 'create the branch'))) setNewBranch('');
                  }}
                >
                  <TextField label="New branch" labelHidden mono value={newBranch()} onInput={setNewBranch} placeholder="New branch name" class="git-grow" testId="git-new-branch" />
                  <Button type="submit" icon={Plus} disabled={busy() || !newBranch().trim()} testId="git-branch-create">
                    Create branch
                  </Button>
                </form>
              </PageSection>

              <PageSection title="Unlink" description="The collection stays in the workspace and the folder stays on disk; they are no longer kept together.">
                <FormActions>
                  <Button variant="danger" icon={Unlink} disabled={busy()} onClick={() => void act('git_unlink', {}, 'unlink the folder')} testId="git-unlink">
                    Unlink
                  </Button>
                </FormActions>
              </PageSection>
            </div>
          )}
        </Show>
      </Show>
    </Page>
  );
}
