// What the response viewer reads out of a send's answer: the status's class, the protocol that
// answered, the HTTP version in words, the cookies a response sets, and the waterfall rows of its
// timeline.

import type { HeaderView, PhaseJson, SendResult, TimelineJson } from '../api/types';
import { formatDuration } from './format';
import { callView } from './grpc';
import { replyText } from './graphql';
import { soapReplyOf } from './soap';

export type StatusClass = '1xx' | '2xx' | '3xx' | '4xx' | '5xx' | 'other';

export function statusClass(status: number): StatusClass {
  const c = Math.floor(status / 100);
  return c >= 1 && c <= 5 ? (`${c}xx` as StatusClass) : 'other';
}

// "HTTP/1.1", "HTTP/2" whatever spelling the answer carries; empty when it names none.
export function httpVersionLabel(version: string | null | undefined): string {
  const v = (version ?? '').trim().toLowerCase().replace(/^http\/?/, '');
  if (v === '') return '';
  if (v === '1' || v === '1.1') return 'HTTP/1.1';
  if (v === '1.0') return 'HTTP/1.0';
  if (v === '2' || v === '2.0') return 'HTTP/2';
  if (v === '3') return 'HTTP/3';
  return version!.trim();
}

export type Answered = 'HTTP' | 'GraphQL' | 'gRPC' | 'SOAP' | string;

// Which protocol's answer this is, from what the send reported beside the response: a protocol
// client names itself in its detail ("TCP", "MQTT"); a plain HTTP exchange has none.
export function answeredBy(result: SendResult): Answered {
  if (soapReplyOf(result.protocol)) return 'SOAP';
  if (callView(result)) return 'gRPC';
  if (replyText(result)) return 'GraphQL';
  const named = result.protocol && typeof result.protocol === 'object' ? (result.protocol as { protocol?: unknown }).protocol : undefined;
  // An event stream names its wire ("HTTP/1.1"), which the version beside it already says.
  return typeof named === 'string' && named.trim() !== '' && !/^http\b/i.test(named) ? named : 'HTTP';
}

// Whether the status the response carries is one a server sent. The raw socket and MQTT
// exchanges report a fixed 200 for an exchange that completed, which is no server's word.
export function hasServerStatus(answered: Answered): boolean {
  return !['TCP', 'TLS', 'UDP', 'MQTT'].includes(answered.toUpperCase());
}

export interface SetCookie {
  name: string;
  value: string;
  domain: string;
  path: string;
  expires: string;
  flags: string[];
}

// The cookies the response's Set-Cookie headers set, as a table shows them. Attributes it does
// not know are kept as flags, so nothing the server said is dropped.
export function setCookies(headers: readonly HeaderView[]): SetCookie[] {
  const out: SetCookie[] = [];
  for (const h of headers) {
    if (h.name.toLowerCase() !== 'set-cookie') continue;
    const [pair = '', ...attributes] = h.value.split(';');
    const eq = pair.indexOf('=');
    const cookie: SetCookie = {
      name: (eq < 0 ? pair : pair.slice(0, eq)).trim(),
      value: eq < 0 ? '' : pair.slice(eq + 1).trim(),
      domain: '',
      path: '',
      expires: '',
      flags: [],
    };
    for (const a of attributes) {
      const at = a.indexOf('=');
      const key = (at < 0 ? a : a.slice(0, at)).trim();
      const value = at < 0 ? '' : a.slice(at + 1).trim();
      const lower = key.toLowerCase();
      if (key === '') continue;
      if (lower === 'domain') cookie.domain = value;
      else if (lower === 'path') cookie.path = value;
      else if (lower === 'expires') cookie.expires = cookie.expires || value;
      // Max-Age wins over Expires, as a browser has it.
      else if (lower === 'max-age') cookie.expires = Number(value) > 0 ? `in ${formatDuration(Number(value) * 1000)}` : 'now';
      else cookie.flags.push(value === '' ? key : `${key}=${value}`);
    }
    out.push(cookie);
  }
  return out;
}

export interface Bar {
  phase: PhaseJson;
  depth: number;
  // Where the bar starts and how wide it is, as fractions of the whole exchange.
  left: number;
  width: number;
}

// The timeline's phases in order, nested phases under their parent, each placed on the one time
// axis of the whole exchange.
export function waterfall(timeline: TimelineJson | null | undefined): { bars: Bar[]; total: number } {
  const flat: { phase: PhaseJson; depth: number }[] = [];
  const walk = (phases: PhaseJson[], depth: number) => {
    for (const phase of phases) {
      flat.push({ phase, depth });
      walk(phase.children, depth + 1);
    }
  };
  walk(timeline?.phases ?? [], 0);
  const end = Math.max(0, ...flat.map((b) => (b.phase.start_ms ?? 0) + (b.phase.duration_ms ?? 0)));
  const total = Math.max(timeline?.total_ms ?? 0, end);
  const span = Math.max(total, 0.001);
  const bars = flat.map(({ phase, depth }) => {
    const left = Math.min(1, (phase.start_ms ?? 0) / span);
    return { phase, depth, left, width: Math.min(1 - left, (phase.duration_ms ?? 0) / span) };
  });
  return { bars, total };
}

// The bytes of a body the core sent as base64 (it was not valid UTF-8).
export function bytesOf(base64: string): Uint8Array<ArrayBuffer> {
  const raw = atob(base64);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

// A hex dump as the usual tools print it: offset, sixteen bytes, and the printable ones beside.
// Only the first `limit` bytes: past a few thousand lines nobody reads a dump.
// `perRow` is 16, or 8 where the pane is too narrow for a row of 16 and its text column.
export function hexDump(bytes: Uint8Array, limit = 64 * 1024, perRow: 8 | 16 = 16): { text: string; cut: boolean } {
  const lines: string[] = [];
  const end = Math.min(bytes.length, limit);
  const half = perRow / 2;
  const width = half * 3 - 1;
  for (let at = 0; at < end; at += perRow) {
    const row = bytes.subarray(at, Math.min(at + perRow, end));
    const hex = [...row].map((b) => b.toString(16).padStart(2, '0'));
    const left = hex.slice(0, half).join(' ');
    const right = hex.slice(half).join(' ');
    const chars = [...row].map((b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.')).join('');
    lines.push(`${at.toString(16).padStart(8, '0')}  ${left.padEnd(width)}  ${right.padEnd(width)}  |${chars}|`);
  }
  return { text: lines.join('\n'), cut: bytes.length > end };
}

// How a body is best shown: an image as a picture, bytes that are not text as a summary and a
// dump, everything else as text.
export function bodyKind(contentType: string | null | undefined, binary: boolean): 'image' | 'binary' | 'text' {
  const type = (contentType ?? '').split(';')[0]!.trim().toLowerCase();
  if (type.startsWith('image/')) return 'image';
  if (binary || /^(application\/(octet-stream|pdf|zip|gzip|x-protobuf|protobuf)|audio\/|video\/|font\/)/.test(type)) return 'binary';
  return 'text';
}

export interface ExchangeMessage {
  direction: 'sent' | 'received';
  // The text of a text message; a binary one has its bytes as hex instead.
  text: string | null;
  hex: string | null;
  // The text read as JSON, pretty, when it is a JSON object or array.
  json: string | null;
  size: number;
}

export interface ExchangeMessages {
  messages: ExchangeMessage[];
  // How the connection ended, in words.
  ended: string;
  subprotocol: string | null;
}

function prettyJson(text: string): string | null {
  if (!/^\s*[[{]/.test(text)) return null;
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return null;
  }
}

const utf8Size = (text: string) => new TextEncoder().encode(text).length;

// A WebSocket request's single exchange as the messages it passed: those the request sends (its
// templates, as sent), then what came back until the server closed or went quiet. The answer
// holds the received ones in order, without their times.
export function exchangeMessages(result: SendResult, sent: readonly { encoding?: string; body?: string }[]): ExchangeMessages | null {
  const detail = result.protocol as { protocol?: unknown; messages?: unknown; close?: unknown; subprotocol?: unknown } | undefined;
  if (!detail || typeof detail !== 'object' || detail.protocol !== 'WebSocket' || !Array.isArray(detail.messages)) return null;
  const out: ExchangeMessage[] = sent.map((m) => {
    const body = typeof m.body === 'string' ? m.body : '';
    return m.encoding === 'hex'
      ? { direction: 'sent', text: null, hex: body.replace(/\s+/g, '').toLowerCase(), json: null, size: Math.floor(body.replace(/\s+/g, '').length / 2) }
      : { direction: 'sent', text: body, hex: null, json: prettyJson(body), size: utf8Size(body) };
  });
  for (const m of detail.messages as unknown[]) {
    if (typeof m === 'string') out.push({ direction: 'received', text: m, hex: null, json: prettyJson(m), size: utf8Size(m) });
    else if (m && typeof m === 'object' && typeof (m as { binary?: unknown }).binary === 'string') {
      const hex = (m as { binary: string }).binary;
      out.push({ direction: 'received', text: null, hex, json: null, size: hex.length / 2 });
    }
  }
  const close = detail.close as { code?: unknown; reason?: unknown } | null | undefined;
  const ended =
    close && typeof close === 'object'
      ? `The server closed the connection${typeof close.code === 'number' ? ` with ${close.code}` : ''}${typeof close.reason === 'string' && close.reason !== '' ? `: ${close.reason}` : ''}.`
      : 'The server went quiet; the connection was closed.';
  return { messages: out, ended, subprotocol: typeof detail.subprotocol === 'string' ? detail.subprotocol : null };
}
