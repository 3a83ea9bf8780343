// The SOAP pane of a SOAP request: the WSDL location (a URL or a file beside the data), Load and
// Refresh ("soap_describe"), the operation picker with what the WSDL says of the operation and
// what the reader left out of it, the SOAP version and action, the WS-Security switches, and Sample
// ("soap_sample_envelope" into the envelope editor). The endpoint is the editor's URL; the answer
// and its fault show in the response viewer.

import Download from 'lucide-solid/icons/download';
import RefreshCw from 'lucide-solid/icons/refresh-cw';
import WandSparkles from 'lucide-solid/icons/wand-sparkles';
import { createMemo, createSignal, For, Show, type Accessor, type Setter } from 'solid-js';
import { Button, Checkbox, CodeView, IconButton, InlineError, Note, SegmentedControl, Select, Switch, TextField } from '../../kit';
import './soap.css';
import { errorSentence } from '../../model/format';
import { sendArgs } from '../../model/request';
import {
  findOperation,
  leftOut,
  leftOutSummary,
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
} from '../../model/soap';
import type { AppState, RequestTab } from '../../state';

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

  // Kept as the same objects while the description is: new options would make the select pick again.
  const operationOptions = createMemo(() => operations().map((op) => ({ value: operationKey(op), label: operationLabel(op) })));
  const pick = (key: string) => {
    if (chosen() && operationKey(chosen()!) === key) return;
    const op = operations().find((o) => operationKey(o) === key);
    if (op) change((p) => pickOperation(p, op));
  };
  const secure = (member: keyof SoapSecurity, on: boolean) =>
    change((p) => ({ ...p, security: { ...p.security, [member]: on } }));

  return (
    <section class="soap-pane" data-testid="soap">
      <div class="soap-wsdl">
        <TextField
          class="soap-location"
          label="WSDL"
          mono
          placeholder="https://example.com/service?wsdl, or a file beside the data"
          value={soap().wsdl}
          onInput={(wsdl) => change((p) => ({ ...p, wsdl }))}
          onEnter={() => void load(false)}
          testId="soap-wsdl"
        />
        <Button icon={Download} busy={pane.busy()} onClick={() => void load(false)} testId="soap-load">
          Load
        </Button>
        <IconButton icon={RefreshCw} label="Read the WSDL again" disabled={pane.busy()} onClick={() => void load(true)} testId="soap-refresh" />
      </div>
      <Show when={pane.error()}>
        <InlineError class="soap-error" testId="soap-error">{pane.error()}</InlineError>
      </Show>
      <Show when={pane.described()}>
        <div class="soap-operation">
          <LeftOut warnings={pane.described()!.warnings} />
          <Select
            label="Operation"
            options={operationOptions()}
            value={chosen() ? operationKey(chosen()!) : null}
            placeholder="Choose an operation"
            onChange={pick}
            testId="soap-operation"
          />
          <Show when={chosen()}>{(op) => <OperationFacts op={op()} />}</Show>
        </div>
      </Show>
      <div class="soap-call">
        <SegmentedControl
          label="SOAP version"
          labelHidden={false}
          size="sm"
          options={[
            { value: '1.1', label: '1.1' },
            { value: '1.2', label: '1.2' },
          ]}
          value={soap().version}
          onChange={(version: SoapVersion) => change((p) => ({ ...p, version }))}
          testId="soap-version"
        />
        <span class="soap-action" data-testid="soap-action">
          <Show when={chosen()} fallback="Load the WSDL to see the operation's action.">
            {(op) => (
              <>
                Action: <code>{op().action || 'none'}</code>
              </>
            )}
          </Show>
        </span>
      </div>
      <div class="soap-security" data-testid="soap-security">
        <Switch label="WS-Security token" description="Puts a user name token in the envelope's header." checked={soap().security.enabled} onChange={(on) => secure('enabled', on)} testId="soap-wss" />
        <Checkbox label="Password digest" checked={soap().security.digest} disabled={!soap().security.enabled} onChange={(on) => secure('digest', on)} testId="soap-wss-digest" />
        <Checkbox label="Timestamp" checked={soap().security.timestamp} disabled={!soap().security.enabled} onChange={(on) => secure('timestamp', on)} testId="soap-wss-timestamp" />
        <Show when={soap().security.enabled && t.draft().auth.type !== 'basic'}>
          <p class="soap-hint" data-testid="soap-wss-hint">The token takes the user name and password of Basic auth: set them in the Auth pane.</p>
        </Show>
      </div>
      <div class="soap-envelope">
        <div class="soap-envelope-bar">
          <span class="soap-title">Envelope</span>
          <Button variant="quiet" size="sm" icon={WandSparkles} disabled={pane.busy()} onClick={() => void sample()} testId="soap-sample">
            Sample
          </Button>
        </div>
        <p class="soap-note">Left empty, a sample envelope for the operation is sent.</p>
        <CodeView label="Envelope" value={soap().envelope} language="xml" onChange={(envelope) => change((p) => ({ ...p, envelope }))} testId="soap-envelope" />
      </div>
    </section>
  );
}

// Said before the picker: an operation missing from it, or one whose sample lacks a part, is
// explained by a definition the reader could not read.
function LeftOut(props: { warnings: string[] }) {
  return (
    <Show when={props.warnings.length > 0}>
      <div class="soap-left-out" data-testid="soap-warnings">
        <Note tone="warn">{leftOutSummary(props.warnings.length)}</Note>
        <ul>
          <For each={props.warnings.map(leftOut)}>
            {(w) => (
              <li data-testid="soap-warning">
                <Show when={w.document}>
                  <code>{w.document}</code>{' '}
                </Show>
                {w.sentence}
              </li>
            )}
          </For>
        </ul>
      </div>
    </Show>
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
