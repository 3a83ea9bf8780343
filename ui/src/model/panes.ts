// Which parts of a request the editor offers, by the request's protocol. A plain HTTP request has
// its method, query, headers and body; the other protocols carry their own main pane (the GraphQL
// query, the gRPC message, the SOAP envelope, a live session's messages) in the body's place, and
// keep only the request parts their client reads: a GraphQL, gRPC or SOAP call is always a POST
// the client builds, and a session has no scripts or assertions, as the session commands carry
// none.

import { kindOf, KIND_LABELS, type Kind } from './session';

export type Pane = 'main' | 'params' | 'headers' | 'body' | 'auth' | 'settings' | 'scripts' | 'assertions';

export interface Editing {
  kind: Kind | 'other';
  // The HTTP method select; the other protocols choose their own.
  method: boolean;
  // The panes in the order the pane bar shows them; the first is open at the start.
  panes: Pane[];
  // The label of the protocol's own pane, where it has one.
  main: string | null;
  // What the URL bar asks for.
  placeholder: string;
}

const AFTER_CALL: Pane[] = ['headers', 'auth', 'settings', 'scripts', 'assertions'];

const EDITING: Record<Kind | 'other', Omit<Editing, 'kind'>> = {
  http: {
    method: true,
    panes: ['params', 'headers', 'body', 'auth', 'settings', 'scripts', 'assertions'],
    main: null,
    placeholder: 'https://example.com/items/:id?page=1',
  },
  graphql: { method: false, panes: ['main', ...AFTER_CALL], main: 'Query', placeholder: 'https://example.com/graphql' },
  // Metadata stands in for headers on a gRPC call; the pane has its own table.
  grpc: { method: false, panes: ['main', 'auth', 'settings', 'scripts', 'assertions'], main: 'Message', placeholder: 'https://example.com:50051' },
  soap: { method: false, panes: ['main', ...AFTER_CALL], main: 'Envelope', placeholder: 'The address the WSDL names' },
  'web-socket': { method: false, panes: ['main', 'headers', 'auth', 'settings'], main: 'Messages', placeholder: 'wss://example.com/socket' },
  sse: { method: false, panes: ['main', 'headers', 'auth', 'settings'], main: 'Events', placeholder: 'https://example.com/events' },
  mqtt: { method: false, panes: ['main', 'auth', 'settings'], main: 'Messages', placeholder: 'mqtt://broker.example.com:1883' },
  tcp: { method: false, panes: ['main', 'settings'], main: 'Messages', placeholder: 'tcp://example.com:7000' },
  udp: { method: false, panes: ['main', 'settings'], main: 'Messages', placeholder: 'udp://example.com:7000' },
  // A protocol this page does not know: everything stays reachable, so nothing stored is hidden.
  other: {
    method: true,
    panes: ['params', 'headers', 'body', 'auth', 'settings', 'scripts', 'assertions'],
    main: null,
    placeholder: 'https://example.com',
  },
};

export function editingOf(protocol: unknown): Editing {
  const kind = kindOf(protocol);
  return { kind, ...EDITING[kind] };
}

const PANE_LABELS: Record<Exclude<Pane, 'main'>, string> = {
  params: 'Params',
  headers: 'Headers',
  body: 'Body',
  auth: 'Auth',
  settings: 'Settings',
  scripts: 'Scripts',
  assertions: 'Assertions',
};

export function paneLabel(editing: Editing, pane: Pane): string {
  return pane === 'main' ? (editing.main ?? 'Body') : PANE_LABELS[pane];
}

// The badge the URL bar and the tab show in the method's place: the method for HTTP, the
// protocol's short name for the others.
export function methodBadge(protocol: unknown, method: string): { text: string; tone: string } {
  const kind = kindOf(protocol);
  if (kind === 'http' || kind === 'other') return { text: method.toUpperCase(), tone: `m-${method.toLowerCase()}` };
  const short: Partial<Record<Kind, string>> = { graphql: 'GQL', 'web-socket': 'WS', sse: 'SSE', grpc: 'gRPC', soap: 'SOAP' };
  return { text: short[kind] ?? KIND_LABELS[kind], tone: `p-${kind}` };
}

// A pane the new protocol does not have gives way to its first one.
export function paneFor(editing: Editing, chosen: Pane): Pane {
  return editing.panes.includes(chosen) ? chosen : editing.panes[0]!;
}
