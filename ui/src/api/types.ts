// The JSON forms the core answers and accepts, as far as the page reads or writes them.

export type Uuid = string;

// A header value arrives as the array of its bytes; the page also writes plain text.
export type HeaderPair = [string, string | number[]];

export type BodyJson =
  | 'empty'
  | { empty: null }
  | { bytes: number[] }
  | { spooled: { path: string; len: number; preview: number[] } }
  | { file: string }
  | { multipart: PartJson[] };

export interface PartJson {
  name: string;
  value: { text: string } | { file: string } | { upload: { file_name: string; bytes: number[] } };
}

export type DisabledKind = 'query' | 'header' | 'form' | 'file' | 'variable';

export interface DisabledJson {
  kind: DisabledKind;
  name: string;
  value: string;
  index: number;
}

export interface RequestJson {
  name: string;
  url: string;
  method: string;
  headers?: HeaderPair[];
  body?: BodyJson;
  description?: string | null;
  disabled?: DisabledJson[];
  path_variables?: [string, string][];
}

export type AuthJson =
  | { type: 'inherit' }
  | { type: 'none' }
  | { type: 'basic'; username: string; password: string }
  | { type: 'bearer'; token: string }
  | { type: 'api_key'; name: string; value: string; placement: 'header' | 'query' }
  | { type: 'raw'; value: string }
  | {
      type: 'oauth2';
      grant: { kind: string; [member: string]: string };
      client_id: string;
      client_secret: string;
      scope: string;
      token: string;
    }
  | { type: 'digest'; username: string; password: string }
  | {
      type: 'aws_sig_v4';
      access_key: string;
      secret_key: string;
      session_token: string;
      region: string;
      service: string;
    }
  | { type: 'ntlm'; username: string; password: string; domain: string; workstation: string };

export type AuthType = AuthJson['type'];

export interface SettingsJson {
  type: 'inherit' | 'custom';
  timeout?: number;
  follow_redirects?: boolean;
  max_redirects?: number;
  tls_verify?: boolean;
  proxy?: string;
  http_version?: 'auto' | 'http1' | 'http2';
  cookies?: boolean;
  encode_url?: boolean;
  [member: string]: unknown;
}

export interface AssertionJson {
  target: 'status' | 'header' | 'json_path' | 'response_time' | 'body';
  property: string;
  comparator:
    | 'equals'
    | 'not_equals'
    | 'contains'
    | 'not_contains'
    | 'greater_than'
    | 'less_than'
    | 'exists'
    | 'not_exists';
  expected: string;
}

export interface RequestNodeJson {
  id: Uuid;
  name: string;
  order?: number;
  request: RequestJson;
  auth?: AuthJson;
  settings?: SettingsJson;
  pre_request_script?: string | null;
  post_response_script?: string | null;
  protocol?: unknown;
  assertions?: AssertionJson[];
  examples?: unknown[];
}

export interface FolderJson {
  id: Uuid;
  name: string;
  order?: number;
  description?: string | null;
  folders?: FolderJson[];
  requests?: RequestNodeJson[];
  [member: string]: unknown;
}

export interface CollectionJson extends FolderJson {
  workspace?: Uuid;
}

export interface CollectionView {
  collection: CollectionJson;
  revision: number;
  updated_at: string | null;
  node_id?: Uuid;
}

export interface CollectionSummary {
  id: Uuid;
  name: string;
  order: number;
}

export interface EnvironmentSummary {
  id: Uuid;
  name: string;
  colour: string;
  protected: boolean;
  shared: boolean;
  globals: boolean;
}

export interface VariableView {
  name: string;
  enabled: boolean;
  secret: boolean;
  value: string | null;
  reference?: unknown;
}

export interface EnvironmentView extends EnvironmentSummary {
  variables: VariableView[];
  revision: number;
}

export interface VariableInput {
  name: string;
  enabled: boolean;
  secret: boolean;
  value?: string;
  previous_name?: string;
  reference?: unknown;
}

export interface HeaderView {
  name: string;
  value: string;
}

export interface FactJson {
  key: string;
  value: { type: string; value: unknown };
}

export interface PhaseJson {
  kind: string;
  start_ms: number | null;
  duration_ms: number | null;
  failed: boolean;
  reused: boolean;
  facts: FactJson[];
  children: PhaseJson[];
}

export interface TimelineJson {
  total_ms: number | null;
  phases: PhaseJson[];
}

export interface TimingView {
  dns_ms: number | null;
  connect_ms: number | null;
  tls_ms: number | null;
  request_sent_ms: number | null;
  first_byte_ms: number | null;
  transfer_ms: number | null;
  total_ms: number | null;
  marks: { name: string; at_ms: number; ms: number }[];
  timeline: TimelineJson | null;
}

export interface BodyView {
  text: string;
  size: number;
  truncated: boolean;
  stored: boolean;
  base64?: string;
}

export interface ResponseView {
  status: number;
  status_text: string;
  http_version: string;
  headers: HeaderView[];
  body: BodyView;
  duration_ms: number;
  timing?: TimingView;
  hops?: unknown[];
  tls?: unknown;
  attempts?: number;
  wire?: unknown;
}

export interface TestView {
  name: string;
  passed: boolean;
  message: string | null;
}

export type Outcome = 'response' | 'cancelled' | 'transport' | 'not_sent';

export interface SendResult {
  request: { method: string; url: string; headers: HeaderView[]; body: string };
  response: ResponseView | null;
  outcome: Outcome;
  tests: TestView[];
  console: string[];
  error: string | null;
  history_id: Uuid;
  timeline: TimelineJson | null;
  protocol?: unknown;
}

export interface HistoryItem {
  id: Uuid;
  at: string;
  environment_name: string | null;
  method: string;
  url: string;
  status: number | null;
  duration_ms: number;
  error: string | null;
  session: boolean;
  // What the entry went over beside HTTP ("graphql", "soap", "web-socket", ...); null for plain
  // HTTP, absent or null for an entry stored before it was kept.
  protocol?: string | null;
}

export interface HistoryEntry {
  id: Uuid;
  at: string;
  environment_name: string | null;
  request: RequestJson;
  authored: {
    collection_id?: Uuid | null;
    request_id?: Uuid | null;
    request: RequestJson;
    auth?: AuthJson | null;
    settings?: SettingsJson | null;
    protocol?: unknown;
    pre_request_script?: string | null;
    post_response_script?: string | null;
  } | null;
  response: unknown;
  duration_ms: number;
  error: string | null;
  // A live session's conversation; only a session's entry has one.
  transcript?: unknown;
}

export interface BodyPage {
  text: string;
  start: number;
  end: number;
  size: number;
}

export interface BodyMatches {
  count: number;
  offsets: number[];
}
