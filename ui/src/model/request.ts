// The request as the editor holds it, and the records the core takes from it: the request JSON
// of a node patch and the arguments of `send`.

import type {
  AssertionJson,
  AuthJson,
  AuthType,
  BodyJson,
  DisabledJson,
  DisabledKind,
  HeaderPair,
  RequestJson,
  RequestNodeJson,
  SettingsJson,
  Uuid,
} from '../api/types';
import { decodeForm, encodeForm } from './form';
import { queryParams, syncPathVariables, withQueryParams, type Param } from './url';

export interface Row {
  enabled: boolean;
  name: string;
  value: string;
  bare?: boolean;
}

export interface PartRow extends Row {
  // The value names a file to upload instead of being the part's text.
  file: boolean;
}

export const BODY_KINDS = ['none', 'json', 'text', 'xml', 'form', 'multipart', 'file'] as const;
export type BodyKind = (typeof BODY_KINDS)[number];

export const CONTENT_TYPES: Partial<Record<BodyKind, string>> = {
  json: 'application/json',
  text: 'text/plain',
  xml: 'application/xml',
  form: 'application/x-www-form-urlencoded',
};

export interface Draft {
  name: string;
  method: string;
  url: string;
  params: Row[];
  headers: Row[];
  pathVariables: [string, string][];
  bodyKind: BodyKind;
  bodyText: string;
  formRows: Row[];
  parts: PartRow[];
  filePath: string;
  description: string | null;
  auth: AuthJson;
  settings: SettingsJson | null;
  preRequestScript: string;
  postResponseScript: string;
  protocol: unknown;
  assertions: AssertionJson[];
}

export function blankDraft(name = 'New request'): Draft {
  return {
    name,
    method: 'GET',
    url: '',
    params: [],
    headers: [],
    pathVariables: [],
    bodyKind: 'none',
    bodyText: '',
    formRows: [],
    parts: [],
    filePath: '',
    description: null,
    auth: { type: 'inherit' },
    settings: null,
    preRequestScript: '',
    postResponseScript: '',
    protocol: null,
    assertions: [],
  };
}

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: false });

export function utf8Bytes(text: string): number[] {
  return Array.from(encoder.encode(text));
}

export function utf8Text(bytes: readonly number[] | string): string {
  if (typeof bytes === 'string') return bytes;
  return decoder.decode(Uint8Array.from(bytes));
}

// --- rows and their disabled entries ------------------------------------------------------------

function rowsWithDisabled(active: Param[], disabled: DisabledJson[], kind: DisabledKind): Row[] {
  const rows: Row[] = active.map((p) => ({ enabled: true, ...p }));
  const off = disabled.filter((d) => d.kind === kind).sort((a, b) => a.index - b.index);
  for (const d of off) {
    const row = { enabled: false, name: d.name, value: d.value };
    rows.splice(Math.min(d.index, rows.length), 0, row);
  }
  return rows;
}

function disabledOf(rows: readonly Row[], kind: DisabledKind): DisabledJson[] {
  const out: DisabledJson[] = [];
  rows.forEach((row, index) => {
    if (!row.enabled) out.push({ kind, name: row.name, value: row.value, index });
  });
  return out;
}

function enabled(rows: readonly Row[]): Param[] {
  return rows.filter((r) => r.enabled).map(({ name, value, bare }) => (bare ? { name, value, bare } : { name, value }));
}

// --- URL and params in step ---------------------------------------------------------------------

// The URL was typed: the enabled query rows follow it, disabled rows keep their places, and the
// path-variable rows follow its `:name` segments.
export function urlChanged(draft: Draft, url: string): Draft {
  const active = queryParams(url);
  const params: Row[] = [];
  let next = 0;
  for (const row of draft.params) {
    if (!row.enabled) params.push(row);
    else if (next < active.length) params.push({ enabled: true, ...active[next++]! });
  }
  while (next < active.length) params.push({ enabled: true, ...active[next++]! });
  return { ...draft, url, params, pathVariables: syncPathVariables(url, draft.pathVariables) };
}

// The parameter rows were edited: the URL's query is rewritten from the enabled rows.
export function paramsChanged(draft: Draft, params: Row[]): Draft {
  const url = withQueryParams(draft.url, enabled(params));
  return { ...draft, params, url, pathVariables: syncPathVariables(url, draft.pathVariables) };
}

// --- body ---------------------------------------------------------------------------------------

function headerValue(pair: HeaderPair): string {
  return utf8Text(pair[1]);
}

function contentTypeOf(headers: readonly Row[]): string | null {
  const found = headers.find((h) => h.enabled && h.name.toLowerCase() === 'content-type');
  return found ? found.value.toLowerCase() : null;
}

function bodyKindOf(body: BodyJson | undefined, contentType: string | null): BodyKind {
  if (body === undefined || body === 'empty' || (typeof body === 'object' && 'empty' in body)) return 'none';
  if ('file' in body) return 'file';
  if ('multipart' in body) return 'multipart';
  const type = contentType ?? '';
  if (type.includes('json')) return 'json';
  if (type.includes('xml')) return 'xml';
  if (type.startsWith('application/x-www-form-urlencoded')) return 'form';
  return 'text';
}

function bodyBytes(body: BodyJson | undefined): number[] {
  if (body && typeof body === 'object') {
    if ('bytes' in body) return body.bytes;
    if ('spooled' in body) return body.spooled.preview;
  }
  return [];
}

// --- from stored nodes --------------------------------------------------------------------------

export function draftFromRequest(
  request: RequestJson,
  extra: Partial<Pick<Draft, 'auth' | 'settings' | 'preRequestScript' | 'postResponseScript' | 'protocol' | 'assertions'>> = {},
): Draft {
  const disabled = request.disabled ?? [];
  const headers = rowsWithDisabled(
    (request.headers ?? []).map((h) => ({ name: h[0], value: headerValue(h) })),
    disabled,
    'header',
  );
  const bodyKind = bodyKindOf(request.body, contentTypeOf(headers));
  const draft: Draft = {
    ...blankDraft(request.name),
    method: request.method,
    url: request.url,
    params: rowsWithDisabled(queryParams(request.url), disabled, 'query'),
    headers,
    pathVariables: syncPathVariables(request.url, request.path_variables ?? []),
    bodyKind,
    description: request.description ?? null,
    ...extra,
  };
  const body = request.body;
  if (bodyKind === 'json' || bodyKind === 'text' || bodyKind === 'xml') {
    draft.bodyText = utf8Text(bodyBytes(body));
  } else if (bodyKind === 'form') {
    draft.formRows = rowsWithDisabled(decodeForm(utf8Text(bodyBytes(body))), disabled, 'form');
  } else if (bodyKind === 'multipart' && typeof body === 'object' && 'multipart' in body) {
    const active: PartRow[] = body.multipart.map((p) => {
      const v = p.value;
      if ('file' in v) return { enabled: true, name: p.name, value: v.file, file: true };
      if ('text' in v) return { enabled: true, name: p.name, value: v.text, file: false };
      return { enabled: true, name: p.name, value: v.upload.file_name, file: true };
    });
    const off = disabled
      .filter((d) => d.kind === 'form' || d.kind === 'file')
      .sort((a, b) => a.index - b.index);
    for (const d of off) {
      active.splice(Math.min(d.index, active.length), 0, {
        enabled: false,
        name: d.name,
        value: d.value,
        file: d.kind === 'file',
      });
    }
    draft.parts = active;
  } else if (bodyKind === 'file' && typeof body === 'object' && 'file' in body) {
    draft.filePath = body.file;
  }
  return draft;
}

// The node's own name is the one users see and rename; the request inside may carry another
// (a new node's is empty).
export function draftFromNode(node: RequestNodeJson): Draft {
  const draft = draftFromRequest(node.request, {
    auth: node.auth ?? { type: 'inherit' },
    settings: node.settings ?? null,
    preRequestScript: node.pre_request_script ?? '',
    postResponseScript: node.post_response_script ?? '',
    protocol: node.protocol ?? null,
    assertions: node.assertions ?? [],
  });
  return { ...draft, name: node.name };
}

// --- to the core --------------------------------------------------------------------------------

export function toRequest(draft: Draft): RequestJson {
  const headers = draft.headers.filter((h) => h.enabled && h.name !== '');
  const disabled: DisabledJson[] = [
    ...disabledOf(draft.params, 'query'),
    ...disabledOf(draft.headers, 'header'),
  ];
  const type = CONTENT_TYPES[draft.bodyKind];
  if (type && !headers.some((h) => h.name.toLowerCase() === 'content-type')) {
    headers.push({ enabled: true, name: 'Content-Type', value: type });
  }
  let body: BodyJson = 'empty';
  switch (draft.bodyKind) {
    case 'json':
    case 'text':
    case 'xml':
      body = { bytes: utf8Bytes(draft.bodyText) };
      break;
    case 'form': {
      body = { bytes: utf8Bytes(encodeForm(enabled(draft.formRows))) };
      disabled.push(...disabledOf(draft.formRows, 'form'));
      break;
    }
    case 'multipart':
      body = {
        multipart: draft.parts
          .filter((p) => p.enabled)
          .map((p) => ({ name: p.name, value: p.file ? { file: p.value } : { text: p.value } })),
      };
      draft.parts.forEach((p, index) => {
        if (!p.enabled) disabled.push({ kind: p.file ? 'file' : 'form', name: p.name, value: p.value, index });
      });
      break;
    case 'file':
      body = { file: draft.filePath };
      break;
    case 'none':
      break;
  }
  const request: RequestJson = {
    name: draft.name,
    url: draft.url,
    method: draft.method,
    headers: headers.map((h) => [h.name, h.value]),
    body,
    description: draft.description,
  };
  if (disabled.length > 0) request.disabled = disabled;
  if (draft.pathVariables.length > 0) request.path_variables = draft.pathVariables.map(([n, v]) => [n, v]);
  return request;
}

function script(text: string): string | null {
  return text.trim() === '' ? null : text;
}

export interface SendArgs {
  collection_id: Uuid | null;
  request_id: Uuid | null;
  request: RequestJson;
  auth: AuthJson;
  settings: SettingsJson | null;
  pre_request_script: string | null;
  post_response_script: string | null;
  protocol: unknown;
  assertions: AssertionJson[];
  send_id: Uuid;
}

export function sendArgs(
  draft: Draft,
  where: { collectionId: Uuid; requestId: Uuid } | null,
  sendId: Uuid,
): SendArgs {
  return {
    collection_id: where?.collectionId ?? null,
    request_id: where?.requestId ?? null,
    request: toRequest(draft),
    auth: draft.auth,
    settings: draft.settings,
    pre_request_script: script(draft.preRequestScript),
    post_response_script: script(draft.postResponseScript),
    protocol: draft.protocol ?? null,
    assertions: draft.assertions ?? [],
    send_id: sendId,
  };
}

// The patch of `node_update` for a request node.
export function requestPatch(draft: Draft) {
  const patch: Record<string, unknown> = {
    kind: 'request',
    name: draft.name,
    request: toRequest(draft),
    auth: draft.auth,
    pre_request_script: script(draft.preRequestScript),
    post_response_script: script(draft.postResponseScript),
    assertions: draft.assertions,
  };
  if (draft.settings) patch.settings = draft.settings;
  if (draft.protocol) patch.protocol = draft.protocol;
  return patch;
}

// --- auth kinds ---------------------------------------------------------------------------------

export const AUTH_TYPES: readonly AuthType[] = [
  'inherit', 'none', 'basic', 'bearer', 'api_key', 'raw', 'oauth2', 'digest', 'aws_sig_v4', 'ntlm',
];

export function blankAuth(type: AuthType): AuthJson {
  switch (type) {
    case 'inherit':
    case 'none':
      return { type };
    case 'basic':
    case 'digest':
      return { type, username: '', password: '' };
    case 'bearer':
      return { type, token: '' };
    case 'api_key':
      return { type, name: '', value: '', placement: 'header' };
    case 'raw':
      return { type, value: '' };
    case 'oauth2':
      return {
        type,
        grant: { kind: 'client_credentials', token_endpoint: '' },
        client_id: '',
        client_secret: '',
        scope: '',
        token: '',
      };
    case 'aws_sig_v4':
      return { type, access_key: '', secret_key: '', session_token: '', region: '', service: '' };
    case 'ntlm':
      return { type, username: '', password: '', domain: '', workstation: '' };
  }
}

// The text members of an auth record that the editor shows as fields, in record order.
export function authFields(auth: AuthJson): string[] {
  return Object.keys(auth).filter((k) => k !== 'type' && typeof (auth as Record<string, unknown>)[k] === 'string');
}

export function newId(): Uuid {
  return crypto.randomUUID();
}
