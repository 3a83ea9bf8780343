// The gRPC pane of a gRPC request: where the descriptors come from (.proto files with their
// include paths, a descriptor set file, or the server's reflection), Load through "grpc_describe",
// the service and method pickers it fills, the message as JSON with a template of the input
// type's fields, metadata, deadline, gzip and gRPC-Web. A unary method goes out with the editor's
// Send and its status, headers, trailers and reply show in the response viewer; a streaming
// method runs as a live session instead.

import Download from 'lucide-solid/icons/download';
import Plus from 'lucide-solid/icons/plus';
import RefreshCw from 'lucide-solid/icons/refresh-cw';
import Trash from 'lucide-solid/icons/trash';
import WandSparkles from 'lucide-solid/icons/wand-sparkles';
import { createMemo, createSignal, Index, on, Show, type Accessor, type Setter } from 'solid-js';
import { Button, Checkbox, CodeView, IconButton, InlineError, NumberField, Select, TextField, type Option } from '../../kit';
import './grpc.css';
import { errorSentence } from '../../model/format';
import { base64Of } from '../../model/graphql';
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
} from '../../model/grpc';
import { sendArgs } from '../../model/request';
import type { AppState, RequestTab } from '../../state';
import { SessionPane } from '../sessions/session';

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

const SOURCES: Option<Source>[] = [
  { value: 'reflection', label: 'Server reflection' },
  { value: 'proto', label: '.proto files' },
  { value: 'descriptor_set', label: 'Descriptor set file' },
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

  const kindText = (m: { client_streaming: boolean; server_streaming: boolean }) =>
    m.client_streaming && m.server_streaming ? 'bidirectional stream' : m.client_streaming ? 'client stream' : m.server_streaming ? 'server stream' : 'unary';
  // The pickers' options stay the same objects while the description does: a select given new
  // options on every change of the draft would pick again, and change the draft again.
  const serviceOptions = createMemo(() => {
    const d = pane.description();
    return d ? services(d).map((n) => ({ value: n, label: n })) : [];
  });
  const shownService = () => method()?.service ?? grpc().service;
  const methodOptions = createMemo(
    on([pane.description, shownService], ([d, service]) => (d ? d.methods.filter((m) => m.service === service).map((m) => ({ value: m.name, label: m.name })) : [])),
  );

  return (
    <section class="grpc-pane" data-testid="grpc">
      <div class="grpc-source">
        <Select
          label="Descriptors"
          options={SOURCES}
          value={sourceOf(grpc())}
          onChange={(source) => change((p) => withSource(p, source))}
          testId="grpc-source"
        />
        <Button icon={Download} busy={pane.busy()} onClick={() => void load(false)} testId="grpc-load">
          Load
        </Button>
        <IconButton icon={RefreshCw} label="Read the descriptors again" disabled={pane.busy()} onClick={() => void load(true)} testId="grpc-refresh" />
      </div>
      <Show when={sourceOf(grpc()) === 'proto'}>
        <div class="grpc-paths">
          <TextField
            label=".proto files"
            description="One a line, relative to the data folder or absolute."
            multiline
            rows={Math.max(2, grpc().proto_files.length)}
            mono
            value={grpc().proto_files.join('\n')}
            onChange={(text) => {
              const files = pathsOf(text);
              change((p) => ({ ...p, proto_files: files.length > 0 ? files : [''] }));
            }}
            testId="grpc-proto-files"
          />
          <TextField
            label="Include paths"
            description="Folders the imports are found in, one a line."
            multiline
            rows={Math.max(2, grpc().include_paths.length)}
            mono
            value={grpc().include_paths.join('\n')}
            onChange={(text) => change((p) => ({ ...p, include_paths: pathsOf(text) }))}
            testId="grpc-include-paths"
          />
        </div>
      </Show>
      <Show when={sourceOf(grpc()) === 'descriptor_set'}>
        <label class="grpc-set">
          <span class="k-field-label">Descriptor set file</span>
          <span class="grpc-set-pick">
            <input class="k-visually-hidden" type="file" onChange={(e) => void pickSet(e.currentTarget.files?.[0])} data-testid="grpc-descriptor-set" />
            <span class="k-button k-button-secondary k-button-sm">
              <span class="k-button-label">Choose file…</span>
            </span>
            <span class="grpc-set-name" data-testid="grpc-descriptor-set-name">{grpc().descriptor_set?.filename ?? ''}</span>
          </span>
        </label>
      </Show>
      <Show when={pane.error()}>
        <InlineError class="grpc-error" testId="grpc-error">{pane.error()}</InlineError>
      </Show>
      <div class="grpc-method">
        <Show
          when={pane.description()}
          fallback={
            <>
              <TextField label="Service" mono placeholder="package.Service" value={grpc().service} onInput={(service) => change((p) => ({ ...p, service }))} testId="grpc-service" />
              <TextField label="Method" mono placeholder="Method" value={grpc().method} onInput={(method) => change((p) => ({ ...p, method }))} testId="grpc-method" />
            </>
          }
        >
          {(d) => (
            <>
              <Select
                label="Service"
                options={serviceOptions()}
                value={shownService()}
                onChange={(service) => {
                  if (service === shownService()) return;
                  const first = d().methods.find((m) => m.service === service);
                  change((p) => ({ ...p, service, method: first?.name ?? '' }));
                }}
                testId="grpc-service"
              />
              <Select
                label="Method"
                options={methodOptions()}
                value={grpc().method}
                onChange={(name) => name !== grpc().method && change((p) => ({ ...p, method: name }))}
                testId="grpc-method"
              />
            </>
          )}
        </Show>
      </div>
      <Show when={method()}>
        {(m) => (
          <p class="grpc-kind" data-testid="grpc-kind">
            {m().input} → {m().output}, {kindText(m())}
          </p>
        )}
      </Show>
      <div class="grpc-message">
        <CodeView
          label="Message"
          value={grpc().message}
          language="json"
          checkJson={grpc().message.trim() !== ''}
          onChange={(message) => change((p) => ({ ...p, message }))}
          testId="grpc-message"
        />
        <Button class="grpc-template" variant="quiet" size="sm" icon={WandSparkles} onClick={fillTemplate} disabled={!method()} title="Start from the input type's fields" testId="grpc-template">
          Template
        </Button>
      </div>
      <Show when={method() && streams(method()!)}>
        <p class="grpc-hint" data-testid="grpc-stream">
          This method streams: it runs as a live session. {method()!.client_streaming ? 'Send each message, then end the stream.' : 'The message above goes out as it opens.'}
        </p>
        <SessionPane state={s} tab={t} />
      </Show>
      <div class="grpc-metadata" data-testid="grpc-metadata">
        <span class="grpc-title">Metadata</span>
        <Index each={grpc().metadata}>
          {(pair, i) => (
            <div class="grpc-pair">
              <TextField label={`Metadata ${i + 1} name`} labelHidden size="sm" mono placeholder="Name" value={pair()[0]} onInput={(v) => setMetadata(i, [v, pair()[1]])} testId="grpc-metadata-name" />
              <TextField label={`Metadata ${i + 1} value`} labelHidden size="sm" mono placeholder="Value" value={pair()[1]} onInput={(v) => setMetadata(i, [pair()[0], v])} testId="grpc-metadata-value" />
              <IconButton size="sm" variant="danger" icon={Trash} label={`Remove metadata ${i + 1}`} onClick={() => change((p) => ({ ...p, metadata: p.metadata.filter((_, j) => j !== i) }))} />
            </div>
          )}
        </Index>
        <div>
          <Button variant="quiet" size="sm" icon={Plus} onClick={() => change((p) => ({ ...p, metadata: [...p.metadata, ['', '']] }))} testId="grpc-metadata-add">
            Add metadata
          </Button>
        </div>
      </div>
      <div class="grpc-options">
        <NumberField
          label="Deadline"
          unit="ms"
          min={0}
          integer
          placeholder="None"
          value={grpc().deadline_ms ?? null}
          onChange={(ms) => change((p) => ({ ...p, deadline_ms: ms }))}
          testId="grpc-deadline"
        />
        <span class="grpc-flag" title="Compress the messages with gzip.">
          <Checkbox label="gzip" checked={grpc().compression === 'gzip'} onChange={(on) => change((p) => ({ ...p, compression: on ? 'gzip' : 'identity' }))} testId="grpc-gzip" />
        </span>
        <span class="grpc-flag" title="gRPC-Web over HTTP/1.1 or HTTP/2; it carries no streams.">
          <Checkbox label="gRPC-Web" checked={grpc().web} onChange={(on) => change((p) => ({ ...p, web: on }))} testId="grpc-web" />
        </span>
      </div>
    </section>
  );
}
