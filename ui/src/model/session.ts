// Live sessions as the page holds them: which kinds of request can hold one, the blank protocol
// part a kind starts from, the arguments of the session commands, and the session's log built
// from the "session-event" payloads of the host.

import type { AuthJson, RequestJson, SettingsJson, Uuid } from '../api/types';
import { blankGraphQl } from './graphql';
import { blankGrpc } from './grpc';
import { blankSoap } from './soap';

// The request kinds, in the picker's order; "http" is a plain request without a protocol part.
// A SOAP request is a single exchange, not a session; a GraphQL request is one too, but for a
// subscription, which its own pane opens as a session; so is a gRPC request, but for a streaming
// method, which its pane opens as a session too.
export const KINDS = ['http', 'graphql', 'grpc', 'web-socket', 'sse', 'mqtt', 'tcp', 'udp', 'soap'] as const;
export type Kind = (typeof KINDS)[number];

export const KIND_LABELS: Record<Kind, string> = {
  http: 'HTTP',
  graphql: 'GraphQL',
  grpc: 'gRPC',
  'web-socket': 'WebSocket',
  sse: 'Server-Sent Events',
  mqtt: 'MQTT',
  tcp: 'TCP',
  udp: 'UDP',
  soap: 'SOAP',
};

// The protocol part of a new request of that kind, with the request model's defaults.
export function blankProtocol(kind: Kind): Record<string, unknown> | null {
  switch (kind) {
    case 'http':
      return null;
    case 'web-socket':
      return { protocol: 'web-socket', subprotocols: [], deflate: false, messages: [], reconnect: false };
    case 'sse':
      return { protocol: 'sse' };
    case 'mqtt':
      return {
        protocol: 'mqtt',
        version: '5.0',
        subscriptions: [],
        topic: null,
        qos: 0,
        retain: false,
        messages: [],
        clean_start: true,
        keep_alive: 60,
      };
    case 'tcp':
      return { protocol: 'tcp', messages: [] };
    case 'udp':
      return { protocol: 'udp', messages: [], reply_timeout_ms: 2000 };
    case 'soap':
      return { ...blankSoap() };
    case 'graphql':
      return { ...blankGraphQl() };
    case 'grpc':
      return { ...blankGrpc() };
  }
}

// The kind of a request's protocol part; "other" for protocols that hold no session here.
export function kindOf(protocol: unknown): Kind | 'other' {
  if (protocol === null || protocol === undefined) return 'http';
  const tag = Array.isArray(protocol) ? protocol[0] : (protocol as { protocol?: unknown }).protocol;
  return (KINDS as readonly unknown[]).includes(tag) && tag !== 'http' ? (tag as Kind) : 'other';
}

export function holdsSession(protocol: unknown): boolean {
  const kind = kindOf(protocol);
  return kind !== 'http' && kind !== 'other' && kind !== 'soap' && kind !== 'graphql' && kind !== 'grpc';
}

export interface OpenArgs {
  collection_id: Uuid | null;
  request_id: Uuid | null;
  request: RequestJson;
  auth: AuthJson;
  settings: SettingsJson | null;
  protocol: unknown;
}

export type OpenAnswer =
  | { outcome: 'opened'; session_id: Uuid }
  | { outcome: 'failed'; cause: string; message: string };

export const ENCODINGS = ['text', 'json', 'hex'] as const;
export type Encoding = (typeof ENCODINGS)[number];

export interface Composer {
  body: string;
  encoding: Encoding;
  topic: string;
  qos: 0 | 1 | 2;
  retain: boolean;
}

export function blankComposer(): Composer {
  return { body: '', encoding: 'text', topic: '', qos: 0, retain: false };
}

// The arguments of session_send; topic, QoS and retain only for MQTT.
export function sendMessageArgs(sessionId: Uuid, composer: Composer, mqtt: boolean): Record<string, unknown> {
  const args: Record<string, unknown> = { session_id: sessionId, body: composer.body, encoding: composer.encoding };
  if (mqtt) {
    args.topic = composer.topic.trim() === '' ? null : composer.topic;
    args.qos = composer.qos;
    args.retain = composer.retain;
  }
  return args;
}

// One line of the session's log.
export type Entry =
  | { type: 'opened'; target: string }
  | { type: 'note'; text: string }
  | {
      type: 'message';
      at: string;
      direction: 'sent' | 'received';
      kind: string;
      text?: string;
      hex?: string;
      size: number;
      meta: Record<string, string>;
    }
  | { type: 'closed'; reason: string };

// The entry of a "session-event" payload for `sessionId`; null for other sessions' events and
// payloads that are not events.
export function entryOf(payload: unknown, sessionId: Uuid): Entry | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const event = payload as { session_id?: unknown; type?: unknown };
  if (event.session_id !== sessionId) return null;
  switch (event.type) {
    case 'message': {
      // The host nests the message's members under "message"; a flat event is read the same.
      const record = payload as Record<string, unknown>;
      const inner = typeof record.message === 'object' && record.message !== null ? (record.message as Record<string, unknown>) : record;
      return {
        type: 'message',
        at: String(inner.at ?? ''),
        direction: inner.direction === 'sent' ? 'sent' : 'received',
        kind: String(inner.kind ?? ''),
        ...(typeof inner.text === 'string' ? { text: inner.text } : {}),
        ...(typeof inner.hex === 'string' ? { hex: inner.hex } : {}),
        size: typeof inner.size === 'number' ? inner.size : 0,
        meta: typeof inner.meta === 'object' && inner.meta !== null ? (inner.meta as Record<string, string>) : {},
      };
    }
    case 'opened':
    case 'note':
    case 'closed': {
      const { session_id: _id, seq: _seq, ...entry } = payload as Record<string, unknown>;
      return entry as unknown as Entry;
    }
    default:
      return null;
  }
}

// The host's running message number of a "session-event" payload (its "seq"); null from a host
// that does not number them.
export function seqOf(payload: unknown): number | null {
  const seq = (payload as { seq?: unknown } | null)?.seq;
  return typeof seq === 'number' && Number.isInteger(seq) && seq >= 0 ? seq : null;
}

// What a message shows: its text, else its bytes in hex.
export function shown(entry: Extract<Entry, { type: 'message' }>): string {
  return entry.text ?? entry.hex ?? '';
}
