// The authentication pane of a request, folder or collection: the kind of credentials and their
// fields, and for OAuth 2.0 the grant with Get token, the stored token's state and Clear token.
// Secrets show as dots until the user reveals them.

import { createResource, createSignal, For, Show, type JSX } from 'solid-js';
import { Button, FormGrid, InlineError, Note, Select, TextField, type Option } from '../../kit';
import { SecretField } from './secret_field';
import type { Client } from '../../api/client';
import type { AuthJson, AuthType, EnvironmentView, Uuid } from '../../api/types';
import { errorSentence } from '../../model/format';
import { AUTH_TYPES, authFields, blankAuth, newId } from '../../model/request';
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
} from '../../model/oauth';
import type { AuthSource } from '../../model/auth_source';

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

// A member's name in the words a person reads beside its field.
const FIELD_LABELS: Record<string, string> = {
  username: 'Username',
  password: 'Password',
  token: 'Token',
  name: 'Name',
  value: 'Value',
  client_id: 'Client ID',
  client_secret: 'Client secret',
  scope: 'Scope',
  access_key: 'Access key ID',
  secret_key: 'Secret access key',
  session_token: 'Session token',
  region: 'Region',
  service: 'Service',
  domain: 'Domain',
  workstation: 'Workstation',
  authorization_endpoint: 'Authorization URL',
  token_endpoint: 'Token URL',
  redirect_uri: 'Redirect URL',
  refresh_token: 'Refresh token',
  device_endpoint: 'Device authorization URL',
};

function fieldLabel(member: string): string {
  const known = FIELD_LABELS[member];
  if (known) return known;
  const words = member.replaceAll('_', ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

const PLACEMENTS: Option<'header' | 'query'>[] = [
  { value: 'header', label: 'Header' },
  { value: 'query', label: 'Query parameter' },
];

// One member's field: masked with a reveal when it holds a credential.
function AuthField(props: { member: string; value: string; onInput: (v: string) => void; testId: string }) {
  return (
    <Show
      when={SECRET.has(props.member)}
      fallback={<TextField label={fieldLabel(props.member)} value={props.value} onInput={props.onInput} testId={props.testId} />}
    >
      <SecretField label={fieldLabel(props.member)} value={props.value} onInput={props.onInput} testId={props.testId} />
    </Show>
  );
}

export function AuthEditor(props: {
  client: Client;
  auth: AuthJson;
  onChange: (a: AuthJson) => void;
  inheritable?: boolean;
  // What an inheriting request gets, and from where, when the tab knows its place.
  inherited?: AuthSource | null;
}) {
  const record = () => props.auth as unknown as Record<string, string>;
  const types = () => (props.inheritable === false ? AUTH_TYPES.filter((t) => t !== 'inherit') : AUTH_TYPES);
  const fields = () => authFields(props.auth).filter((f) => f !== 'placement' && !(props.auth.type === 'oauth2' && f === 'token'));
  const fieldGrid = () => (
    <FormGrid min="220px">
      <For each={fields()}>
        {(field) => (
          <AuthField member={field} value={record()[field] ?? ''} onInput={(v) => props.onChange({ ...props.auth, [field]: v } as AuthJson)} testId={`auth-${field}`} />
        )}
      </For>
    </FormGrid>
  );
  return (
    <div class="auth-editor" data-testid="auth-editor">
      <FormGrid min="220px">
        <Select
          label="Type"
          options={types().map((a) => ({ value: a, label: AUTH_LABELS[a] }))}
          value={props.auth.type}
          onChange={(t) => props.onChange(blankAuth(t))}
          testId="auth-type"
        />
        <Show when={props.auth.type === 'api_key'}>
          <Select
            label="Add it to"
            options={PLACEMENTS}
            value={(props.auth as { placement: 'header' | 'query' }).placement}
            onChange={(placement) => props.onChange({ ...props.auth, placement } as AuthJson)}
            testId="auth-placement"
          />
        </Show>
      </FormGrid>
      <Show when={props.auth.type === 'inherit'}>
        <Note testId="auth-inherited">
          {props.inherited
            ? props.inherited.type === 'none'
              ? `No auth: ${props.inherited.from} sends no credentials.`
              : `${AUTH_LABELS[props.inherited.type]} from ${props.inherited.from}.`
            : 'Uses the auth of the folder or collection this belongs to.'}
        </Note>
      </Show>
      <Show when={props.auth.type === 'none'}>
        <Note>No credentials are sent.</Note>
      </Show>
      {/* OAuth's client fields sit between its grant and the token they get. */}
      <Show when={props.auth.type === 'oauth2'} fallback={<Show when={fields().length > 0}>{fieldGrid()}</Show>}>
        <OAuthGrant client={props.client} auth={props.auth as OAuth} onChange={props.onChange}>
          {fieldGrid()}
        </OAuthGrant>
      </Show>
    </div>
  );
}

function OAuthGrant(props: { client: Client; auth: OAuth; onChange: (a: AuthJson) => void; children?: JSX.Element }) {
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
      setError(errorSentence(e));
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
      setError(errorSentence(e, 'clear the token'));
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
      setError(errorSentence(e, 'show the token'));
    }
  };

  return (
    <div class="grant" data-testid="oauth">
      <FormGrid min="220px">
        <Select
          label="Grant"
          options={GRANT_KINDS.map((k) => ({ value: k, label: GRANT_LABELS[k] ?? k }))}
          value={grant().kind}
          onChange={(kind) => {
            const members = Object.fromEntries((GRANT_FIELDS[kind] ?? []).map((m) => [m, grant()[m] ?? '']));
            props.onChange({ ...props.auth, grant: { kind, ...members } });
          }}
          testId="oauth-grant"
        />
      </FormGrid>
      <Show when={grant().kind === 'code'}>
        <Note>Get token opens the sign-in page in your browser and waits up to five minutes for it to come back to the redirect address on this machine.</Note>
      </Show>
      <Show when={grant().kind === 'device'}>
        <Note>Get token opens the verification page; enter the code shown here there. The app keeps asking until the sign-in is done.</Note>
      </Show>
      <Show when={(GRANT_FIELDS[grant().kind] ?? []).length > 0}>
        <FormGrid min="220px">
          <For each={GRANT_FIELDS[grant().kind] ?? []}>
            {(m) => <AuthField member={m} value={grant()[m] ?? ''} onInput={(v) => setGrant({ [m]: v })} testId={`oauth-${m}`} />}
          </For>
        </FormGrid>
      </Show>
      {props.children}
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
        <Note testId="oauth-device-code">
          Code to enter: <code class="oauth-code">{deviceCode()}</code>
        </Note>
      </Show>
      <Show when={revealed() !== null}>
        <pre class="oauth-revealed" data-testid="oauth-revealed">{revealed()}</pre>
      </Show>
      <Show when={error()}>
        <InlineError testId="oauth-error">{error()}</InlineError>
      </Show>
    </div>
  );
}
