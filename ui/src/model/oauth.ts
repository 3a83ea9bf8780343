// OAuth 2.0 as the auth pane holds it: the grants and their fields, the token reference a
// configuration's token field carries once a token was fetched, and what the page remembers of
// a fetched token (its expiry and scope) to tell the user its state.

import type { Uuid } from '../api/types';
import { absoluteTime } from './format';

export const GRANT_KINDS = ['code', 'client_credentials', 'password', 'refresh', 'device'] as const;

export const GRANT_LABELS: Record<string, string> = {
  code: 'Authorization code (browser, PKCE)',
  client_credentials: 'Client credentials',
  password: 'Password',
  refresh: 'Refresh token',
  device: 'Device code',
};

export const GRANT_FIELDS: Record<string, string[]> = {
  code: ['authorization_endpoint', 'token_endpoint', 'redirect_uri'],
  client_credentials: ['token_endpoint'],
  password: ['token_endpoint', 'username', 'password'],
  refresh: ['token_endpoint', 'refresh_token'],
  device: ['device_endpoint', 'token_endpoint'],
};

export interface GrantOutcome {
  token_reference: string;
  scope: string | null;
  expires_at: string | null;
  device_user_code: string | null;
}

const UUID = /^(?:urn:uuid:)?\{?([0-9a-f]{8})-?([0-9a-f]{4})-?([0-9a-f]{4})-?([0-9a-f]{4})-?([0-9a-f]{12})\}?$/i;

// The configuration id of a token reference "{{oauth:<id>}}" (spaces allowed inside the braces),
// hyphenated and lower-case; null for any other token text.
export function referencedId(token: string): Uuid | null {
  if (token.length < 4 || !token.startsWith('{{') || !token.endsWith('}}')) return null;
  const inner = token.slice(2, -2).trim();
  if (!inner.startsWith('oauth:')) return null;
  const found = UUID.exec(inner.slice('oauth:'.length));
  if (!found) return null;
  return found.slice(1).join('-').toLowerCase();
}

export function tokenReference(id: Uuid): string {
  return `{{oauth:${id}}}`;
}

// What the page remembers of a fetched token; the token itself stays in the secret store.
export interface StoredToken {
  expires_at: string | null;
  scope: string | null;
  fetched_at: string;
}

const KEY = 'quenlade.oauth.';

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function rememberToken(id: Uuid, outcome: GrantOutcome, now = new Date()): StoredToken {
  const token: StoredToken = { expires_at: outcome.expires_at || null, scope: outcome.scope, fetched_at: now.toISOString() };
  storage()?.setItem(KEY + id, JSON.stringify(token));
  return token;
}

export function readToken(id: Uuid): StoredToken | null {
  const text = storage()?.getItem(KEY + id);
  if (!text) return null;
  try {
    return JSON.parse(text) as StoredToken;
  } catch {
    return null;
  }
}

export function forgetToken(id: Uuid): void {
  storage()?.removeItem(KEY + id);
}

export interface TokenState {
  kind: 'none' | 'valid' | 'expired' | 'unknown';
  text: string;
}

// The state shown beside Get token: whether the secret store holds a token for the
// configuration, and when the page fetched it, when it expires.
export function tokenState(held: boolean, token: StoredToken | null, now: number): TokenState {
  if (!held) return { kind: 'none', text: 'No token yet' };
  const scope = token?.scope ? ` · scope ${token.scope}` : '';
  if (!token) return { kind: 'unknown', text: 'Token stored' };
  if (!token.expires_at) return { kind: 'valid', text: `Token stored, no expiry given${scope}` };
  const at = new Date(token.expires_at).getTime();
  if (Number.isNaN(at)) return { kind: 'unknown', text: `Token stored${scope}` };
  const when = absoluteTime(at);
  if (at <= now) return { kind: 'expired', text: `Token expired at ${when}; a send renews it when it can${scope}` };
  const minutes = Math.round((at - now) / 60_000);
  const left = minutes < 1 ? 'in under a minute' : minutes < 120 ? `in ${minutes} min` : `in ${Math.round(minutes / 60)} h`;
  return { kind: 'valid', text: `Token valid, expires ${when} (${left})${scope}` };
}
