// The stored cookie jar of the workspace, by domain: each cookie's name, value, path and flags,
// deleted one at a time or all at once.

import CookieIcon from 'lucide-solid/icons/cookie';
import RefreshCw from 'lucide-solid/icons/refresh-cw';
import Trash from 'lucide-solid/icons/trash';
import { createSignal, For, onMount, Show } from 'solid-js';
import { Badge, Button, EmptyState, IconButton, InlineError, Page, PageSection, Table } from '../../kit';
import { absoluteTime, errorSentence, relativeTime } from '../../model/format';
import type { AppState } from '../../state';
import { useCommands } from '../../frame/commands';

interface CookieRow {
  name: string;
  value: string;
  domain: string;
  path: string;
  secure: boolean;
  http_only: boolean;
  expires: string | null;
}

export function CookiesScreen(props: { state: AppState; onClose: () => void }) {
  const s = props.state;
  const [rows, setRows] = createSignal<CookieRow[]>([]);
  const [error, setError] = createSignal<string | null>(null);
  const load = async () => {
    try {
      setRows(await s.client.call<CookieRow[]>('cookies_list'));
      setError(null);
    } catch (e) {
      setError(errorSentence(e, 'read the cookies'));
    }
  };
  onMount(() => void load());
  const domains = () => [...new Set(rows().map((r) => r.domain))].sort();
  const act = async (command: string, args: Record<string, unknown>, doing: string) => {
    try {
      await s.client.call(command, args);
    } catch (e) {
      setError(errorSentence(e, doing));
    }
    await load();
  };
  useCommands(() => [
    { id: 'cookies:clear', title: 'Clear all cookies', group: 'Cookies', icon: Trash, run: () => void act('cookies_clear', {}, 'clear the cookies'), enabled: () => rows().length > 0 },
    { id: 'cookies:refresh', title: 'Refresh the cookies', group: 'Cookies', icon: RefreshCw, run: () => void load() },
  ]);
  return (
    <Page
      title="Cookies"
      subtitle="Cookies the workspace's requests were given, sent again to the hosts that set them."
      onClose={props.onClose}
      closeTestId="cookies-close"
      testId="cookies"
      actions={
        <>
          <Button variant="quiet" icon={RefreshCw} onClick={() => void load()} testId="cookies-refresh">
            Refresh
          </Button>
          <Button variant="danger" icon={Trash} disabled={rows().length === 0} onClick={() => void act('cookies_clear', {}, 'clear the cookies')} testId="cookies-clear">
            Clear all
          </Button>
        </>
      }
    >
      <Show when={error()}>
        <InlineError>{error()}</InlineError>
      </Show>
      <Show when={rows().length > 0} fallback={<EmptyState icon={CookieIcon} title="No cookies are stored." text="Cookies that responses set appear here, by domain." testId="cookies-empty" />}>
        <For each={domains()}>
          {(domain) => (
            <PageSection title={domain} testId="cookie-domain">
              <Table
                label={`Cookies of ${domain}`}
                rowTestId="cookie"
                rows={rows().filter((r) => r.domain === domain)}
                rowKey={(r) => `${r.name}\n${r.path}`}
                columns={[
                  { key: 'name', header: 'Name', width: '20%', mono: true, text: (r) => r.name, cell: (r) => <span data-testid="cookie-name">{r.name}</span> },
                  { key: 'value', header: 'Value', mono: true, text: (r) => r.value },
                  { key: 'path', header: 'Path', width: '12%', mono: true, text: (r) => r.path },
                  {
                    key: 'flags',
                    header: 'Flags',
                    width: '150px',
                    text: (r) => [r.secure ? 'Secure' : '', r.http_only ? 'HttpOnly' : ''].filter(Boolean).join(', '),
                    cell: (r) => (
                      <>
                        <Show when={r.secure}>
                          <Badge kind="state" tone="good">Secure</Badge>
                        </Show>
                        <Show when={r.http_only}>
                          <Badge kind="state" tone="neutral">HttpOnly</Badge>
                        </Show>
                      </>
                    ),
                  },
                  {
                    key: 'expires',
                    header: 'Expires',
                    width: '130px',
                    text: (r) => (r.expires ? absoluteTime(r.expires) : 'When the app closes'),
                    cell: (r) => <span>{r.expires ? relativeTime(r.expires) : 'End of session'}</span>,
                  },
                  {
                    key: 'actions',
                    header: '',
                    width: '48px',
                    align: 'end',
                    cell: (r) => (
                      <IconButton label={`Delete cookie ${r.name}`} icon={Trash} variant="danger" size="sm" onClick={() => void act('cookies_delete', { name: r.name, domain: r.domain, path: r.path }, 'delete the cookie')} testId="cookie-delete" />
                    ),
                  },
                ]}
              />
            </PageSection>
          )}
        </For>
      </Show>
    </Page>
  );
}
