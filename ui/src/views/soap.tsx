// The SOAP pane of a SOAP request: the WSDL location (a URL or a file beside the data), Load and
// Refresh ("soap_describe"), the operation picker with what the WSDL says of the operation, the
// SOAP version and action, the WS-Security switches, and Sample ("soap_sample_envelope" into the
// envelope editor). The endpoint is the editor's URL; the answer and its fault show in the
// response viewer.

import { createSignal, For, Show, type Accessor, type Setter } from 'solid-js';
import { errorSentence } from '../model/format';
import { sendArgs } from '../model/request';
import {
  findOperation,
  operationKey,
  operationLabel,
  pickOperation,
  soapOf,
  type DescribeAnswer,
  type DescribeArgs,
  type SampleAnswer,
  type SampleArgs,
  type SoapOperation,
  type SoapProtocol,
  type SoapSecurity,
  type SoapVersion,
} from '../model/soap';
import type { AppState, RequestTab } from '../state';
import { Code } from './code';

// What a tab's pane has loaded outlives the pane being shown, as its session does.
class SoapState {
  readonly described: Accessor<DescribeAnswer | null>;
  readonly setDescribed: Setter<DescribeAnswer | null>;
  readonly busy: Accessor<boolean>;
  readonly setBusy: Setter<boolean>;
  readonly error: Accessor<string | null>;
  readonly setError: Setter<string | null>;

  constructor() {
    [this.described, this.setDescribed] = createSignal<DescribeAnswer | null>(null);
    [this.busy, this.setBusy] = createSignal(false);
    [this.error, this.setError] = createSignal<string | null>(null);
  }
}

const states = new WeakMap<RequestTab, SoapState>();
function stateOf(tab: RequestTab): SoapState {
  let state = states.get(tab);
  if (!state) {
    state = new SoapState();
    states.set(tab, state);
  }
  return state;
}

export function SoapPane(props: { state: AppState; tab: RequestTab }) {
  const s = props.state;
  const t = props.tab;
  const pane = stateOf(t);
  const soap = () => soapOf(t.draft().protocol)!;
  const change = (next: (p: SoapProtocol) => SoapProtocol) =>
    t.edit((d) => {
      const current = soapOf(d.protocol);
      return current ? { ...d, protocol: next(current) } : d;
    });
  const operations = () => pane.described()?.operations ?? [];
  const chosen = () => findOperation(operations(), soap());

  const common = () => {
    const send = sendArgs(t.draft(), t.where(), '');
    return { collection_id: send.collection_id, request_id: send.request_id, request: send.request, auth: send.auth };
  };

  const run = async (work: () => Promise<void>) => {
    pane.setBusy(true);
    pane.setError(null);
    try {
      await work();
    } catch (error) {
      pane.setError(errorSentence(error));
    } finally {
      pane.setBusy(false);
    }
  };

  const load = (refresh: boolean) =>
    run(async () => {
      const args: DescribeArgs = { ...common(), settings: t.draft().settings, protocol: soap(), refresh };
      const answer = await s.client.call<DescribeAnswer>('soap_describe', args);
      pane.setDescribed(answer);
      // A request that names no operation of this WSDL yet takes the first one.
      const first = answer.operations[0];
      if (first && !findOperation(answer.operations, soap())) change((p) => pickOperation(p, first));
    });

  const sample = () =>
    run(async () => {
      const args: SampleArgs = { ...common(), protocol: soap() };
      const answer = await s.client.call<SampleAnswer>('soap_sample_envelope', args);
      change((p) => ({ ...p, envelope: answer.envelope }));
    });

  const pick = (key: string) => {
    const op = operations().find((o) => operationKey(o) === key);
    if (op) change((p) => pickOperation(p, op));
  };
  const secure = (member: keyof SoapSecurity, on: boolean) =>
    change((p) => ({ ...p, security: { ...p.security, [member]: on } }));

  return (
    <section class="soap" data-testid="soap">
      <div class="soap-wsdl">
        <label>
          WSDL
          <input
            class="soap-location"
            placeholder="https://example.com/service?wsdl, or a file beside the data"
            value={soap().wsdl}
            onInput={(e) => {
              const wsdl = e.currentTarget.value;
              change((p) => ({ ...p, wsdl }));
            }}
            data-testid="soap-wsdl"
          />
        </label>
        <button onClick={() => void load(false)} disabled={pane.busy()} data-testid="soap-load">
          Load
        </button>
        <button onClick={() => void load(true)} disabled={pane.busy()} title="Read the WSDL again" data-testid="soap-refresh">
          Refresh
        </button>
      </div>
      <Show when={pane.error()}>
        <p class="field-error" data-testid="soap-error">{pane.error()}</p>
      </Show>
      <Show when={pane.described()}>
        <div class="soap-operation">
          <label>
            Operation
            <select value={chosen() ? operationKey(chosen()!) : ''} onChange={(e) => pick(e.currentTarget.value)} data-testid="soap-operation">
              <Show when={!chosen()}>
                <option value="">Choose an operation</option>
              </Show>
              <For each={operations()}>{(op) => <option value={operationKey(op)}>{operationLabel(op)}</option>}</For>
            </select>
          </label>
          <Show when={chosen()}>{(op) => <OperationFacts op={op()} />}</Show>
        </div>
      </Show>
      <div class="soap-call">
        <label>
          SOAP version
          <select
            value={soap().version}
            onChange={(e) => {
              const version = e.currentTarget.value as SoapVersion;
              change((p) => ({ ...p, version }));
            }}
            data-testid="soap-version"
          >
            <option value="1.1">1.1</option>
            <option value="1.2">1.2</option>
          </select>
        </label>
        <span class="soap-action" data-testid="soap-action">
          Action: {chosen() ? chosen()!.action || '(none)' : 'load the WSDL to see it'}
        </span>
      </div>
      <div class="soap-security" data-testid="soap-security">
        <label>
          <input type="checkbox" checked={soap().security.enabled} onChange={(e) => secure('enabled', e.currentTarget.checked)} data-testid="soap-wss" />
          WS-Security token
        </label>
        <label>
          <input
            type="checkbox"
            checked={soap().security.digest}
            disabled={!soap().security.enabled}
            onChange={(e) => secure('digest', e.currentTarget.checked)}
            data-testid="soap-wss-digest"
          />
          Password digest
        </label>
        <label>
          <input
            type="checkbox"
            checked={soap().security.timestamp}
            disabled={!soap().security.enabled}
            onChange={(e) => secure('timestamp', e.currentTarget.checked)}
            data-testid="soap-wss-timestamp"
          />
          Timestamp
        </label>
        <Show when={soap().security.enabled && t.draft().auth.type !== 'basic'}>
          <span class="field-error" data-testid="soap-wss-hint">The token takes the user name and password of Basic auth.</span>
        </Show>
      </div>
      <div class="soap-envelope-bar">
        <span>Envelope (empty: a sample one is sent)</span>
        <button onClick={() => void sample()} disabled={pane.busy()} data-testid="soap-sample">
          Sample
        </button>
      </div>
      <Code
        value={soap().envelope}
        language="xml"
        onChange={(envelope) => change((p) => ({ ...p, envelope }))}
        testId="soap-envelope"
      />
    </section>
  );
}

function OperationFacts(props: { op: SoapOperation }) {
  return (
    <dl class="soap-facts" data-testid="soap-facts">
      <dt>Service</dt>
      <dd>
        {props.op.service} / {props.op.port} ({props.op.style})
      </dd>
      <dt>Parts</dt>
      <dd data-testid="soap-parts">
        <For each={props.op.parts} fallback="none">
          {(part, i) => (
            <>
              {i() > 0 ? ', ' : ''}
              {part.name}
              {part.kind ? `: ${part.kind}` : ''}
            </>
          )}
        </For>
      </dd>
      <Show when={props.op.documentation}>
        <dt>Documentation</dt>
        <dd data-testid="soap-documentation">{props.op.documentation}</dd>
      </Show>
    </dl>
  );
}
