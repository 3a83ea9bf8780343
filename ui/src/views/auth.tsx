// The authentication pane of a request, folder or collection: the kind of credentials and their
// fields, and for OAuth 2.0 the grant with Get token, the stored token's state and Clear token.
// Secrets show as dots until the user reveals them.

import { createResource, createSignal, For, Show } from 'solid-js';
import { Button } from '../kit';
import type { Client } from '../api/client';
import { describe } from '../api/errors';
import type { AuthJson, AuthType, EnvironmentView, Uuid } from '../api/types';
import { AUTH_TYPES, authFields, blankAuth, newId } from '../model/request';
import './auth.css';
import {
  GRANT_FIELDS,
  GRANT_LABELS,
  GRANT_KINDS,
  referencedId,
  tokenReference,
  tokenState,
  type GrantOutcome,
  type StoredToken,
  forgetToken,
  readToken,
  rememberToken,
} from '../model/oauth';

type OAuth = Extract<AuthJson, { type: 'oauth2' }>;

const AUTH_LABELS: Record<AuthType, string> = {
  inherit: 'Inherit from parent',
  none: 'No auth',
  basic: 'Basic',
  bearer: 'Bearer token',
  api_key: 'API key',
  raw: 'Raw credential',
  oauth2: 'OAuth 2.0',
  digest: 'Digest',
  aws_sig_v4: 'AWS Signature v4',
  ntlm: 'NTLM',
};

// The members that hold a credential; endpoints, names and ids are plain text.
const SECRET = new Set(['password', 'client_secret', 'token', 'refresh_token', 'value', 'secret_key', 'session_token']);

// A field whose text shows as dots until revealed.
function SecretInput(props: { value: string; onInput: (v: string) => void; testId: string; label: string; readOnly?: boolean }) {
  const [shown, setShown] = createSignal(false);
  return (
    <span class="secret-input">
      <input
        type={shown() ? 'text' : 'password'}
        aria-label={props.label}
        value={props.value}
        readOnly={props.readOnly}
        onInput={(e) => props.onInput(e.currentTarget.value)}
        data-testid={props.testId}
      />
      <Button variant="quiet" size="sm" pressed={shown()} onClick={() => setShown(!shown())} testId={`${props.testId}-reveal`}>
        {shown() ? 'Hide' : 'Show'}
      </Button>
    </span>
  );
}

export function AuthEditor(props: { client: Client; auth: AuthJson; onChange: (a: AuthJson) => void; inheritable?: boolean }) {
  const record = () => props.auth as unknown as Record<string, string>;
  const types = () => (props.inheritable === false ? AUTH_TYPES.filter((t) => t !== 'inherit') : AUTH_TYPES);
  const fields = () => authFields(props.auth).filter((f) => f !== 'placement' && !(props.auth.type === 'oauth2' && f === 'token'));
  return (
    <div class="auth-editor" data-testid="auth-editor">
      <label class="auth-kind">
        Type
        <select value={props.auth.type} onChange={(e) => props.onChange(blankAuth(e.currentTarget.value as AuthType))} data-testid="auth-type">
          <For each={types()}>{(a) => <option value={a}>{AUTH_LABELS[a]}</option>}</For>
        </select>
      </label>
      <Show when={props.auth.type === 'inherit'}>
        <p class="hint">Uses the auth of the folder or collection this belongs to.</p>
      </Show>
      <Show when={props.auth.type === 'api_key'}>
        <label>
          Put it in the
          <select
            value={(props.auth as { placement: string }).placement}
            onChange={(e) => props.onChange({ ...props.auth, placement: e.currentTarget.value } as AuthJson)}
            data-testid="auth-placement"
          >
            <option value="header">header</option>
            <option value="query">query</option>
          </select>
        </label>
      </Show>
      <Show when={props.auth.type === 'oauth2'}>
        <OAuthGrant client={props.client} auth={props.auth as OAuth} onChange={props.onChange} />
      </Show>
      <table class="rows">
        <tbody>
          <For each={fields()}>
            {(field) => (
              <tr>
                <td>
                  <label for={`auth-${field}`}>{field.replaceAll('_', ' ')}</label>
                </td>
                <td>
                  <Show
                    when={SECRET.has(field)}
                    fallback={
                      <input
                        id={`auth-${field}`}
                        value={record()[field] ?? ''}
                        onInput={(e) => props.onChange({ ...props.auth, [field]: e.currentTarget.value } as AuthJson)}
                        data-testid={`auth-${field}`}
                      />
                    }
                  >
                    <SecretInput
                      label={field}
                      value={record()[field] ?? ''}
                      onInput={(v) => props.onChange({ ...props.auth, [field]: v } as AuthJson)}
                      testId={`auth-${field}`}
                    />
                  </Show>
                </td>
              </tr>
            )}
          </For>
        </tbody>
      </table>
    </div>
  );
}

function OAuthGrant(props: { client: Client; auth: OAuth; onChange: (a: AuthJson) => void }) {
  const grant = () => props.auth.grant;
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const [deviceCode, setDeviceCode] = createSignal<string | null>(null);
  const [revealed, setRevealed] = createSignal<string | null>(null);
  const [stored, setStored] = createSignal<StoredToken | null>(null);
  const id = () => referencedId(props.auth.token);
  const setGrant = (change: Record<string, string>) => props.onChange({ ...props.auth, grant: { ...grant(), ...change } });

  // Whether the workspace's globals hold this configuration's token: the token lives in the
  // secret store, reached through the globals variable "oauth:<id>".
  const [globals, { refetch }] = createResource(
    () => id() ?? false,
    async () => props.client.call<EnvironmentView>('environment_globals').catch(() => null),
  );
  const held = () => {
    const current = id();
    if (!current) return false;
    return (globals()?.variables ?? []).some((v) => v.name === `oauth:${current}`);
  };
  const state = () => {
    const current = id();
    void stored();
    return tokenState(held(), current ? readToken(current) : null, Date.now());
  };

  const getToken = async () => {
    const configId: Uuid = id() ?? newId();
    setBusy(true);
    setError(null);
    setDeviceCode(null);
    setRevealed(null);
    try {
      const outcome = await props.client.call<GrantOutcome>('oauth_get_token', { auth_config_id: configId, auth: { ...props.auth, token: '' } });
      if (outcome.device_user_code) setDeviceCode(outcome.device_user_code);
      setStored(rememberToken(configId, outcome));
      props.onChange({ ...props.auth, token: outcome.token_reference || tokenReference(configId) });
      await refetch();
    } catch (e) {
      setError(describe(e));
    } finally {
      setBusy(false);
    }
  };

  const clearToken = async () => {
    const current = id();
    if (!current) return;
    setError(null);
    try {
      await props.client.call('oauth_clear_token', { auth_config_id: current });
      forgetToken(current);
      setStored(null);
      setRevealed(null);
      await refetch();
    } catch (e) {
      setError(describe(e));
    }
  };

  const reveal = async () => {
    const current = id();
    const env = globals();
    if (!current || !env) return;
    if (revealed() !== null) return setRevealed(null);
    try {
      setRevealed(await props.client.call<string>('environment_reveal', { id: env.id, name: `oauth:${current}` }));
    } catch (e) {
      setError(describe(e));
    }
  };

  return (
    <div class="grant" data-testid="oauth">
      <label>
        Grant
        <select
          value={grant().kind}
          onChange={(e) => {
            const kind = e.currentTarget.value;
            const members = Object.fromEntries((GRANT_FIELDS[kind] ?? []).map((m) => [m, grant()[m] ?? '']));
            props.onChange({ ...props.auth, grant: { kind, ...members } });
          }}
          data-testid="oauth-grant"
        >
          <For each={GRANT_KINDS}>{(k) => <option value={k}>{GRANT_LABELS[k]}</option>}</For>
        </select>
      </label>
      <Show when={grant().kind === 'code'}>
        <p class="hint">Get token opens the sign-in page in your browser and waits up to five minutes for it to come back to the redirect address on this machine.</p>
      </Show>
      <Show when={grant().kind === 'device'}>
        <p class="hint">Get token opens the verification page; enter the code shown here there. The app keeps asking until the sign-in is done.</p>
      </Show>
      <For each={GRANT_FIELDS[grant().kind] ?? []}>
        {(m) => (
          <label class="grant-field">
            {m.replaceAll('_', ' ')}
            <Show when={SECRET.has(m)} fallback={<input value={grant()[m] ?? ''} onInput={(e) => setGrant({ [m]: e.currentTarget.value })} data-testid={`oauth-${m}`} />}>
              <SecretInput label={m} value={grant()[m] ?? ''} onInput={(v) => setGrant({ [m]: v })} testId={`oauth-${m}`} />
            </Show>
          </label>
        )}
      </For>
      <div class="oauth-token" data-testid="oauth-token">
        <Button variant="primary" onClick={() => void getToken()} disabled={busy()} testId="oauth-get-token">
          {busy() ? 'Getting token…' : 'Get token'}
        </Button>
        <span class={`oauth-state is-${state().kind}`} data-testid="oauth-state">{state().text}</span>
        <Show when={held()}>
          <Button onClick={() => void reveal()} pressed={revealed() !== null} testId="oauth-reveal">
            {revealed() !== null ? 'Hide token' : 'Show token'}
          </Button>
          <Button onClick={() => void clearToken()} testId="oauth-clear-token">Clear token</Button>
        </Show>
      </div>
      <Show when={deviceCode()}>
        <p data-testid="oauth-device-code">
          Code to enter: <code>{deviceCode()}</code>
        </p>
      </Show>
      <Show when={revealed() !== null}>
        <pre class="oauth-revealed" data-testid="oauth-revealed">{revealed()}</pre>
      </Show>
      <Show when={error()}>
        <p class="field-error" data-testid="oauth-error">{error()}</p>
      </Show>
    </div>
  );
}
