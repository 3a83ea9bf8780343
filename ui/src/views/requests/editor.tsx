// The request editor: its bar (the request's name and kind, then method, address with its
// {{variables}} marked, and Send), which spans the tab above the editor and the response, and the
// panes of what the request's protocol has.

import Braces from 'lucide-solid/icons/braces';
import CodeXml from 'lucide-solid/icons/code-xml';
import Plus from 'lucide-solid/icons/plus';
import SaveIcon from 'lucide-solid/icons/save';
import SaveAll from 'lucide-solid/icons/save-all';
import SendIcon from 'lucide-solid/icons/send';
import Trash from 'lucide-solid/icons/trash';
import { createMemo, createSignal, For, Index, Match, Show, Switch } from 'solid-js';
import type { AssertionJson, SettingsJson } from '../../api/types';
import { Button, Checkbox, CodeView, EmptyState, IconButton, NumberField, SegmentedControl, Select, Switch as Toggle, Tabs, TextField, methodColour, type Option } from '../../kit';
import {
  BODY_KINDS,
  paramsChanged,
  urlChanged,
  type BodyKind,
  type Draft,
  type PartRow,
  type Row,
} from '../../model/request';
import type { AppState, RequestTab } from '../../state';
import { SnippetPanel } from './snippet';
import type { Scope } from '../../model/variables';
import { RowsEditor } from '../environments/rows';
import { holdsSession } from '../../model/session';
import { KindPicker, SessionPane } from '../sessions/session';
import { graphqlOf } from '../../model/graphql';
import { soapOf } from '../../model/soap';
import { GraphQlPane } from './graphql';
import { grpcOf } from '../../model/grpc';
import { GrpcPane } from './grpc';
import { SoapPane } from './soap';
import { VarInput } from '../environments/variables';
import { editingOf, methodBadge, paneFor, paneLabel, type Pane } from '../../model/panes';
import './editor.css';
import { AuthEditor } from './auth';
import { inheritedAuth, inheritedAuthOf } from '../../model/auth_source';
import { automaticHeaders, type AutoHeader } from '../../model/auto_headers';

const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'];
const METHOD_OPTIONS: Option[] = METHODS.map((m) => ({ value: m, label: m }));
const blankRow = (): Row => ({ enabled: true, name: '', value: '' });
const blankPart = (): PartRow => ({ enabled: true, name: '', value: '', file: false });

// The request's bar, across the whole tab above its editor and its response: the name, the kind,
// the code and save tools on one line, the method, address and Send on the next.
// `address` false leaves out the row of the method, the address and the send.
export function RequestBar(props: { state: AppState; tab: RequestTab; code: boolean; onCode: (shown: boolean) => void; address?: boolean }) {
  const s = props.state;
  const t = props.tab;
  const d = () => t.draft();
  const edit = (change: (d: Draft) => Draft) => t.edit(change);
  const scope = () => s.scopeFor(t);
  const editing = createMemo(() => editingOf(d().protocol));
  const badge = () => methodBadge(d().protocol, d().method);
  // A method typed elsewhere (an import) stays choosable.
  const methods = createMemo(() => (METHODS.includes(d().method) ? METHOD_OPTIONS : [...METHOD_OPTIONS, { value: d().method, label: d().method }]));

  return (
    <div class="req-bar" data-testid="request-bar">
      <Show when={t.missing()}>
        <p class="req-missing" role="alert">This request no longer exists in its collection. Save it again to keep it.</p>
      </Show>
      <div class="req-head">
        <TextField
          class="req-name"
          label="Request name"
          labelHidden
          value={d().name}
          onInput={(name) => edit((x) => ({ ...x, name }))}
          testId="request-name"
        />
        <KindPicker tab={t} />
        <IconButton icon={CodeXml} label="Show the request as code" pressed={props.code} onClick={() => props.onCode(!props.code)} testId="open-snippet" />
        <span class="req-save">
          <Show when={t.where()} fallback={<Button icon={SaveIcon} onClick={() => void s.saveAs(t)} testId="save">Save…</Button>}>
            <Button icon={SaveIcon} onClick={() => void s.save(t)} testId="save">
              Save
            </Button>
            <IconButton icon={SaveAll} label="Save a copy into any collection or folder" onClick={() => void s.saveAs(t)} testId="save-copy" />
          </Show>
        </span>
      </div>
      <Show when={props.address !== false}>
      <div class="req-url">
        <Show
          when={editing().method}
          fallback={
            <span class={`req-protocol ${badge().tone}`} data-testid="protocol-badge">
              {badge().text}
            </span>
          }
        >
          <Select
            class="req-method"
            label="Method"
            labelHidden
            options={methods()}
            value={d().method}
            onChange={(method) => method !== d().method && edit((x) => ({ ...x, method }))}
            tone={methodColour}
            testId="method"
          />
        </Show>
        <VarInput
          class="url"
          label="URL"
          placeholder={editing().placeholder}
          value={d().url}
          scope={scope}
          onValue={(url) => edit((x) => urlChanged(x, url))}
          testId="url"
        />
        <Show
          when={t.sending()}
          fallback={
            <Button variant="primary" icon={SendIcon} onClick={() => void s.send(t)} title="Send (Ctrl+Enter)" testId="send">
              Send
            </Button>
          }
        >
          <Button variant="danger" onClick={() => void s.cancel(t)} title="Cancel (Escape)" testId="cancel">
            Cancel
          </Button>
        </Show>
      </div>
      </Show>
    </div>
  );
}

// The request's panes: its code when asked for, the panes' tabs and the open pane.
export function RequestEditor(props: { state: AppState; tab: RequestTab; code: boolean }) {
  const s = props.state;
  const t = props.tab;
  const d = () => t.draft();
  const [chosen, setChosen] = createSignal<Pane>('params');
  const edit = (change: (d: Draft) => Draft) => t.edit(change);
  const scope = () => s.scopeFor(t);
  const inheritedFrom = () => {
    const where = t.where();
    const collection = where ? s.collectionViews().get(where.collectionId)?.collection : undefined;
    return collection && where ? inheritedAuth(collection, where.requestId) : null;
  };
  const inheritedAuthJson = () => {
    const where = t.where();
    const collection = where ? s.collectionViews().get(where.collectionId)?.collection : undefined;
    return collection && where ? (inheritedAuthOf(collection, where.requestId)?.auth ?? null) : null;
  };
  const editing = createMemo(() => editingOf(d().protocol));
  // The open pane follows a change of protocol: one the new protocol lacks gives way to its first.
  const pane = () => paneFor(editing(), chosen());

  return (
    <div class="req-editor" data-testid="request-panes">
      <Show when={props.code}>
        <SnippetPanel state={s} tab={t} />
      </Show>
      <Tabs
        class="req-panes"
        label="Parts of the request"
        size="sm"
        value={pane()}
        onChange={setChosen}
        items={editing().panes.map((p) => ({ value: p, label: paneLabel(editing(), p), count: count(d(), p), testId: `pane-${p}` }))}
      />
      <div class="req-pane" role="tabpanel" aria-label={paneLabel(editing(), pane())}>
        <Switch>
          <Match when={pane() === 'main'}>
            <ProtocolPane state={s} tab={t} />
          </Match>
          <Match when={pane() === 'params'}>
            <RowsEditor label="Query parameters" rows={d().params} blank={blankRow} testId="params" scope={scope} onChange={(rows) => edit((x) => paramsChanged(x, rows))} />
            <Show when={d().pathVariables.length > 0}>
              <div class="req-path-vars" role="table" aria-label="Path variables" data-testid="path-variables">
                <span class="req-section-title">Path variables</span>
                <Index each={d().pathVariables}>
                  {(pv, i) => (
                    <div class="req-path-var" role="row">
                      <span class="req-path-name" role="cell">
                        :{pv()[0]}
                      </span>
                      <span role="cell">
                        <VarInput
                          size="sm"
                          label={`Value of :${pv()[0]}`}
                          value={pv()[1]}
                          scope={scope}
                          onValue={(v) => edit((x) => ({ ...x, pathVariables: x.pathVariables.map((p, j) => (j === i ? [p[0], v] : p)) }))}
                        />
                      </span>
                    </div>
                  )}
                </Index>
              </div>
            </Show>
          </Match>
          <Match when={pane() === 'headers'}>
            <RowsEditor label="Headers" rows={d().headers} blank={blankRow} testId="headers" scope={scope} onChange={(rows) => edit((x) => ({ ...x, headers: rows }))} />
            <AutomaticHeaders headers={automaticHeaders(d(), inheritedAuthJson())} />
          </Match>
          <Match when={pane() === 'body'}>
            <BodyEditor draft={d()} edit={edit} scope={scope} />
          </Match>
          <Match when={pane() === 'auth'}>
            <AuthEditor client={s.client} auth={d().auth} inherited={inheritedFrom()} onChange={(auth) => edit((x) => ({ ...x, auth }))} />
          </Match>
          <Match when={pane() === 'settings'}>
            <SettingsEditor settings={d().settings} onChange={(settings) => edit((x) => ({ ...x, settings }))} />
          </Match>
          <Match when={pane() === 'scripts'}>
            <div class="req-scripts">
              <CodeView
                label="Pre-request script"
                value={d().preRequestScript}
                language="javascript"
                onChange={(v) => edit((x) => ({ ...x, preRequestScript: v }))}
              />
              <CodeView
                label="Post-response script"
                value={d().postResponseScript}
                language="javascript"
                onChange={(v) => edit((x) => ({ ...x, postResponseScript: v }))}
              />
            </div>
          </Match>
          <Match when={pane() === 'assertions'}>
            <AssertionsEditor assertions={d().assertions} onChange={(assertions) => edit((x) => ({ ...x, assertions }))} />
          </Match>
        </Switch>
      </div>
    </div>
  );
}

// How many entries a pane holds, shown beside its name; none for an empty one.
function count(d: Draft, pane: Pane): number | null {
  const n =
    pane === 'params' ? d.params.filter((r) => r.enabled).length
    : pane === 'headers' ? d.headers.filter((r) => r.enabled).length
    : pane === 'assertions' ? d.assertions.length
    : 0;
  return n > 0 ? n : null;
}

// The protocol's own pane: the GraphQL query, the gRPC call, the SOAP envelope or a session.
function ProtocolPane(props: { state: AppState; tab: RequestTab }) {
  const protocol = () => props.tab.draft().protocol;
  return (
    <Switch>
      <Match when={graphqlOf(protocol())}>
        <GraphQlPane state={props.state} tab={props.tab} />
      </Match>
      <Match when={grpcOf(protocol())}>
        <GrpcPane state={props.state} tab={props.tab} />
      </Match>
      <Match when={soapOf(protocol())}>
        <SoapPane state={props.state} tab={props.tab} />
      </Match>
      <Match when={holdsSession(protocol())}>
        <SessionPane state={props.state} tab={props.tab} />
      </Match>
    </Switch>
  );
}

const BODY_LABELS: Record<BodyKind, string> = {
  none: 'None',
  json: 'JSON',
  text: 'Text',
  xml: 'XML',
  form: 'Form',
  multipart: 'Multipart',
  file: 'File',
};

function BodyEditor(props: { draft: Draft; edit: (c: (d: Draft) => Draft) => void; scope: () => Scope }) {
  const kind = () => props.draft.bodyKind;
  return (
    <div class="req-body">
      <SegmentedControl
        label="Body"
        size="sm"
        options={(BODY_KINDS as readonly BodyKind[]).map((k) => ({ value: k, label: BODY_LABELS[k] }))}
        value={kind()}
        onChange={(k) => props.edit((x) => ({ ...x, bodyKind: k }))}
        testId="body-kind"
      />
      <Switch>
        <Match when={kind() === 'none'}>
          <EmptyState compact icon={Braces} title="This request sends no body." text="Choose a kind above to give it one." />
        </Match>
        <Match when={kind() === 'json' || kind() === 'text' || kind() === 'xml'}>
          <CodeView
            label="Request body"
            value={props.draft.bodyText}
            language={kind() === 'json' ? 'json' : kind() === 'xml' ? 'xml' : 'text'}
            onChange={(v) => props.edit((x) => ({ ...x, bodyText: v }))}
            checkJson={kind() === 'json'}
            variables={props.scope}
            testId="body-text"
          />
        </Match>
        <Match when={kind() === 'form'}>
          <RowsEditor label="Form fields" rows={props.draft.formRows} blank={blankRow} testId="form-rows" scope={props.scope} onChange={(rows) => props.edit((x) => ({ ...x, formRows: rows }))} />
        </Match>
        <Match when={kind() === 'multipart'}>
          <PartsEditor parts={props.draft.parts} scope={props.scope} onChange={(parts) => props.edit((x) => ({ ...x, parts }))} />
        </Match>
        <Match when={kind() === 'file'}>
          <TextField
            label="File to send"
            description="The file's path; it is read when the request is sent."
            placeholder="/path/to/file"
            mono
            value={props.draft.filePath}
            onInput={(filePath) => props.edit((x) => ({ ...x, filePath }))}
            testId="body-file"
          />
        </Match>
      </Switch>
    </div>
  );
}

// The parts of a multipart body: each a text or a file to upload, turned on or off. The kit's
// key-value editor has no place for the text-or-file choice, so the parts have a table of their
// own in the same look; a blank last row takes a new part.
function PartsEditor(props: { parts: PartRow[]; scope: () => Scope; onChange: (parts: PartRow[]) => void }) {
  const shown = () => [...props.parts, blankPart()];
  const set = (i: number, change: Partial<PartRow>) => {
    const parts = [...props.parts];
    parts[i] = { ...(parts[i] ?? blankPart()), ...change };
    props.onChange(parts);
  };
  return (
    <div class="req-parts k-kv" data-testid="parts">
      <span class="k-kv-title">Parts</span>
      <div class="k-kv-rows" role="table" aria-label="Parts">
        <Index each={shown()}>
          {(part, i) => {
            const last = () => i === props.parts.length;
            return (
              <div class="k-kv-row req-part" role="row" classList={{ 'k-kv-off': !part().enabled && !last() }}>
                <span role="cell">
                  <Show when={!last()}>
                    <input type="checkbox" class="k-kv-check" checked={part().enabled} aria-label={`Use part ${i + 1}`} onChange={(e) => set(i, { enabled: e.currentTarget.checked })} />
                  </Show>
                </span>
                <span role="cell">
                  <input class="k-input k-input-sm k-kv-name name" aria-label={`part ${i + 1} name`} placeholder={last() ? 'Name' : ''} value={part().name} onInput={(e) => set(i, { name: e.currentTarget.value })} />
                </span>
                <span role="cell">
                  <VarInput
                    class="value"
                    size="sm"
                    label={`part ${i + 1} ${part().file ? 'file' : 'value'}`}
                    placeholder={last() ? (part().file ? 'Path of the file' : 'Value') : ''}
                    value={part().value}
                    scope={props.scope}
                    onValue={(value) => set(i, { value })}
                  />
                </span>
                <span role="cell">
                  <Checkbox label="File" checked={part().file} onChange={(file) => set(i, { file })} />
                </span>
                <span role="cell" class="k-kv-cell-delete">
                  <Show when={!last()}>
                    <IconButton size="sm" variant="danger" icon={Trash} label={`Delete part ${i + 1}`} onClick={() => props.onChange(props.parts.filter((_, j) => j !== i))} />
                  </Show>
                </span>
              </div>
            );
          }}
        </Index>
      </div>
    </div>
  );
}

type Flag = 'inherit' | 'on' | 'off';
const FLAG_OPTIONS: Option<Flag>[] = [
  { value: 'inherit', label: 'As the folder says' },
  { value: 'on', label: 'On' },
  { value: 'off', label: 'Off' },
];
const VERSION_OPTIONS: Option[] = [
  { value: 'inherit', label: 'As the folder says' },
  { value: 'auto', label: 'Best the server offers' },
  { value: 'http1', label: 'HTTP/1.1' },
  { value: 'http2', label: 'HTTP/2' },
];

export function SettingsEditor(props: { settings: SettingsJson | null; onChange: (s: SettingsJson | null) => void }) {
  const custom = () => props.settings?.type === 'custom';
  const set = (member: string, value: unknown) => {
    const next: SettingsJson = { ...(props.settings ?? { type: 'custom' }), type: 'custom' };
    if (value === undefined || value === '') delete next[member];
    else next[member] = value;
    props.onChange(next);
  };
  const flagOf = (member: string): Flag => (props.settings?.[member] === undefined ? 'inherit' : props.settings[member] ? 'on' : 'off');
  const flag = (member: string, label: string) => (
    <Select
      label={label}
      options={FLAG_OPTIONS}
      value={flagOf(member)}
      onChange={(v) => set(member, v === 'inherit' ? undefined : v === 'on')}
      testId={`setting-${member}`}
    />
  );
  return (
    <div class="req-settings">
      <Toggle
        label="Settings of this request"
        description="Off: the request takes its folder's and collection's settings."
        checked={custom()}
        onChange={(on) => props.onChange(on ? { type: 'custom' } : { type: 'inherit' })}
        testId="settings-custom"
      />
      <Show when={custom()}>
        <div class="req-settings-grid">
          <NumberField
            label="Timeout"
            unit="s"
            min={0}
            integer
            placeholder="As the folder says"
            value={(props.settings?.timeout as number | undefined) ?? null}
            onChange={(v) => set('timeout', v ?? undefined)}
            testId="setting-timeout"
          />
          {flag('follow_redirects', 'Follow redirects')}
          {flag('tls_verify', 'Verify TLS certificates')}
          {flag('cookies', 'Use the cookie jar')}
          {flag('encode_url', 'Encode the URL')}
          <TextField
            label="Proxy"
            placeholder="system, none or a proxy URL"
            value={(props.settings?.proxy as string | undefined) ?? ''}
            onInput={(v) => set('proxy', v)}
            testId="setting-proxy"
          />
          <Select
            label="HTTP version"
            options={VERSION_OPTIONS}
            value={(props.settings?.http_version as string | undefined) ?? 'inherit'}
            onChange={(v) => set('http_version', v === 'inherit' ? undefined : v)}
            testId="setting-http-version"
          />
        </div>
      </Show>
    </div>
  );
}

const TARGETS: Option<AssertionJson['target']>[] = [
  { value: 'status', label: 'Status' },
  { value: 'header', label: 'Header' },
  { value: 'json_path', label: 'JSON path' },
  { value: 'response_time', label: 'Response time' },
  { value: 'body', label: 'Body' },
];
const COMPARATORS: Option<AssertionJson['comparator']>[] = [
  { value: 'equals', label: 'equals' },
  { value: 'not_equals', label: 'does not equal' },
  { value: 'contains', label: 'contains' },
  { value: 'not_contains', label: 'does not contain' },
  { value: 'greater_than', label: 'is greater than' },
  { value: 'less_than', label: 'is less than' },
  { value: 'exists', label: 'exists' },
  { value: 'not_exists', label: 'does not exist' },
];
// What the property field asks for, by target; a target without one shows none.
const PROPERTY: Partial<Record<AssertionJson['target'], string>> = { header: 'Header name', json_path: '$.data.id' };

function AssertionsEditor(props: { assertions: AssertionJson[]; onChange: (a: AssertionJson[]) => void }) {
  const set = (i: number, a: AssertionJson) => props.onChange(props.assertions.map((x, j) => (j === i ? a : x)));
  const add = () => props.onChange([...props.assertions, { target: 'status', property: '', comparator: 'equals', expected: '200' }]);
  return (
    <div class="req-assertions" data-testid="assertions">
      <Show
        when={props.assertions.length > 0}
        fallback={
          <EmptyState
            compact
            title="No assertions yet."
            text="An assertion checks the response after each send: its status, a header, a JSON value, the time or the body."
            actions={<Button icon={Plus} onClick={add} testId="assertion-add">Add assertion</Button>}
          />
        }
      >
        <div class="req-assertion-rows" role="table" aria-label="Assertions">
          <Index each={props.assertions}>
            {(a, i) => (
              <div class="req-assertion" role="row" data-testid="assertion">
                <Select label={`Assertion ${i + 1} checks`} labelHidden size="sm" options={TARGETS} value={a().target} onChange={(target) => set(i, { ...a(), target })} />
                <Show when={PROPERTY[a().target]} fallback={<span />}>
                  {(placeholder) => (
                    <TextField label={`Assertion ${i + 1} property`} labelHidden size="sm" mono placeholder={placeholder()} value={a().property} onInput={(property) => set(i, { ...a(), property })} />
                  )}
                </Show>
                <Select label={`Assertion ${i + 1} comparison`} labelHidden size="sm" options={COMPARATORS} value={a().comparator} onChange={(comparator) => set(i, { ...a(), comparator })} />
                <Show when={a().comparator !== 'exists' && a().comparator !== 'not_exists'} fallback={<span />}>
                  <TextField label={`Assertion ${i + 1} expected value`} labelHidden size="sm" mono placeholder="Expected" value={a().expected} onInput={(expected) => set(i, { ...a(), expected })} />
                </Show>
                <IconButton size="sm" variant="danger" icon={Trash} label={`Delete assertion ${i + 1}`} onClick={() => props.onChange(props.assertions.filter((_, j) => j !== i))} />
              </div>
            )}
          </Index>
        </div>
        <div>
          <Button variant="quiet" size="sm" icon={Plus} onClick={add} testId="assertion-add">
            Add assertion
          </Button>
        </div>
      </Show>
    </div>
  );
}

// What the send adds by itself, read-only under the user's own headers.
function AutomaticHeaders(props: { headers: AutoHeader[] }) {
  return (
    <Show when={props.headers.length > 0}>
      <section class="req-auto-headers" aria-label="Headers added when sent" data-testid="auto-headers">
        <h3 class="req-auto-title">Added when sent</h3>
        <ul>
          <For each={props.headers}>
            {(h) => (
              <li class="req-auto-header" data-testid="auto-header" title={`Added by ${h.why}`}>
                <span class="req-auto-name">{h.name}</span>
                <span class="req-auto-value">{h.value}</span>
                <span class="req-auto-badge">automatic</span>
              </li>
            )}
          </For>
        </ul>
      </section>
    </Show>
  );
}
