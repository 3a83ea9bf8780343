// The headers a send adds by itself, as the request's Headers pane lists them before sending:
// the Host of the URL, the body's Content-Type and Content-Length, and the header the auth puts
// on. A header the user set by hand is theirs, and is not listed.

import type { AuthJson } from '../api/types';
import { CONTENT_TYPES, type Draft } from './request';

export interface AutoHeader {
  name: string;
  value: string;
  // What adds it.
  why: string;
}

function authority(url: string): string | null {
  const m = /^[a-z][a-z0-9+.-]*:\/\/([^/?#]*)/i.exec(url.trim());
  if (!m) return null;
  const host = m[1]!.replace(/^[^@]*@/, '');
  return host === '' ? null : host;
}

// The header the auth puts on, its credential never shown.
function authHeader(auth: AuthJson): AutoHeader | null {
  const from = 'the auth';
  switch (auth.type) {
    case 'basic':
      return { name: 'Authorization', value: 'Basic (user name and password, encoded)', why: from };
    case 'bearer':
      return { name: 'Authorization', value: 'Bearer (the token)', why: from };
    case 'oauth2':
      return { name: 'Authorization', value: 'Bearer (the access token)', why: from };
    case 'digest':
      return { name: 'Authorization', value: 'Digest (answering the server’s challenge)', why: from };
    case 'ntlm':
      return { name: 'Authorization', value: 'NTLM (negotiated with the server)', why: from };
    case 'aws_sig_v4':
      return { name: 'Authorization', value: 'AWS4-HMAC-SHA256 (the request’s signature)', why: from };
    case 'api_key':
      return auth.placement === 'header' && auth.name.trim() !== '' ? { name: auth.name.trim(), value: '(the key)', why: from } : null;
    default:
      return null;
  }
}

// `inherited` is the auth an inheriting request gets, where the tab knows it.
export function automaticHeaders(draft: Draft, inherited: AuthJson | null = null): AutoHeader[] {
  const set = new Set(draft.headers.filter((h) => h.enabled && h.name.trim() !== '').map((h) => h.name.trim().toLowerCase()));
  const out: AutoHeader[] = [];
  const add = (h: AutoHeader | null) => h && !set.has(h.name.toLowerCase()) && !out.some((o) => o.name.toLowerCase() === h.name.toLowerCase()) && out.push(h);
  const host = authority(draft.url);
  add(host ? { name: 'Host', value: host, why: 'the URL' } : null);
  const type = CONTENT_TYPES[draft.bodyKind];
  if (type) add({ name: 'Content-Type', value: type, why: 'the body' });
  if (draft.bodyKind === 'multipart') add({ name: 'Content-Type', value: 'multipart/form-data; boundary=(chosen when sent)', why: 'the body' });
  if (draft.bodyKind !== 'none') add({ name: 'Content-Length', value: '(counted when sent)', why: 'the body' });
  add(authHeader(draft.auth.type === 'inherit' ? (inherited ?? draft.auth) : draft.auth));
  return out;
}
