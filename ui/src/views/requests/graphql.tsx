// The GraphQL pane of a GraphQL request: the query editor (completing fields, arguments and types
// from the server's schema once "graphql_schema" has answered), the JSON variables, the operation
// name, the persisted and batch switches, the files to upload, the schema browser with Load and
// Refresh. The request goes out with the editor's Send and its answer shows in the response
// viewer; an operation that is a subscription runs as a live session instead.

import { createSignal, For, Index, Show, type Accessor, type Setter } from 'solid-js';
import { errorSentence } from '../../model/format';
import { sendArgs } from '../../model/request';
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
} from '../../model/graphql';
import type { AppState, RequestTab } from '../../state';
import Download from 'lucide-solid/icons/download';
import Plus from 'lucide-solid/icons/plus';
import RefreshCw from 'lucide-solid/icons/refresh-cw';
import Trash from 'lucide-solid/icons/trash';
import { Button, Checkbox, CodeView, IconButton, InlineError, TextField } from '../../kit';
import './graphql.css';
import { SessionPane } from '../sessions/session';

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

  const flag = (member: 'persisted' | 'batch', label: string, description: string) => (
    <span class="gql-flag" title={description}>
      <Checkbox label={label} checked={gql()[member]} onChange={(on) => change((p) => ({ ...p, [member]: on }))} testId={`graphql-${member}`} />
    </span>
  );

  return (
    <section class="gql" data-testid="graphql">
      <div class="gql-editors">
        <CodeView
          class="gql-query"
          label="Query"
          value={gql().query}
          language="graphql"
          schema={pane.schema()}
          onChange={(query) => change((p) => ({ ...p, query }))}
          testId="graphql-query"
        />
        <CodeView
          class="gql-variables"
          label="Variables"
          value={gql().variables ?? ''}
          language="json"
          checkJson={(gql().variables ?? '').trim() !== ''}
          onChange={(text) => change((p) => ({ ...p, variables: text === '' ? null : text }))}
          testId="graphql-variables"
        />
      </div>
      <Show when={subscription()}>
        <p class="gql-hint" data-testid="graphql-subscription">This operation is a subscription: it runs as a live session.</p>
        <SessionPane state={s} tab={t} />
      </Show>
      <div class="gql-options">
        <TextField
          label="Operation"
          placeholder="The only operation"
          value={gql().operation_name ?? ''}
          onInput={(name) => change((p) => ({ ...p, operation_name: name === '' ? null : name }))}
          testId="graphql-operation"
        />
        {flag('persisted', 'Persisted query', "Send the query's hash first, and the query only when the server asks for it.")}
        {flag('batch', 'Batch', 'Send every operation of the document in one batch.')}
      </div>
      <Uploads uploads={gql().uploads} set={setUpload} pick={pickFile} onChange={(uploads) => change((p) => ({ ...p, uploads }))} />
      <div class="gql-schema-bar">
        <span class="gql-title">Schema</span>
        <Button size="sm" icon={Download} busy={pane.busy()} onClick={() => void loadSchema(false)} testId="graphql-schema-load">
          Load schema
        </Button>
        <IconButton size="sm" icon={RefreshCw} label="Ask the server for its schema again" disabled={pane.busy()} onClick={() => void loadSchema(true)} testId="graphql-schema-refresh" />
      </div>
      <Show when={pane.error()}>
        <InlineError class="gql-error" testId="graphql-error">{pane.error()}</InlineError>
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
    <div class="gql-uploads" data-testid="graphql-uploads">
      <span class="gql-title">Files to upload</span>
      <Index each={props.uploads}>
        {(u, i) => (
          <div class="gql-upload" data-testid="graphql-upload">
            <TextField label={`File ${i + 1} variable`} labelHidden size="sm" mono placeholder="variables.file" value={u().path} onInput={(path) => props.set(i, { ...u(), path })} testId="graphql-upload-path" />
            <label class="gql-file">
              <input class="k-visually-hidden" type="file" onChange={(e) => void props.pick(i, u(), e.currentTarget.files?.[0])} data-testid="graphql-upload-file" />
              <span class="k-button k-button-secondary k-button-sm">
                <span class="k-button-label">Choose file…</span>
              </span>
              <span class="gql-upload-name">{u().filename || 'No file chosen'}</span>
            </label>
            <TextField label={`File ${i + 1} content type`} labelHidden size="sm" mono placeholder="Content type" value={u().content_type} onInput={(content_type) => props.set(i, { ...u(), content_type })} testId="graphql-upload-type" />
            <IconButton size="sm" variant="danger" icon={Trash} label={`Remove file ${i + 1}`} onClick={() => props.onChange(props.uploads.filter((_, j) => j !== i))} />
          </div>
        )}
      </Index>
      <div>
        <Button variant="quiet" size="sm" icon={Plus} onClick={() => props.onChange([...props.uploads, { path: '', filename: '', content_type: '', data: '' }])} testId="graphql-upload-add">
          Add file
        </Button>
      </div>
    </div>
  );
}

function SchemaBrowser(props: { schema: SchemaData }) {
  const [open, setOpen] = createSignal<string | null>(null);
  const types = () => browse(props.schema);
  return (
    <div class="gql-schema" data-testid="graphql-schema">
      <ul>
        <For each={types()}>
          {(type) => (
            <li data-testid="graphql-type">
              <button class="gql-type-name" aria-expanded={open() === type.name} onClick={() => setOpen(open() === type.name ? null : type.name)}>
                {type.name}
                <span class="gql-type-kind">
                  {' '}
                  {type.root ? `${type.root} root` : type.kind.toLowerCase().replace('_', ' ')}
                </span>
              </button>
              <Show when={open() === type.name}>
                <ul class="gql-members" data-testid="graphql-members">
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
