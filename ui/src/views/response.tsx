import { createEffect, createMemo, createSignal, For, Match, on, Show, Switch } from 'solid-js';
import type { BodyMatches, BodyPage, PhaseJson, ResponseView, SendResult, TimelineJson } from '../api/types';
import { errorSentence, formatDuration, formatSize } from '../model/format';
import { replyText } from '../model/graphql';
import { callView } from '../model/grpc';
import { markupOf, prettyMarkup } from '../model/markup';
import { phaseName } from '../model/phases';
import { looksLikeJson, PrettyCursor } from '../model/pretty';
import { answeredBy, httpVersionLabel, setCookies, statusClass, waterfall, type SetCookie } from '../model/response';
import { faultLine, soapReplyOf } from '../model/soap';
import type { AppState, RequestTab } from '../state';
import { Code, type Language } from './code';

export const PAGE_BYTES = 262_144;
const PRETTY_LINES = 2000;

// How many bytes of the body the view carries: the text re-encoded, or the base64 form's bytes
// when the text had to replace invalid sequences.
export function shownBytes(body: { text: string; base64?: string }): number {
  if (body.base64 !== undefined) {
    const b = body.base64;
    const pad = b.endsWith('==') ? 2 : b.endsWith('=') ? 1 : 0;
    return (b.length / 4) * 3 - pad;
  }
  return new TextEncoder().encode(body.text).length;
}

function header(response: ResponseView, name: string): string | null {
  return response.headers.find((h) => h.name.toLowerCase() === name)?.value ?? null;
}

type ResponsePane = 'body' | 'headers' | 'cookies' | 'timeline' | 'tests' | 'console';

export function ResponseViewer(props: { state: AppState; tab: RequestTab }) {
  const t = props.tab;
  const [pane, setPane] = createSignal<ResponsePane>('body');
  return (
    <div class="response" data-testid="response">
      <Show when={t.sending()}>
        <div class="sending" data-testid="sending">Sending… (Escape cancels)</div>
      </Show>
      <Show when={t.confirming()}>
        {(env) => (
          <div class="confirm" data-testid="confirm-send">
            <span>The environment {env().name} is protected. Send anyway?</span>
            <button onClick={() => void props.state.confirmSend(t, false)}>Send</button>
            <button onClick={() => void props.state.confirmSend(t, true)}>Send, and don't ask again today</button>
            <button onClick={() => t.setConfirming(null)}>Don't send</button>
          </div>
        )}
      </Show>
      <Show when={t.error()}>
        <p class="field-error" data-testid="send-error">{t.error()}</p>
      </Show>
      <Show when={!t.result() && !t.sending() && !t.error()}>
        <p class="empty" data-testid="response-empty">Send the request to see its response here.</p>
      </Show>
      <Show when={t.result()}>
        {(result) => {
          const headers = () => result().response?.headers ?? [];
          const cookies = createMemo(() => setCookies(headers()));
          const panes = (): ResponsePane[] => ['body', 'headers', ...(cookies().length > 0 ? (['cookies'] as const) : []), 'timeline', 'tests', 'console'];
          const shown = () => (panes().includes(pane()) ? pane() : 'body');
          const call = () => callView(result());
          return (
            <>
              <Show when={result().error}>
                <p class={`outcome o-${result().outcome}`} data-testid="outcome">{result().error}</p>
              </Show>
              <Show when={result().response}>{(response) => <StatusLine state={props.state} tab={t} result={result()} response={response()} />}</Show>
              <nav class="panes" role="tablist" aria-label="Parts of the response">
                <For each={panes()}>
                  {(p) => (
                    <button role="tab" aria-selected={shown() === p} classList={{ on: shown() === p }} onClick={() => setPane(p)} data-testid={`rpane-${p}`}>
                      {PANE_LABELS[p]}
                      <Show when={paneCount(p, result(), cookies().length)}>{(n) => <span class="pane-count">{n()}</span>}</Show>
                    </button>
                  )}
                </For>
              </nav>
              <div class="rpane-body" role="tabpanel">
                <Switch>
                  <Match when={shown() === 'body'}>
                    <Show when={result().response} fallback={<p class="empty">No response came back.</p>}>
                      {(response) => <BodyViewer state={props.state} result={result()} response={response()} />}
                    </Show>
                  </Match>
                  <Match when={shown() === 'headers'}>
                    <Pairs pairs={headers().map((h) => [h.name, h.value])} caption="Response headers" testId="response-headers" />
                    <Show when={call()}>
                      {(c) => (
                        <>
                          <Pairs pairs={c().headers} caption="gRPC headers" testId="grpc-headers" />
                          <Pairs pairs={c().trailers} caption="Trailers" testId="grpc-trailers" />
                        </>
                      )}
                    </Show>
                  </Match>
                  <Match when={shown() === 'cookies'}>
                    <CookieTable cookies={cookies()} />
                  </Match>
                  <Match when={shown() === 'timeline'}>
                    <Timeline timeline={result().response?.timing?.timeline ?? result().timeline} />
                  </Match>
                  <Match when={shown() === 'tests'}>
                    <ul class="tests" data-testid="tests">
                      <For each={result().tests} fallback={<li class="empty">No tests ran. Add assertions or a post-response script to test the response.</li>}>
                        {(test) => (
                          <li classList={{ pass: test.passed, fail: !test.passed }}>
                            <span class="test-mark">{test.passed ? 'Passed' : 'Failed'}</span> {test.name}
                            <Show when={test.message}> — {test.message}</Show>
                          </li>
                        )}
                      </For>
                    </ul>
                  </Match>
                  <Match when={shown() === 'console'}>
                    <Show when={result().console.length > 0} fallback={<p class="empty">The scripts wrote nothing to the console.</p>}>
                      <pre class="console" data-testid="console">{result().console.join('\n')}</pre>
                    </Show>
                  </Match>
                </Switch>
              </div>
            </>
          );
        }}
      </Show>
    </div>
  );
}

const PANE_LABELS: Record<ResponsePane, string> = {
  body: 'Body',
  headers: 'Headers',
  cookies: 'Cookies',
  timeline: 'Timeline',
  tests: 'Tests',
  console: 'Console',
};

function paneCount(pane: ResponsePane, result: SendResult, cookies: number): string | null {
  if (pane === 'headers') return result.response && result.response.headers.length > 0 ? String(result.response.headers.length) : null;
  if (pane === 'cookies') return String(cookies);
  if (pane === 'tests' && result.tests.length > 0) return `${result.tests.filter((x) => x.passed).length}/${result.tests.length}`;
  return null;
}

// One line that says how the exchange went: the status coloured by its class, how long it took,
// how big the body was, and which protocol and HTTP version carried it; with what the protocol
// itself answered (a gRPC status, a SOAP fault, GraphQL errors) beside it.
function StatusLine(props: { state: AppState; tab: RequestTab; result: SendResult; response: ResponseView }) {
  const r = () => props.response;
  const answered = () => answeredBy(props.result);
  const call = () => callView(props.result);
  const soap = () => soapReplyOf(props.result.protocol);
  const gql = () => replyText(props.result);
  // A protocol client may name itself as the version ("gRPC", "SOAP"): said once.
  const version = () => {
    const v = httpVersionLabel(r().http_version);
    return v.toLowerCase() === answered().toLowerCase() ? '' : v;
  };
  return (
    <div class="summary" data-testid="summary">
      <span class={`status s-${statusClass(r().status)}`} data-testid="status">
        {r().status} {r().status_text}
      </span>
      <Show when={call()}>
        {(c) => (
          <span class="proto-status" classList={{ failed: !c().ok }} data-testid="grpc-status">
            {c().status}
          </span>
        )}
      </Show>
      <Show when={soap()}>
        {(reply) => (
          <span class="proto-status" classList={{ failed: !!reply().fault }} data-testid="soap-status">
            {reply().operation ? `${reply().operation}: ` : ''}
            {reply().fault ? 'fault' : 'no fault'}
          </span>
        )}
      </Show>
      <Show when={gql()}>
        {(g) => (
          <span class="proto-status" classList={{ failed: g().errors.length > 0 }} data-testid="graphql-outcome">
            {g().errors.length === 0 ? 'no errors' : g().errors.length === 1 ? '1 error' : `${g().errors.length} errors`}
          </span>
        )}
      </Show>
      <span class="fact" title="Time from sending to the last byte of the response" data-testid="time">
        {formatDuration(r().duration_ms)}
      </span>
      <span class="fact" title={`${r().body.size} bytes`} data-testid="size">
        {formatSize(r().body.size)}
      </span>
      <span class="fact" data-testid="protocol">
        {answered()}
      </span>
      <Show when={version()}>
        <span class="fact" data-testid="http-version">
          {version()}
        </span>
      </Show>
      <Show when={props.tab.where()}>
        {(where) => (
          <button
            class="summary-action"
            title="Keep this response with the request as an example"
            onClick={() =>
              void props.state.collections
                .saveExample(where().collectionId, where().requestId, props.result.history_id, `${r().status} ${r().status_text}`.trim())
                .catch((e) => props.state.fail(e))
            }
          >
            Save as example
          </button>
        )}
      </Show>
    </div>
  );
}

function Pairs(props: { pairs: [string, string][]; caption: string; testId: string }) {
  return (
    <table class="headers" data-testid={props.testId}>
      <caption>{props.caption}</caption>
      <thead>
        <tr>
          <th scope="col">Name</th>
          <th scope="col">Value</th>
        </tr>
      </thead>
      <tbody>
        <For each={props.pairs} fallback={<tr><td colSpan={2} class="empty">None.</td></tr>}>
          {([name, value]) => (
            <tr>
              <th scope="row">{name}</th>
              <td>{value}</td>
            </tr>
          )}
        </For>
      </tbody>
    </table>
  );
}

function CookieTable(props: { cookies: SetCookie[] }) {
  return (
    <table class="headers cookies" data-testid="response-cookies">
      <caption>Cookies the response sets</caption>
      <thead>
        <tr>
          <th scope="col">Name</th>
          <th scope="col">Value</th>
          <th scope="col">Domain</th>
          <th scope="col">Path</th>
          <th scope="col">Expires</th>
          <th scope="col">Flags</th>
        </tr>
      </thead>
      <tbody>
        <For each={props.cookies}>
          {(c) => (
            <tr>
              <th scope="row">{c.name}</th>
              <td>{c.value}</td>
              <td>{c.domain || 'this host'}</td>
              <td>{c.path || '—'}</td>
              <td>{c.expires || 'end of session'}</td>
              <td>{c.flags.join(', ')}</td>
            </tr>
          )}
        </For>
      </tbody>
    </table>
  );
}

type BodyMode = 'pretty' | 'raw' | 'preview';

function BodyViewer(props: { state: AppState; result: SendResult; response: ResponseView }) {
  const client = props.state.client;
  const body = () => props.response.body;
  const contentType = () => header(props.response, 'content-type');
  const [page, setPage] = createSignal<BodyPage | null>(null);
  const [chosen, setChosen] = createSignal<BodyMode | null>(null);
  const [query, setQuery] = createSignal('');
  const [matches, setMatches] = createSignal<BodyMatches | null>(null);
  const [failure, setFailure] = createSignal<string | null>(null);

  const text = () => page()?.text ?? body().text;
  const isJson = createMemo(() => looksLikeJson(body().text, contentType()));
  const markup = createMemo(() => (isJson() ? null : markupOf(contentType(), body().text)));
  // A GraphQL answer's data is the body worth reading; its errors stand above it.
  const gql = createMemo(() => replyText(props.result));
  const language = (): Language => {
    if (isJson() || gql()) return 'json';
    const m = markup();
    if (m) return m;
    if (/javascript/.test(contentType() ?? '')) return 'javascript';
    return 'text';
  };

  // The pretty form of JSON shows its first pages only; more follow on demand.
  const [prettyText, setPrettyText] = createSignal<string | null>(null);
  const [prettyMore, setPrettyMore] = createSignal(false);
  let cursor: PrettyCursor | null = null;
  createEffect(
    on([text, isJson, markup, gql], ([t, j, m, g]) => {
      cursor = null;
      setPrettyMore(false);
      if (g) return setPrettyText(g.data);
      if (m) return setPrettyText(prettyMarkup(t, m));
      if (!j) return setPrettyText(null);
      cursor = new PrettyCursor(t);
      const first = cursor.next(PRETTY_LINES);
      if (cursor.failed) return setPrettyText(null);
      setPrettyText(first.text);
      setPrettyMore(!first.done);
    }),
  );
  const morePretty = () => {
    if (!cursor) return;
    const next = cursor.next(PRETTY_LINES);
    if (cursor.failed) return setPrettyText(null);
    setPrettyText((t) => `${t}\n${next.text}`);
    setPrettyMore(!next.done);
  };

  // HTML and images can be seen as they render: the HTML in a frame sandboxed without scripts,
  // forms or same-origin rights, so nothing in it runs or reaches the page.
  const previewable = () => /^text\/html|^image\//.test(contentType() ?? '');
  const modes = (): BodyMode[] => [...(prettyText() !== null ? (['pretty'] as const) : []), 'raw', ...(previewable() ? (['preview'] as const) : [])];
  const mode = (): BodyMode => {
    const c = chosen();
    if (c && modes().includes(c)) return c;
    return modes()[0]!;
  };
  const shownText = () => (mode() === 'pretty' ? (prettyText() ?? text()) : text());

  const read = async (offset: number, align: 'after' | 'containing' | 'tail') => {
    setFailure(null);
    try {
      setPage(await client.call<BodyPage>('body_read', { id: props.result.history_id, offset, length: PAGE_BYTES, align }));
    } catch (error) {
      setFailure(errorSentence(error, 'read this part of the body'));
    }
  };

  const search = async () => {
    const q = query();
    if (q === '') return setMatches(null);
    setFailure(null);
    if (!body().stored) {
      const hay = body().text.toLowerCase();
      const needle = q.toLowerCase();
      const offsets: number[] = [];
      let count = 0;
      for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) {
        count++;
        if (offsets.length < 1000) offsets.push(at);
      }
      return setMatches({ count, offsets });
    }
    try {
      const found = await client.call<BodyMatches>('body_search', { id: props.result.history_id, query: q });
      setMatches(found);
      const first = found.offsets[0];
      if (first !== undefined) await read(first, 'containing');
    } catch (error) {
      setFailure(errorSentence(error, 'search the body'));
    }
  };

  const range = () => {
    const p = page();
    if (p) return `${formatSize(p.start)}–${formatSize(p.end)} of ${formatSize(p.size)}`;
    return body().truncated ? `First ${formatSize(shownBytes(body()))} of ${formatSize(body().size)}` : '';
  };

  const imageSource = () => {
    const type = (contentType() ?? '').split(';')[0]!.trim();
    if (!type.startsWith('image/')) return null;
    if (body().base64 !== undefined) return `data:${type};base64,${body().base64}`;
    if (type === 'image/svg+xml') return `data:${type};charset=utf-8,${encodeURIComponent(body().text)}`;
    return null;
  };
  const [copied, setCopied] = createSignal(false);
  const copy = async () => {
    const shown = shownText();
    try {
      await navigator.clipboard.writeText(shown);
    } catch {
      // Without the clipboard interface (an insecure origin), a selection copies the same.
      const area = document.createElement('textarea');
      area.value = shown;
      document.body.append(area);
      area.select();
      document.execCommand('copy');
      area.remove();
    }
    setCopied(true);
    setTimeout(() => setCopied(false), 1500);
  };
  const fileName = () => {
    const type = contentType() ?? '';
    const ext = isJson() ? 'json' : /html/.test(type) ? 'html' : /xml/.test(type) ? 'xml' : /^image\/(\w+)/.exec(type)?.[1] ?? 'txt';
    return `response.${ext}`;
  };
  // The whole body as the core keeps it in the shell; in a browser, the text the page holds.
  const save = async () => {
    if (client.insideShell) {
      await client.call('body_save', { id: props.result.history_id, file_name: fileName() }).catch((e) => props.state.fail(e));
      return;
    }
    const url = URL.createObjectURL(new Blob([text()], { type: contentType() ?? 'text/plain' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = fileName();
    a.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  };

  return (
    <div class="body-viewer">
      <div class="body-tools">
        <div class="body-modes" role="group" aria-label="How the body is shown">
          <For each={modes()}>
            {(m) => (
              <button aria-pressed={mode() === m} classList={{ on: mode() === m }} onClick={() => setChosen(m)} data-testid={`body-mode-${m}`}>
                {MODE_LABELS[m]}
              </button>
            )}
          </For>
        </div>
        <form
          class="body-search"
          role="search"
          onSubmit={(e) => {
            e.preventDefault();
            void search();
          }}
        >
          <input aria-label="Search the body" placeholder="Search the body" value={query()} onInput={(e) => setQuery(e.currentTarget.value)} data-testid="body-search" />
        </form>
        <Show when={matches()}>
          {(m) => <span data-testid="match-count">{m().count === 1 ? '1 match' : `${m().count} matches`}</span>}
        </Show>
        <span class="range" data-testid="body-range">{range()}</span>
        <Show when={body().stored}>
          <button
            disabled={(page()?.start ?? 0) === 0}
            onClick={() => void read(Math.max(0, (page()?.start ?? 0) - PAGE_BYTES), 'after')}
            data-testid="page-prev"
          >
            Previous page
          </button>
          <button
            disabled={page() !== null && page()!.end >= page()!.size}
            onClick={() => {
              // The shown head may stop inside a line: the next page starts at that line.
              const p = page();
              if (p) void read(p.end, 'after');
              else void read(shownBytes(body()), 'containing');
            }}
            data-testid="page-next"
          >
            Next page
          </button>
        </Show>
        <button onClick={() => void copy()} title="Copy the body as shown" data-testid="body-copy">
          {copied() ? 'Copied' : 'Copy'}
        </button>
        <button onClick={() => void save()} title="Save the body to a file" data-testid="body-save">
          Save…
        </button>
      </div>
      <Show when={gql()}>
        {(g) => (
          <Show when={g().errors.length > 0}>
            <ul class="graphql-errors" data-testid="graphql-errors">
              <For each={g().errors}>{(e) => <li>{e}</li>}</For>
            </ul>
          </Show>
        )}
      </Show>
      <Show when={soapReplyOf(props.result.protocol)?.fault}>
        {(fault) => (
          <div class="soap-fault-box">
            <p class="soap-fault" data-testid="soap-fault">{faultLine(fault())}</p>
            <Show when={fault().detail}>
              <pre class="soap-fault-detail" data-testid="soap-fault-detail">{fault().detail}</pre>
            </Show>
          </div>
        )}
      </Show>
      <Show when={body().base64 !== undefined}>
        <p class="note">The body is not valid UTF-8; unreadable bytes are shown as �.</p>
      </Show>
      <Show when={failure()}>
        <p class="field-error" data-testid="body-error">{failure()}</p>
      </Show>
      <Show when={body().size === 0 && mode() !== 'preview'}>
        <p class="empty" data-testid="body-empty">The response has no body.</p>
      </Show>
      <Show
        when={mode() === 'preview'}
        fallback={
          <Code
            value={shownText()}
            language={language()}
            readOnly
            testId={gql() && mode() === 'pretty' ? 'graphql-data' : 'body'}
          />
        }
      >
        <Show
          when={imageSource()}
          fallback={
            <Show when={/^text\/html/.test(contentType() ?? '')} fallback={<p class="empty">This image cannot be shown.</p>}>
              <iframe class="preview" sandbox="" referrerpolicy="no-referrer" srcdoc={text()} title="Preview of the response" data-testid="body-preview" />
            </Show>
          }
        >
          {(src) => <img class="preview-image" src={src()} alt="The response's image" data-testid="body-image" />}
        </Show>
      </Show>
      <Show when={mode() === 'pretty' && prettyMore()}>
        <button onClick={morePretty} data-testid="pretty-more">Show more</button>
      </Show>
    </div>
  );
}

const MODE_LABELS: Record<BodyMode, string> = { pretty: 'Pretty', raw: 'Raw', preview: 'Preview' };

function factText(phase: PhaseJson): string {
  const lines = [`${phaseName(phase.kind)}: ${formatDuration(phase.duration_ms ?? 0)}, from ${formatDuration(phase.start_ms ?? 0)}`];
  if (phase.failed) lines.push('It failed.');
  if (phase.reused) lines.push('A kept connection was reused.');
  for (const f of phase.facts) lines.push(`${f.key}: ${typeof f.value.value === 'string' ? f.value.value : JSON.stringify(f.value.value)}`);
  return lines.join('\n');
}

// The exchange as a waterfall: each phase a bar on one time axis, nested phases under theirs.
export function Timeline(props: { timeline: TimelineJson | null | undefined }) {
  const fall = createMemo(() => waterfall(props.timeline));
  return (
    <Show when={props.timeline && fall().bars.length > 0} fallback={<p class="empty">This exchange recorded no timeline.</p>}>
      <div class="timeline" data-testid="timeline">
        <div class="tl-row tl-axis" aria-hidden="true">
          <span class="tl-name">Phase</span>
          <span class="tl-track">
            <span class="tl-tick tl-tick-start">0</span>
            <span class="tl-tick tl-tick-mid">{formatDuration(fall().total / 2)}</span>
            <span class="tl-tick tl-tick-end">{formatDuration(fall().total)}</span>
          </span>
          <span class="tl-ms">Took</span>
        </div>
        <For each={fall().bars}>
          {(bar) => (
            <div class="tl-row" classList={{ 'tl-nested': bar.depth > 0 }} title={factText(bar.phase)} data-testid="timeline-bar">
              <span class="tl-name" style={{ '--depth': bar.depth }}>
                {phaseName(bar.phase.kind)}
              </span>
              <span class="tl-track">
                <span
                  class={`tl-bar tl-${bar.phase.kind}`}
                  classList={{ failed: bar.phase.failed, reused: bar.phase.reused }}
                  style={{ '--left': bar.left, '--width': bar.width }}
                />
              </span>
              <span class="tl-ms">{formatDuration(bar.phase.duration_ms ?? 0)}</span>
            </div>
          )}
        </For>
        <div class="tl-row tl-total">
          <span class="tl-name">Total</span>
          <span class="tl-track" />
          <span class="tl-ms" data-testid="timeline-total">{formatDuration(fall().total)}</span>
        </div>
      </div>
    </Show>
  );
}
