// The stored cookie jar of the workspace, by domain: each cookie's name, value, path and flags,
// deleted one at a time or all at once.

import { createSignal, For, onMount, Show } from 'solid-js';
import { describe } from '../api/errors';
import type { AppState } from '../state';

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
      setError(describe(e));
    }
  };
  onMount(() => void load());
  const domains = () => [...new Set(rows().map((r) => r.domain))].sort();
  const act = async (command: string, args: Record<string, unknown>) => {
    try {
      await s.client.call(command, args);
    } catch (e) {
      setError(describe(e));
    }
    await load();
  };
  return (
    <section class="runner" data-testid="cookies">
      <header class="runner-bar">
        <h2>Cookies</h2>
        <span class="spacer" />
        <button onClick={() => void load()} data-testid="cookies-refresh">Refresh</button>
        <button class="danger" disabled={rows().length === 0} onClick={() => void act('cookies_clear', {})} data-testid="cookies-clear">
          Clear all
        </button>
        <button onClick={() => props.onClose()} data-testid="cookies-close">Close</button>
      </header>
      <Show when={error()}>
        <p class="field-error">{error()}</p>
      </Show>
      <Show when={rows().length > 0} fallback={<p data-testid="cookies-empty">No cookies are stored.</p>}>
        <For each={domains()}>
          {(domain) => (
            <div data-testid="cookie-domain">
              <h3>{domain}</h3>
              <table class="rows">
                <tbody>
                  <For each={rows().filter((r) => r.domain === domain)}>
                    {(r) => (
                      <tr data-testid="cookie">
                        <td data-testid="cookie-name">{r.name}</td>
                        <td>{r.value}</td>
                        <td>{r.path}</td>
                        <td>{[r.secure ? 'Secure' : '', r.http_only ? 'HttpOnly' : '', r.expires ? `until ${r.expires}` : 'session'].filter(Boolean).join(' · ')}</td>
                        <td>
                          <button onClick={() => void act('cookies_delete', { name: r.name, domain: r.domain, path: r.path })} data-testid="cookie-delete">
                            Delete
                          </button>
                        </td>
                      </tr>
                    )}
                  </For>
                </tbody>
              </table>
            </div>
          )}
        </For>
      </Show>
    </section>
  );
}
