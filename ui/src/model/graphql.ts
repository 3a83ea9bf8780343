// GraphQL requests as the page holds them: the protocol part, which operation of the document a
// send runs (a subscription runs as a live session instead), the arguments of "graphql_schema",
// the schema's types as the browser lists them, and a reply's data and errors as text. The
// document itself is parsed by the core; the scan here only finds the operations' kinds and names.

import type { AuthJson, RequestJson, SendResult, Uuid } from '../api/types';

export interface GraphQlUpload {
  // The variable the file fills, as the multipart map names it ("variables.file").
  path: string;
  filename: string;
  content_type: string;
  // Standard base64 with padding.
  data: string;
}

export interface GraphQlProtocol {
  protocol: 'graphql';
  query: string;
  variables: string | null;
  operation_name: string | null;
  persisted: boolean;
  batch: boolean;
  uploads: GraphQlUpload[];
}

export function blankGraphQl(): GraphQlProtocol {
  return { protocol: 'graphql', query: '', variables: null, operation_name: null, persisted: false, batch: false, uploads: [] };
}

// The GraphQL part of a request with the model's defaults for what a stored one leaves out; null
// for any other protocol.
export function graphqlOf(protocol: unknown): GraphQlProtocol | null {
  if (typeof protocol !== 'object' || protocol === null || Array.isArray(protocol)) return null;
  const p = protocol as Partial<GraphQlProtocol>;
  if (p.protocol !== 'graphql') return null;
  return {
    protocol: 'graphql',
    query: typeof p.query === 'string' ? p.query : '',
    variables: typeof p.variables === 'string' ? p.variables : null,
    operation_name: typeof p.operation_name === 'string' ? p.operation_name : null,
    persisted: p.persisted === true,
    batch: p.batch === true,
    uploads: Array.isArray(p.uploads) ? p.uploads : [],
  };
}

export type OperationKind = 'query' | 'mutation' | 'subscription';

export interface Operation {
  kind: OperationKind;
  name: string | null;
}

const NAME = /[_A-Za-z][_0-9A-Za-z]*/y;

// The operations of a document in order: a shorthand `{ ... }` is an anonymous query; fragments
// are passed over. Comments and strings (block strings too) never count, so a brace or a keyword
// inside them is no operation.
export function operations(document: string): Operation[] {
  const found: Operation[] = [];
  let depth = 0;
  let parens = 0;
  // A definition's keyword was read: its selection set is the next brace at depth 0.
  let pending = false;
  let i = 0;
  const n = document.length;
  while (i < n) {
    const c = document[i]!;
    if (c === '#') {
      while (i < n && document[i] !== '\n' && document[i] !== '\r') i++;
    } else if (c === '"') {
      if (document.startsWith('"""', i)) {
        i += 3;
        while (i < n && !document.startsWith('"""', i)) i += document.startsWith('\\"""', i) ? 4 : 1;
        i += 3;
      } else {
        i++;
        while (i < n && document[i] !== '"' && document[i] !== '\n') i += document[i] === '\\' ? 2 : 1;
        i++;
      }
    } else if (depth === 0 && (c === '(' || c === ')')) {
      // Variable defaults and directive arguments may hold object values.
      parens = Math.max(0, parens + (c === '(' ? 1 : -1));
      i++;
    } else if (c === '{' && parens === 0) {
      if (depth === 0) {
        if (!pending) found.push({ kind: 'query', name: null });
        pending = false;
      }
      depth++;
      i++;
    } else if (c === '}' && parens === 0) {
      depth = Math.max(0, depth - 1);
      i++;
    } else if (depth === 0 && parens === 0 && /[_A-Za-z]/.test(c)) {
      NAME.lastIndex = i;
      const word = NAME.exec(document)![0];
      i += word.length;
      if (word === 'query' || word === 'mutation' || word === 'subscription') {
        while (i < n && /[\s,]/.test(document[i]!)) i++;
        NAME.lastIndex = i;
        const name = NAME.exec(document)?.[0] ?? null;
        if (name) i += name.length;
        found.push({ kind: word, name });
        pending = true;
      } else if (word === 'fragment') {
        pending = true;
      }
    } else {
      i++;
    }
  }
  return found;
}

// The operation a send runs: the one named, or the only one; null when that is not clear (the
// core then refuses the send with its own located message).
export function chosenOperation(document: string, operationName: string | null): Operation | null {
  const all = operations(document);
  const name = operationName?.trim() ?? '';
  if (name !== '') return all.find((o) => o.name === name) ?? null;
  return all.length === 1 ? all[0]! : null;
}

export interface SchemaArgs {
  collection_id: Uuid | null;
  request_id: Uuid | null;
  request: RequestJson;
  auth: AuthJson;
  refresh: boolean;
}

// The introspection answer as far as the page reads it.
export interface TypeRef {
  kind: string;
  name: string | null;
  ofType?: TypeRef | null;
}

interface InputValue {
  name: string;
  type: TypeRef;
}

interface FullType {
  kind: string;
  name: string;
  fields?: { name: string; args?: InputValue[]; type: TypeRef }[] | null;
  inputFields?: InputValue[] | null;
  enumValues?: { name: string }[] | null;
}

export interface SchemaData {
  __schema: {
    queryType?: { name: string } | null;
    mutationType?: { name: string } | null;
    subscriptionType?: { name: string } | null;
    types: FullType[];
  };
}

export interface SchemaAnswer {
  data: SchemaData;
}

// A type reference as written in a document: `[Int!]!`.
export function typeText(ref: TypeRef | null | undefined): string {
  if (!ref) return '?';
  if (ref.kind === 'NON_NULL') return `${typeText(ref.ofType)}!`;
  if (ref.kind === 'LIST') return `[${typeText(ref.ofType)}]`;
  return ref.name ?? '?';
}

export interface BrowsedType {
  name: string;
  kind: string;
  // What the root it is, when it is one.
  root: OperationKind | null;
  // One line each: "name(arg: Type): Type" for fields, "name: Type" for input fields, the name
  // for enum values.
  members: string[];
}

// The schema's own types (not the introspection types), the roots first in the order query,
// mutation, subscription, then the rest by name.
export function browse(data: SchemaData): BrowsedType[] {
  const s = data.__schema;
  const roots: [OperationKind, string | undefined][] = [
    ['query', s.queryType?.name],
    ['mutation', s.mutationType?.name],
    ['subscription', s.subscriptionType?.name],
  ];
  const rootOf = (name: string) => roots.find(([, n]) => n === name)?.[0] ?? null;
  const listed = s.types
    .filter((t) => !t.name.startsWith('__'))
    .map((t): BrowsedType => {
      const members = t.fields
        ? t.fields.map((f) => {
            const args = (f.args ?? []).map((a) => `${a.name}: ${typeText(a.type)}`).join(', ');
            return `${f.name}${args ? `(${args})` : ''}: ${typeText(f.type)}`;
          })
        : t.inputFields
          ? t.inputFields.map((f) => `${f.name}: ${typeText(f.type)}`)
          : (t.enumValues ?? []).map((v) => v.name);
      return { name: t.name, kind: t.kind, root: rootOf(t.name), members };
    });
  const order = (t: BrowsedType) => (t.root ? roots.findIndex(([k]) => k === t.root) : roots.length);
  return listed.sort((a, b) => order(a) - order(b) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

export interface ReplyText {
  // The data as indented JSON: "null" when the reply has none; for a batch, the list of each
  // operation's data.
  data: string;
  // One line per error: its message, where it arose when the reply says, and in a batch which
  // operation (counted from 1) it belongs to.
  errors: string[];
  // The core's verdict: data and no errors (in every answer of a batch).
  success: boolean;
}

// The data and errors of a GraphQL send's answer; null for an answer of another protocol or one
// without a body to read. The errors are the core's list, which names each one's operation in a
// batch.
export function replyText(result: SendResult | null): ReplyText | null {
  const detail = result?.protocol as { errors?: unknown; success?: unknown } | undefined;
  if (!result?.response || typeof detail !== 'object' || detail === null || typeof detail.success !== 'boolean') return null;
  let body: unknown;
  try {
    body = JSON.parse(result.response.body.text);
  } catch {
    return null;
  }
  const dataOf = (one: unknown) => (typeof one === 'object' && one !== null ? ((one as { data?: unknown }).data ?? null) : null);
  const data = Array.isArray(body) ? body.map(dataOf) : dataOf(body);
  const list = Array.isArray(detail.errors) ? (detail.errors as { message?: unknown; path?: unknown; operation?: unknown }[]) : [];
  const errors = list.map((e) => {
    const message = typeof e?.message === 'string' ? e.message : JSON.stringify(e);
    const path = Array.isArray(e?.path) && e.path.length > 0 ? ` (at ${e.path.join('.')})` : '';
    const operation = typeof e?.operation === 'number' ? ` in operation ${e.operation + 1}` : '';
    return message + path + operation;
  });
  return { data: JSON.stringify(data, null, 2), errors, success: detail.success };
}

// The standard base64 of a file's bytes, as an upload carries them.
export function base64Of(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}
