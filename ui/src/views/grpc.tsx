// The gRPC pane of a gRPC request: where the descriptors come from (.proto files with their
// include paths, a descriptor set file, or the server's reflection), Load through "grpc_describe",
// the service and method pickers it fills, the message as JSON with a template of the input
// type's fields, metadata, deadline, gzip and gRPC-Web. A unary method goes out with the editor's
// Send and its status, headers, trailers and reply show in the response viewer; a streaming
// method runs as a live session instead.

import { createSignal, For, Index, Show, type Accessor, type Setter } from 'solid-js';
import { errorSentence } from '../model/format';
import { base64Of } from '../model/graphql';
import {
  chosenMethod,
  pathsOf,
  services,
  sourceOf,
  streams,
  template,
  withSource,
  grpcOf,
  type Description,
  type DescribeArgs,
  type GrpcProtocol,
  type Source,
} from '../model/grpc';
import { sendArgs } from '../model/request';
import type { AppState, RequestTab } from '../state';
import { Code } from './code';
import { CloseIcon, ICON, IconButton } from './icons';
import { SessionPane } from './session';

// What a tab's pane has loaded outlives the pane being shown, as its session does.
class GrpcState {
  readonly description: Accessor<Description | null>;
  readonly setDescription: Setter<Description | null>;
  readonly busy: Accessor<boolean>;
  readonly setBusy: Setter<boolean>;
  readonly error: Accessor<string | null>;
  readonly setError: Setter<string | null>;

  constructor() {
    [this.description, this.setDescription] = createSignal<Description | null>(null);
    [this.busy, this.setBusy] = createSignal(false);
    [this.error, this.setError] = createSignal<string | null>(null);
  }
}

const states = new WeakMap<RequestTab, GrpcState>();
function stateOf(tab: RequestTab): GrpcState {
  let state = states.get(tab);
  if (!state) {
    state = new GrpcState();
    states.set(tab, state);
  }
  return state;
}

const SOURCES: [Source, string][] = [
  ['proto', '.proto files'],
  ['descriptor_set', 'Descriptor set'],
  ['reflection', 'Server reflection'],
];

export function GrpcPane(props: { state: AppState; tab: RequestTab }) {
  const s = props.state;
  const t = props.tab;
  const pane = stateOf(t);
  const grpc = () => grpcOf(t.draft().protocol)!;
  const change = (next: (p: GrpcProtocol) => GrpcProtocol) =>
    t.edit((d) => {
      const current = grpcOf(d.protocol);
      return current ? { ...d, protocol: next(current) } : d;
    });
  const method = () => chosenMethod(pane.description(), grpc());

  const load = async (refresh: boolean) => {
    pane.setBusy(true);
    pane.setError(null);
    try {
      const send = sendArgs(t.draft(), t.where(), '');
      const args: DescribeArgs = {
        collection_id: send.collection_id,
        request_id: send.request_id,
        request: send.request,
        auth: send.auth,
        settings: send.settings,
        protocol: grpc(),
        refresh,
      };
      const answer = await s.client.call<Description>('grpc_describe', args);
      pane.setDescription(answer);
      // A service and method the description does not know give way to its first method.
      if (!chosenMethod(answer, grpc()) && answer.methods.length > 0) {
        const first = answer.methods[0]!;
        change((p) => ({ ...p, service: first.service, method: first.name }));
      }
    } catch (error) {
      pane.setError(errorSentence(error, 'read the descriptors'));
    } finally {
      pane.setBusy(false);
    }
  };

  const pickSet = async (file: File | undefined) => {
    if (!file) return;
    const data = base64Of(new Uint8Array(await file.arrayBuffer()));
    change((p) => ({ ...p, descriptor_set: { filename: file.name, data } }));
  };

  const fillTemplate = () => {
    const d = pane.description();
    const m = method();
    if (!d || !m) return;
    const text = JSON.stringify(template(d, m.input), null, 2);
    change((p) => ({ ...p, message: text }));
  };

  const setMetadata = (i: number, pair: [string, string]) => change((p) => ({ ...p, metadata: p.metadata.map((m, j) => (j === i ? pair : m)) }));

  return (
    <section class="grpc" data-testid="grpc">
      <div class="grpc-bar">
        <label>
          Descriptors
          <select value={sourceOf(grpc())} onChange={(e) => change((p) => withSource(p, e.currentTarget.value as Source))} data-testid="grpc-source">
            <For each={SOURCES}>{([value, label]) => <option value={value}>{label}</option>}</For>
          </select>
        </label>
        <button onClick={() => void load(false)} disabled={pane.busy()} data-testid="grpc-load">
          Load
        </button>
        <button onClick={() => void load(true)} disabled={pane.busy()} title="Read the descriptors again" data-testid="grpc-refresh">
          Refresh
        </button>
      </div>
      <Show when={sourceOf(grpc()) === 'proto'}>
        <div class="grpc-paths">
          <label>
            .proto files, one a line (relative to the data folder)
            <textarea
              value={grpc().proto_files.join('\n')}
              onChange={(e) => {
                const files = pathsOf(e.currentTarget.value);
                change((p) => ({ ...p, proto_files: files.length > 0 ? files : [''] }));
              }}
              data-testid="grpc-proto-files"
            />
          </label>
          <label>
            Include paths, one a line
            <textarea
              value={grpc().include_paths.join('\n')}
              onChange={(e) => {
                const paths = pathsOf(e.currentTarget.value);
                change((p) => ({ ...p, include_paths: paths }));
              }}
              data-testid="grpc-include-paths"
            />
          </label>
        </div>
      </Show>
      <Show when={sourceOf(grpc()) === 'descriptor_set'}>
        <label class="grpc-set">
          Descriptor set file
          <input type="file" onChange={(e) => void pickSet(e.currentTarget.files?.[0])} data-testid="grpc-descriptor-set" />
          <span data-testid="grpc-descriptor-set-name">{grpc().descriptor_set?.filename}</span>
        </label>
      </Show>
      <Show when={pane.error()}>
        <p class="field-error" data-testid="grpc-error">{pane.error()}</p>
      </Show>
      <div class="grpc-method">
        <label>
          Service
          <Show
            when={pane.description()}
            fallback={<input value={grpc().service} onInput={(e) => change((p) => ({ ...p, service: e.currentTarget.value }))} data-testid="grpc-service" />}
          >
            {(d) => (
              <select
                value={method()?.service ?? grpc().service}
                onChange={(e) => {
                  const service = e.currentTarget.value;
                  const first = d().methods.find((m) => m.service === service);
                  change((p) => ({ ...p, service, method: first?.name ?? '' }));
                }}
                data-testid="grpc-service"
              >
                <For each={services(d())}>{(name) => <option value={name}>{name}</option>}</For>
              </select>
            )}
          </Show>
        </label>
        <label>
          Method
          <Show
            when={pane.description()}
            fallback={<input value={grpc().method} onInput={(e) => change((p) => ({ ...p, method: e.currentTarget.value }))} data-testid="grpc-method" />}
          >
            {(d) => (
              <select value={grpc().method} onChange={(e) => change((p) => ({ ...p, method: e.currentTarget.value }))} data-testid="grpc-method">
                <For each={d().methods.filter((m) => m.service === (method()?.service ?? grpc().service))}>
                  {(m) => <option value={m.name}>{m.name}</option>}
                </For>
              </select>
            )}
          </Show>
        </label>
        <Show when={method()}>
          {(m) => (
            <span class="grpc-kind" data-testid="grpc-kind">
              {m().input} → {m().output}
              {m().client_streaming && m().server_streaming
                ? ', bidirectional stream'
                : m().client_streaming
                  ? ', client stream'
                  : m().server_streaming
                    ? ', server stream'
                    : ', unary'}
            </span>
          )}
        </Show>
      </div>
      <div class="grpc-options">
        <label>
          Deadline (ms)
          <input
            type="number"
            min="0"
            value={grpc().deadline_ms ?? ''}
            onInput={(e) => {
              const text = e.currentTarget.value.trim();
              const ms = text === '' ? null : Math.max(0, Math.floor(Number(text)));
              change((p) => ({ ...p, deadline_ms: ms === null || Number.isNaN(ms) ? null : ms }));
            }}
            data-testid="grpc-deadline"
          />
        </label>
        <label>
          <input
            type="checkbox"
            checked={grpc().compression === 'gzip'}
            onChange={(e) => {
              const on = e.currentTarget.checked;
              change((p) => ({ ...p, compression: on ? 'gzip' : 'identity' }));
            }}
            data-testid="grpc-gzip"
          />
          gzip
        </label>
        <label title="gRPC-Web over HTTP/1.1 or HTTP/2; it carries no streams">
          <input
            type="checkbox"
            checked={grpc().web}
            onChange={(e) => {
              const on = e.currentTarget.checked;
              change((p) => ({ ...p, web: on }));
            }}
            data-testid="grpc-web"
          />
          gRPC-Web
        </label>
      </div>
      <h4>Metadata</h4>
      <table class="rows grpc-metadata" data-testid="grpc-metadata">
        <tbody>
          <Index each={grpc().metadata}>
            {(pair, i) => (
              <tr>
                <td>
                  <input placeholder="name" value={pair()[0]} onInput={(e) => setMetadata(i, [e.currentTarget.value, pair()[1]])} data-testid="grpc-metadata-name" />
                </td>
                <td>
                  <input placeholder="value" value={pair()[1]} onInput={(e) => setMetadata(i, [pair()[0], e.currentTarget.value])} data-testid="grpc-metadata-value" />
                </td>
                <td>
                  <IconButton title="Remove" onClick={() => change((p) => ({ ...p, metadata: p.metadata.filter((_, j) => j !== i) }))}>
                    <CloseIcon size={ICON} />
                  </IconButton>
                </td>
              </tr>
            )}
          </Index>
          <tr>
            <td colSpan={3}>
              <button onClick={() => change((p) => ({ ...p, metadata: [...p.metadata, ['', '']] }))} data-testid="grpc-metadata-add">
                Add metadata
              </button>
            </td>
          </tr>
        </tbody>
      </table>
      <div class="grpc-message">
        <h4>
          Message
          <button onClick={fillTemplate} disabled={!method()} title="Start from the input type's fields" data-testid="grpc-template">
            Template
          </button>
        </h4>
        <Code
          value={grpc().message}
          language="json"
          checkJson={grpc().message.trim() !== ''}
          onChange={(message) => change((p) => ({ ...p, message }))}
          testId="grpc-message"
        />
      </div>
      <Show when={method() && streams(method()!)}>
        <p class="grpc-hint" data-testid="grpc-stream">
          This method streams: it runs as a live session. {method()!.client_streaming ? 'Send each message, then end the stream.' : 'The message above goes out as it opens.'}
        </p>
        <SessionPane state={s} tab={t} />
      </Show>
    </section>
  );
}
