import { createSignal, For, Index, Match, Show, Switch } from 'solid-js';
import type { AssertionJson, SettingsJson } from '../api/types';
import {
  BODY_KINDS,
  paramsChanged,
  urlChanged,
  type BodyKind,
  type Draft,
  type PartRow,
  type Row,
} from '../model/request';
import type { AppState, RequestTab } from '../state';
import { SnippetPanel } from './snippet';
import type { Scope } from '../model/variables';
import { Code } from './code';
import { RowsEditor } from './rows';
import { CloseIcon, ICON, IconButton } from './icons';
import { holdsSession } from '../model/session';
import { KindPicker, SessionPane } from './session';
import { graphqlOf } from '../model/graphql';
import { soapOf } from '../model/soap';
import { GraphQlPane } from './graphql';
import { grpcOf } from '../model/grpc';
import { GrpcPane } from './grpc';
import { SoapPane } from './soap';
import { VarInput } from './variables';
import { AuthEditor } from './auth';

const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'];
const blankRow = (): Row => ({ enabled: true, name: '', value: '' });
const blankPart = (): PartRow => ({ enabled: true, name: '', value: '', file: false });

type Pane = 'params' | 'headers' | 'body' | 'auth' | 'settings' | 'scripts' | 'assertions';

export function RequestEditor(props: { state: AppState; tab: RequestTab }) {
  const s = props.state;
  const t = props.tab;
  const d = () => t.draft();
  const [code, setCode] = createSignal(false);
  const [pane, setPane] = createSignal<Pane>('params');
  const edit = (change: (d: Draft) => Draft) => t.edit(change);
  const scope = () => s.scopeFor(t);

  return (
    <div class="editor" data-testid="editor">
      <Show when={t.missing()}>
        <p class="field-error">This request no longer exists in its collection.</p>
      </Show>
      <div class="name-line">
        <input class="request-name" value={d().name} onInput={(e) => edit((x) => ({ ...x, name: e.currentTarget.value }))} data-testid="request-name" />
        <KindPicker tab={t} />
        <button aria-pressed={code()} onClick={() => setCode(!code())} data-testid="open-snippet">Code</button>
        <Show when={t.where()} fallback={<button onClick={() => void s.saveAs(t)} data-testid="save">Save…</button>}>
          <button onClick={() => void s.save(t)} data-testid="save">Save</button>
          <button onClick={() => void s.saveAs(t)} title="Save a copy into any collection or folder" data-testid="save-copy">
            Save as…
          </button>
        </Show>
      </div>
      <div class="url-line">
        <select value={d().method} onChange={(e) => edit((x) => ({ ...x, method: e.currentTarget.value }))} data-testid="method">
          <For each={METHODS}>{(m) => <option value={m}>{m}</option>}</For>
        </select>
        <VarInput
          class="url"
          placeholder="https://example.com/items/:id?page=1"
          value={d().url}
          scope={scope}
          onValue={(url) => edit((x) => urlChanged(x, url))}
          testId="url"
        />
        <Show
          when={t.sending()}
          fallback={
            <button class="send" onClick={() => void s.send(t)} data-testid="send">
              Send
            </button>
          }
        >
          <button class="cancel" onClick={() => void s.cancel(t)} data-testid="cancel">
            Cancel
          </button>
        </Show>
      </div>
      <Show when={code()}>
        <SnippetPanel state={s} tab={t} />
      </Show>
      <Show when={holdsSession(d().protocol)}>
        <SessionPane state={s} tab={t} />
      </Show>
      <Show when={soapOf(d().protocol)}>
        <SoapPane state={s} tab={t} />
      </Show>
      <Show when={graphqlOf(d().protocol)}>
        <GraphQlPane state={s} tab={t} />
      </Show>
      <Show when={grpcOf(d().protocol)}>
        <GrpcPane state={s} tab={t} />
      </Show>
      <nav class="panes">
        <For each={['params', 'headers', 'body', 'auth', 'settings', 'scripts', 'assertions'] as Pane[]}>
          {(p) => (
            <button classList={{ on: pane() === p }} onClick={() => setPane(p)} data-testid={`pane-${p}`}>
              {p[0]!.toUpperCase() + p.slice(1)}
            </button>
          )}
        </For>
      </nav>
      <div class="pane-body">
        <Switch>
          <Match when={pane() === 'params'}>
            <h4>Query parameters</h4>
            <RowsEditor rows={d().params} blank={blankRow} testId="params" scope={scope} onChange={(rows) => edit((x) => paramsChanged(x, rows))} />
            <Show when={d().pathVariables.length > 0}>
              <h4>Path variables</h4>
              <table class="rows" data-testid="path-variables">
                <tbody>
                  <Index each={d().pathVariables}>
                    {(pv, i) => (
                      <tr>
                        <td class="pv-name">:{pv()[0]}</td>
                        <td>
                          <input
                            value={pv()[1]}
                            onInput={(e) => {
                              const v = e.currentTarget.value;
                              edit((x) => ({ ...x, pathVariables: x.pathVariables.map((p, j) => (j === i ? [p[0], v] : p)) }));
                            }}
                          />
                        </td>
                      </tr>
                    )}
                  </Index>
                </tbody>
              </table>
            </Show>
          </Match>
          <Match when={pane() === 'headers'}>
            <RowsEditor rows={d().headers} blank={blankRow} testId="headers" scope={scope} onChange={(rows) => edit((x) => ({ ...x, headers: rows }))} />
          </Match>
          <Match when={pane() === 'body'}>
            <BodyEditor draft={d()} edit={edit} scope={scope} />
          </Match>
          <Match when={pane() === 'auth'}>
            <AuthEditor client={s.client} auth={d().auth} onChange={(auth) => edit((x) => ({ ...x, auth }))} />
          </Match>
          <Match when={pane() === 'settings'}>
            <SettingsEditor settings={d().settings} onChange={(settings) => edit((x) => ({ ...x, settings }))} />
          </Match>
          <Match when={pane() === 'scripts'}>
            <h4>Pre-request script</h4>
            <Code value={d().preRequestScript} language="javascript" onChange={(v) => edit((x) => ({ ...x, preRequestScript: v }))} />
            <h4>Post-response script</h4>
            <Code value={d().postResponseScript} language="javascript" onChange={(v) => edit((x) => ({ ...x, postResponseScript: v }))} />
          </Match>
          <Match when={pane() === 'assertions'}>
            <AssertionsEditor assertions={d().assertions} onChange={(assertions) => edit((x) => ({ ...x, assertions }))} />
          </Match>
        </Switch>
      </div>
    </div>
  );
}

function BodyEditor(props: { draft: Draft; edit: (c: (d: Draft) => Draft) => void; scope: () => Scope }) {
  const kind = () => props.draft.bodyKind;
  return (
    <div class="body-editor">
      <div class="choices" data-testid="body-kind">
        <For each={BODY_KINDS as readonly BodyKind[]}>
          {(k) => (
            <label>
              <input type="radio" name="body-kind" checked={kind() === k} onChange={() => props.edit((x) => ({ ...x, bodyKind: k }))} data-testid={`body-kind-${k}`} />
              {k}
            </label>
          )}
        </For>
      </div>
      <Switch>
        <Match when={kind() === 'json' || kind() === 'text' || kind() === 'xml'}>
          <Code
            value={props.draft.bodyText}
            language={kind() === 'json' ? 'json' : kind() === 'xml' ? 'xml' : 'text'}
            onChange={(v) => props.edit((x) => ({ ...x, bodyText: v }))}
            checkJson={kind() === 'json'}
            variables={props.scope}
            testId="body-text"
          />
        </Match>
        <Match when={kind() === 'form'}>
          <RowsEditor rows={props.draft.formRows} blank={blankRow} testId="form-rows" scope={props.scope} onChange={(rows) => props.edit((x) => ({ ...x, formRows: rows }))} />
        </Match>
        <Match when={kind() === 'multipart'}>
          <RowsEditor
            rows={props.draft.parts}
            blank={blankPart}
            testId="parts"
            scope={props.scope}
            onChange={(rows) => props.edit((x) => ({ ...x, parts: rows }))}
            extra={(row, set) => (
              <label>
                <input type="checkbox" checked={row().file} onChange={(e) => set({ ...row(), file: e.currentTarget.checked })} /> file
              </label>
            )}
          />
        </Match>
        <Match when={kind() === 'file'}>
          <input placeholder="Path of the file to send" value={props.draft.filePath} onInput={(e) => props.edit((x) => ({ ...x, filePath: e.currentTarget.value }))} />
        </Match>
      </Switch>
    </div>
  );
}

export function SettingsEditor(props: { settings: SettingsJson | null; onChange: (s: SettingsJson | null) => void }) {
  const custom = () => props.settings?.type === 'custom';
  const set = (member: string, value: unknown) => {
    const next: SettingsJson = { ...(props.settings ?? { type: 'custom' }), type: 'custom' };
    if (value === undefined || value === '') delete next[member];
    else next[member] = value;
    props.onChange(next);
  };
  const flag = (member: string, label: string) => (
    <label>
      {label}
      <select
        value={props.settings?.[member] === undefined ? '' : String(props.settings[member])}
        onChange={(e) => set(member, e.currentTarget.value === '' ? undefined : e.currentTarget.value === 'true')}
      >
        <option value="">inherit</option>
        <option value="true">on</option>
        <option value="false">off</option>
      </select>
    </label>
  );
  return (
    <div class="settings-editor">
      <label>
        <input type="checkbox" checked={custom()} onChange={(e) => props.onChange(e.currentTarget.checked ? { type: 'custom' } : { type: 'inherit' })} />
        Settings of this request
      </label>
      <Show when={custom()}>
        <label>
          Timeout (s)
          <input
            type="number"
            min="0"
            value={(props.settings?.timeout as number | undefined) ?? ''}
            onInput={(e) => set('timeout', e.currentTarget.value === '' ? undefined : Math.max(0, Math.floor(Number(e.currentTarget.value))))}
          />
        </label>
        {flag('follow_redirects', 'Follow redirects')}
        {flag('tls_verify', 'Verify TLS certificates')}
        {flag('cookies', 'Use the cookie jar')}
        {flag('encode_url', 'Encode the URL')}
        <label>
          Proxy
          <input value={(props.settings?.proxy as string | undefined) ?? ''} placeholder="system, none or a proxy URL" onInput={(e) => set('proxy', e.currentTarget.value)} />
        </label>
        <label>
          HTTP version
          <select value={(props.settings?.http_version as string | undefined) ?? ''} onChange={(e) => set('http_version', e.currentTarget.value || undefined)}>
            <option value="">inherit</option>
            <option value="auto">auto</option>
            <option value="http1">HTTP/1.1</option>
            <option value="http2">HTTP/2</option>
          </select>
        </label>
      </Show>
    </div>
  );
}

const TARGETS: AssertionJson['target'][] = ['status', 'header', 'json_path', 'response_time', 'body'];
const COMPARATORS: AssertionJson['comparator'][] = [
  'equals', 'not_equals', 'contains', 'not_contains', 'greater_than', 'less_than', 'exists', 'not_exists',
];

function AssertionsEditor(props: { assertions: AssertionJson[]; onChange: (a: AssertionJson[]) => void }) {
  const set = (i: number, a: AssertionJson) => props.onChange(props.assertions.map((x, j) => (j === i ? a : x)));
  return (
    <table class="rows" data-testid="assertions">
      <tbody>
        <Index each={props.assertions}>
          {(a, i) => (
            <tr>
              <td>
                <select value={a().target} onChange={(e) => set(i, { ...a(), target: e.currentTarget.value as AssertionJson['target'] })}>
                  <For each={TARGETS}>{(t) => <option value={t}>{t}</option>}</For>
                </select>
              </td>
              <td>
                <input value={a().property} placeholder="property" onInput={(e) => set(i, { ...a(), property: e.currentTarget.value })} />
              </td>
              <td>
                <select value={a().comparator} onChange={(e) => set(i, { ...a(), comparator: e.currentTarget.value as AssertionJson['comparator'] })}>
                  <For each={COMPARATORS}>{(c) => <option value={c}>{c}</option>}</For>
                </select>
              </td>
              <td>
                <input value={a().expected} placeholder="expected" onInput={(e) => set(i, { ...a(), expected: e.currentTarget.value })} />
              </td>
              <td>
                <IconButton title="Remove" onClick={() => props.onChange(props.assertions.filter((_, j) => j !== i))}><CloseIcon size={ICON} /></IconButton>
              </td>
            </tr>
          )}
        </Index>
        <tr>
          <td colSpan={5}>
            <button onClick={() => props.onChange([...props.assertions, { target: 'status', property: '', comparator: 'equals', expected: '200' }])}>
              Add assertion
            </button>
          </td>
        </tr>
      </tbody>
    </table>
  );
}
