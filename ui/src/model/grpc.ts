// gRPC requests as the page holds them: the protocol part, where its descriptors come from, the
// arguments and answer of "grpc_describe", a message template built from the input type's fields,
// and the status, headers, trailers and reply of an answered call.

import type { AuthJson, RequestJson, SendResult, SettingsJson, Uuid } from '../api/types';

export interface GrpcDescriptorSet {
  filename: string;
  // Standard base64 of a serialised FileDescriptorSet.
  data: string;
}

export interface GrpcProtocol {
  protocol: 'grpc';
  service: string;
  method: string;
  proto_files: string[];
  include_paths: string[];
  descriptor_set: GrpcDescriptorSet | null;
  message: string;
  web: boolean;
  deadline_ms: number | null;
  metadata: [string, string][];
  compression: 'identity' | 'gzip';
}

export function blankGrpc(): GrpcProtocol {
  return {
    protocol: 'grpc',
    service: '',
    method: '',
    proto_files: [],
    include_paths: [],
    descriptor_set: null,
    message: '',
    web: false,
    deadline_ms: null,
    metadata: [],
    compression: 'identity',
  };
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

// The gRPC part of a request with the model's defaults for what a stored one leaves out; null for
// any other protocol.
export function grpcOf(protocol: unknown): GrpcProtocol | null {
  if (typeof protocol !== 'object' || protocol === null || Array.isArray(protocol)) return null;
  const p = protocol as Partial<GrpcProtocol>;
  if (p.protocol !== 'grpc') return null;
  const set = p.descriptor_set;
  return {
    protocol: 'grpc',
    service: typeof p.service === 'string' ? p.service : '',
    method: typeof p.method === 'string' ? p.method : '',
    proto_files: texts(p.proto_files),
    include_paths: texts(p.include_paths),
    descriptor_set: set && typeof set.data === 'string' ? { filename: typeof set.filename === 'string' ? set.filename : '', data: set.data } : null,
    message: typeof p.message === 'string' ? p.message : '',
    web: p.web === true,
    deadline_ms: typeof p.deadline_ms === 'number' ? p.deadline_ms : null,
    metadata: Array.isArray(p.metadata)
      ? p.metadata.filter((m): m is [string, string] => Array.isArray(m) && typeof m[0] === 'string' && typeof m[1] === 'string')
      : [],
    compression: p.compression === 'gzip' ? 'gzip' : 'identity',
  };
}

export type Source = 'proto' | 'descriptor_set' | 'reflection';

// The source a send and a describe use: the descriptor set first, then the .proto files.
export function sourceOf(p: GrpcProtocol): Source {
  if (p.descriptor_set) return 'descriptor_set';
  return p.proto_files.length > 0 ? 'proto' : 'reflection';
}

// Switching the source drops what only the others read, so the request names one source.
export function withSource(p: GrpcProtocol, source: Source): GrpcProtocol {
  if (source === 'descriptor_set') return { ...p, proto_files: [], include_paths: [], descriptor_set: p.descriptor_set ?? { filename: '', data: '' } };
  if (source === 'proto') return { ...p, descriptor_set: null, proto_files: p.proto_files.length > 0 ? p.proto_files : [''] };
  return { ...p, descriptor_set: null, proto_files: [], include_paths: [] };
}

// One path a line; blank lines are dropped.
export function pathsOf(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

export interface DescribeArgs {
  collection_id: Uuid | null;
  request_id: Uuid | null;
  request: RequestJson;
  auth: AuthJson;
  settings: SettingsJson | null;
  protocol: GrpcProtocol;
  refresh: boolean;
}

export interface MethodView {
  service: string;
  name: string;
  input: string;
  output: string;
  client_streaming: boolean;
  server_streaming: boolean;
}

export interface FieldView {
  name: string;
  proto: string;
  kind: 'scalar' | 'enum' | 'message' | 'map';
  type_name: string | null;
  number: number;
  repeated: boolean;
  oneof: string | null;
}

export interface Description {
  source: Source;
  methods: MethodView[];
  messages: { name: string; fields: FieldView[] }[];
  enums: { name: string; values: [string, number][] }[];
}

export function services(d: Description): string[] {
  return [...new Set(d.methods.map((m) => m.service))];
}

// The method the protocol names: by full service name, or by a short name only one package has.
export function chosenMethod(d: Description | null, p: GrpcProtocol): MethodView | null {
  if (!d) return null;
  const named = d.methods.filter((m) => m.name === p.method);
  const full = named.find((m) => m.service === p.service);
  if (full) return full;
  const short = named.filter((m) => m.service.endsWith(`.${p.service}`) || m.service === p.service);
  return short.length === 1 ? short[0]! : null;
}

export function streams(m: MethodView): boolean {
  return m.client_streaming || m.server_streaming;
}

// A message of `type` with every field present: scalars null (the default value when sent),
// enums their first value, lists and maps empty, messages their own template. The well-known
// types have JSON forms of their own (a Timestamp is text), so they stay null too. Only the
// first member of each oneof is given, and a message already being filled in stays empty, so a
// self-referring type ends.
export function template(d: Description, type: string): unknown {
  const build = (name: string, open: Set<string>): Record<string, unknown> => {
    const message = d.messages.find((m) => m.name === name);
    if (!message || open.has(name)) return {};
    const inner = new Set(open).add(name);
    const out: Record<string, unknown> = {};
    const oneofs = new Set<string>();
    for (const f of message.fields) {
      if (f.oneof !== null) {
        if (oneofs.has(f.oneof)) continue;
        oneofs.add(f.oneof);
      }
      if (f.kind === 'map') out[f.name] = {};
      else if (f.repeated) out[f.name] = [];
      else if (f.kind === 'enum') out[f.name] = d.enums.find((e) => e.name === f.type_name)?.values[0]?.[0] ?? null;
      else if (f.kind === 'message' && f.type_name !== null && !f.type_name.startsWith('google.protobuf.')) out[f.name] = build(f.type_name, inner);
      else out[f.name] = null;
    }
    return out;
  };
  return build(type, new Set());
}

export interface CallView {
  status: string;
  ok: boolean;
  headers: [string, string][];
  trailers: [string, string][];
  reply: string;
}

// What a send of a gRPC request answered; null when it was not a gRPC call that gave a status.
export function callView(result: SendResult | null): CallView | null {
  const detail = result?.protocol as
    | { status?: { code?: unknown; name?: unknown; message?: unknown }; ok?: unknown; headers?: unknown; trailers?: unknown }
    | undefined;
  const status = detail?.status;
  if (!result?.response || typeof status?.code !== 'number' || typeof status.name !== 'string') return null;
  const pairs = (value: unknown): [string, string][] =>
    typeof value === 'object' && value !== null ? Object.entries(value as Record<string, unknown>).map(([k, v]) => [k, String(v)]) : [];
  const message = typeof status.message === 'string' && status.message !== '' ? `: ${status.message}` : '';
  let reply = result.response.body.text;
  try {
    reply = JSON.stringify(JSON.parse(reply), null, 2);
  } catch {
    // shown as it came
  }
  return {
    status: `${status.name} (${status.code})${message}`,
    ok: detail?.ok === true,
    headers: pairs(detail?.headers),
    trailers: pairs(detail?.trailers),
    reply,
  };
}
