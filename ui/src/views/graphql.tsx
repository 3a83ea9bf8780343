// The GraphQL pane of a GraphQL request: the query editor (completing fields, arguments and types
// from the server's schema once "graphql_schema" has answered), the JSON variables, the operation
// name, the persisted and batch switches, the files to upload, the schema browser with Load and
// Refresh. The request goes out with the editor's Send and its answer shows in the response
// viewer; an operation that is a subscription runs as a live session instead.

import { createSignal, For, Index, Show, type Accessor, type Setter } from 'solid-js';
import { errorSentence } from '../model/format';
import { sendArgs } from '../model/request';
import {
  base64Of,
  browse,
  chosenOperation,
  graphqlOf,
  type GraphQlProtocol,
  type GraphQlUpload,
  type SchemaAnswer,
  type SchemaArgs,
  type SchemaData,
} from '../model/graphql';
import type { AppState, RequestTab } from '../state';
import { Code } from './code';
import { CloseIcon, ICON, IconButton } from './icons';
import { SessionPane } from './session';

// What a tab's pane has loaded outlives the pane being shown, as its session does.
class GraphQlState {
  readonly schema: Accessor<SchemaData | null>;
  readonly setSchema: Setter<SchemaData | null>;
  readonly busy: Accessor<boolean>;
  readonly setBusy: Setter<boolean>;
  readonly error: Accessor<string | null>;
  readonly setError: Setter<string | null>;

  constructor() {
    [this.schema, this.setSchema] = createSignal<SchemaData | null>(null);
    [this.busy, this.setBusy] = createSignal(false);
    [this.error, this.setError] = createSignal<string | null>(null);
  }
}

const states = new WeakMap<RequestTab, GraphQlState>();
function stateOf(tab: RequestTab): GraphQlState {
  let state = states.get(tab);
  if (!state) {
    state = new GraphQlState();
    states.set(tab, state);
  }
  return state;
}

export function GraphQlPane(props: { state: AppState; tab: RequestTab }) {
  const s = props.state;
  const t = props.tab;
  const pane = stateOf(t);
  const gql = () => graphqlOf(t.draft().protocol)!;
  const change = (next: (p: GraphQlProtocol) => GraphQlProtocol) =>
    t.edit((d) => {
      const current = graphqlOf(d.protocol);
      return current ? { ...d, protocol: next(current) } : d;
    });
  const subscription = () => chosenOperation(gql().query, gql().operation_name)?.kind === 'subscription';

  const loadSchema = async (refresh: boolean) => {
    pane.setBusy(true);
    pane.setError(null);
    try {
      const send = sendArgs(t.draft(), t.where(), '');
      const args: SchemaArgs = { collection_id: send.collection_id, request_id: send.request_id, request: send.request, auth: send.auth, refresh };
      const answer = await s.client.call<SchemaAnswer>('graphql_schema', args);
      pane.setSchema(answer.data);
    } catch (error) {
      pane.setError(errorSentence(error, 'load the schema'));
    } finally {
      pane.setBusy(false);
    }
  };

  const setUpload = (i: number, upload: GraphQlUpload) => change((p) => ({ ...p, uploads: p.uploads.map((u, j) => (j === i ? upload : u)) }));
  const pickFile = async (i: number, upload: GraphQlUpload, file: File | undefined) => {
    if (!file) return;
    const data = base64Of(new Uint8Array(await file.arrayBuffer()));
    setUpload(i, { ...upload, filename: file.name, content_type: file.type || 'application/octet-stream', data });
  };

  const flag = (member: 'persisted' | 'batch', label: string, title: string) => (
    <label title={title}>
      <input
        type="checkbox"
        checked={gql()[member]}
        onChange={(e) => {
          const on = e.currentTarget.checked;
          change((p) => ({ ...p, [member]: on }));
        }}
        data-testid={`graphql-${member}`}
      />
      {label}
    </label>
  );

  return (
    <section class="graphql" data-testid="graphql">
      <div class="graphql-bar">
        <label>
          Operation
          <input
            placeholder="the document's only operation"
            value={gql().operation_name ?? ''}
            onInput={(e) => {
              const name = e.currentTarget.value;
              change((p) => ({ ...p, operation_name: name === '' ? null : name }));
            }}
            data-testid="graphql-operation"
          />
        </label>
        {flag('persisted', 'Persisted query', "Send the query's hash first, and the query only when the server asks for it")}
        {flag('batch', 'Batch', 'Send every operation of the document in one batch')}
        <button onClick={() => void loadSchema(false)} disabled={pane.busy()} data-testid="graphql-schema-load">
          Load schema
        </button>
        <button onClick={() => void loadSchema(true)} disabled={pane.busy()} title="Ask the server for its schema again" data-testid="graphql-schema-refresh">
          Refresh schema
        </button>
      </div>
      <Show when={pane.error()}>
        <p class="field-error" data-testid="graphql-error">{pane.error()}</p>
      </Show>
      <div class="graphql-editors">
        <div class="graphql-query">
          <h4>Query</h4>
          <Code value={gql().query} language="graphql" schema={pane.schema()} onChange={(query) => change((p) => ({ ...p, query }))} testId="graphql-query" />
        </div>
        <div class="graphql-variables">
          <h4>Variables</h4>
          <Code
            value={gql().variables ?? ''}
            language="json"
            checkJson={(gql().variables ?? '').trim() !== ''}
            onChange={(text) => change((p) => ({ ...p, variables: text === '' ? null : text }))}
            testId="graphql-variables"
          />
        </div>
      </div>
      <Uploads uploads={gql().uploads} set={setUpload} pick={pickFile} onChange={(uploads) => change((p) => ({ ...p, uploads }))} />
      <Show when={subscription()}>
        <p class="graphql-hint" data-testid="graphql-subscription">This operation is a subscription: it runs as a live session.</p>
        <SessionPane state={s} tab={t} />
      </Show>
      <Show when={pane.schema()}>{(schema) => <SchemaBrowser schema={schema()} />}</Show>
    </section>
  );
}

function Uploads(props: {
  uploads: GraphQlUpload[];
  set: (i: number, upload: GraphQlUpload) => void;
  pick: (i: number, upload: GraphQlUpload, file: File | undefined) => Promise<void>;
  onChange: (uploads: GraphQlUpload[]) => void;
}) {
  return (
    <table class="rows graphql-uploads" data-testid="graphql-uploads">
      <tbody>
        <Index each={props.uploads}>
          {(u, i) => (
            <tr data-testid="graphql-upload">
              <td>
                <input placeholder="variables.file" value={u().path} onInput={(e) => props.set(i, { ...u(), path: e.currentTarget.value })} data-testid="graphql-upload-path" />
              </td>
              <td>
                <input type="file" onChange={(e) => void props.pick(i, u(), e.currentTarget.files?.[0])} data-testid="graphql-upload-file" />
                <span class="graphql-upload-name">{u().filename}</span>
              </td>
              <td>
                <input placeholder="content type" value={u().content_type} onInput={(e) => props.set(i, { ...u(), content_type: e.currentTarget.value })} data-testid="graphql-upload-type" />
              </td>
              <td>
                <IconButton title="Remove" onClick={() => props.onChange(props.uploads.filter((_, j) => j !== i))}>
                  <CloseIcon size={ICON} />
                </IconButton>
              </td>
            </tr>
          )}
        </Index>
        <tr>
          <td colSpan={4}>
            <button onClick={() => props.onChange([...props.uploads, { path: '', filename: '', content_type: '', data: '' }])} data-testid="graphql-upload-add">
              Add file
            </button>
          </td>
        </tr>
      </tbody>
    </table>
  );
}

function SchemaBrowser(props: { schema: SchemaData }) {
  const [open, setOpen] = createSignal<string | null>(null);
  const types = () => browse(props.schema);
  return (
    <div class="graphql-schema" data-testid="graphql-schema">
      <h4>Schema</h4>
      <ul>
        <For each={types()}>
          {(type) => (
            <li data-testid="graphql-type">
              <button class="graphql-type-name" onClick={() => setOpen(open() === type.name ? null : type.name)}>
                {type.name}
                <span class="graphql-type-kind">
                  {' '}
                  {type.root ? `${type.root} root` : type.kind.toLowerCase().replace('_', ' ')}
                </span>
              </button>
              <Show when={open() === type.name}>
                <ul class="graphql-members" data-testid="graphql-members">
                  <For each={type.members}>{(member) => <li>{member}</li>}</For>
                </ul>
              </Show>
            </li>
          )}
        </For>
      </ul>
    </div>
  );
}
