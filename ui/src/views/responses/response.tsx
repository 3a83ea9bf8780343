// The response viewer: a status line (the status by its class, time, size, protocol and HTTP
// version, and what the protocol itself answered), then the body (pretty, raw or previewed), the
// headers and cookies as tables, the timeline as a waterfall, the tests and the console. A
// GraphQL, gRPC or SOAP answer shows here and only here.

import BookmarkPlus from 'lucide-solid/icons/bookmark-plus';
import Check from 'lucide-solid/icons/check';
import ChevronDown from 'lucide-solid/icons/chevron-down';
import ChevronUp from 'lucide-solid/icons/chevron-up';
import Copy from 'lucide-solid/icons/copy';
import Download from 'lucide-solid/icons/download';
import SendIcon from 'lucide-solid/icons/send';
import { createEffect, createMemo, createSignal, For, Match, on, onCleanup, Show, Switch, untrack } from 'solid-js';
import { Badge, Button, CodeView, EmptyState, IconButton, InlineError, SegmentedControl, Table, Tabs, TextField, type Language, type Option } from '../../kit';
import './response.css';
import type { BodyMatches, BodyPage, PhaseJson, ResponseView, SendResult, TimelineJson } from '../../api/types';
import { outcomeFailure } from '../../model/failure';
import { errorSentence, formatDuration, formatSize, sentence } from '../../model/format';
import { replyText } from '../../model/graphql';
import { callView } from '../../model/grpc';
import { markupOf, prettyMarkup } from '../../model/markup';
import { phaseName } from '../../model/phases';
import { looksLikeJson, PrettyCursor } from '../../model/pretty';
import { answeredBy, bodyKind, bytesOf, exchangeMessages, hasServerStatus, hexDump, httpVersionLabel, setCookies, waterfall, type ExchangeMessages, type SetCookie } from '../../model/response';
import { faultLine, soapReplyOf } from '../../model/soap';
import type { AppState, RequestTab } from '../../state';
import { SessionLogPane, sessionPhase, showsSessionLog } from '../sessions/session';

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
  // Drawn again (the layout turned on a resize), the pane keeps showing an answer it had.
  const [view, setView] = createSignal<View>(untrack(() => (t.result() && sessionPhase(t) !== 'open' ? 'exchange' : 'log')));
  // Connect shows the log, Send the answer.
  createEffect(on(t.sending, (sending) => sending && setView('exchange'), { defer: true }));
  createEffect(on(() => sessionPhase(t), (phase) => phase === 'connecting' && setView('log'), { defer: true }));
  return (
    <div class="resp" data-testid="response">
      <Show when={t.sending()}>
        <div class="resp-sending" role="status" data-testid="sending">
          <span class="k-spinner" aria-hidden="true" /> Sending… Press Escape to cancel.
        </div>
      </Show>
      <Show when={t.confirming()}>
        {(env) => (
          <div class="resp-confirm" role="alertdialog" aria-label="Send to a protected environment" data-testid="confirm-send">
            <p>The environment {env().name} is protected. Send anyway?</p>
            <div class="resp-confirm-actions">
              <Button variant="primary" onClick={() => void props.state.confirmSend(t, false)}>Send</Button>
              <Button onClick={() => void props.state.confirmSend(t, true)}>Send, and don't ask again today</Button>
              <Button variant="quiet" onClick={() => t.setConfirming(null)}>Don't send</Button>
            </div>
          </div>
        )}
      </Show>
      <Show when={t.error()}>
        <InlineError class="resp-error" testId="send-error">{t.error()}</InlineError>
      </Show>
      <Show when={showsSessionLog(t)} fallback={<Exchange state={props.state} tab={t} />}>
        <Show when={t.result()}>
          <SegmentedControl
            class="resp-view"
            label="Show"
            labelHidden
            size="sm"
            options={VIEWS}
            value={view()}
            onChange={setView}
            testId="response-view"
          />
        </Show>
        <Show when={view() === 'exchange' && t.result()} fallback={<SessionLogPane state={props.state} tab={t} />}>
          <Exchange state={props.state} tab={t} />
        </Show>
      </Show>
    </div>
  );
}

// A session's response pane shows either its log or the answer of the request's single exchange:
// the latest of the two to begin.
type View = 'log' | 'exchange';
const VIEWS: Option<View>[] = [
  { value: 'log', label: 'Session log' },
  { value: 'exchange', label: 'Single exchange' },
];

// The answer of a single exchange: its status line, then its panes.
function Exchange(props: { state: AppState; tab: RequestTab }) {
  const t = props.tab;
  const [pane, setPane] = createSignal<ResponsePane>('body');
  return (
    <>
      <Show when={!t.result() && !t.sending() && !t.error() && !t.confirming()}>
        <EmptyState icon={SendIcon} title="No response yet." text="Send the request to see its response here (Ctrl+Enter)." testId="response-empty" />
      </Show>
      <Show when={t.result()}>
        {(result) => {
          const headers = () => result().response?.headers ?? [];
          const cookies = createMemo(() => setCookies(headers()));
          const panes = (): ResponsePane[] => ['body', 'headers', ...(cookies().length > 0 ? (['cookies'] as const) : []), 'timeline', 'tests', 'console'];
          const shown = () => (panes().includes(pane()) ? pane() : 'body');
          const call = () => callView(result());
          // The messages a WebSocket request sent are its templates when the answer came.
          const sent = createMemo(on(result, () => templatesOf(untrack(t.draft).protocol)));
          const exchanged = createMemo(() => exchangeMessages(result(), sent()));
          return (
            <>
              <Show when={result().error}>
                {(() => {
                  const said = createMemo(() => outcomeFailure(result().error ?? ''));
                  return (
                    <InlineError class={`resp-outcome o-${result().outcome}`} details={said().details} testId="outcome">
                      {said().todo ? `${said().what} ${said().todo}` : said().what}
                    </InlineError>
                  );
                })()}
              </Show>
              <Show when={result().response}>{(response) => <StatusLine state={props.state} tab={t} result={result()} response={response()} />}</Show>
              <Tabs
                class="resp-panes"
                label="Parts of the response"
                size="sm"
                value={shown()}
                onChange={setPane}
                items={panes().map((p) => ({ value: p, label: PANE_LABELS[p], count: paneCount(p, result(), cookies().length), testId: `rpane-${p}` }))}
              />
              <div class="resp-pane" role="tabpanel" aria-label={PANE_LABELS[shown()]}>
                <Switch>
                  <Match when={shown() === 'body'}>
                    <Show when={result().response} fallback={<EmptyState compact title="No response came back." text="The outcome above says why." />}>
                      {(response) => (
                        <Show when={exchanged()} fallback={<BodyViewer state={props.state} result={result()} response={response()} />}>
                          {(x) => <MessagesViewer state={props.state} result={result()} response={response()} exchange={x()} />}
                        </Show>
                      )}
                    </Show>
                  </Match>
                  <Match when={shown() === 'headers'}>
                    <Pairs pairs={headers().map((h) => [h.name, h.value])} label="Response headers" testId="response-headers" />
                    <Show when={call()}>
                      {(c) => (
                        <>
                          <Pairs pairs={c().headers} label="gRPC headers" testId="grpc-headers" />
                          <Pairs pairs={c().trailers} label="Trailers" testId="grpc-trailers" />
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
                    <Show
                      when={result().tests.length > 0}
                      fallback={<EmptyState compact title="No tests ran." text="Add assertions or a post-response script to test the response." />}
                    >
                      <ul class="resp-tests" data-testid="tests">
                        <For each={result().tests}>
                          {(test) => (
                            <li classList={{ pass: test.passed, fail: !test.passed }}>
                              <Badge kind="state" tone={test.passed ? 'good' : 'bad'} dot>
                                {test.passed ? 'Passed' : 'Failed'}
                              </Badge>
                              <span class="resp-test-name">{test.name}</span>
                              <Show when={test.message}>
                                <span class="resp-test-message">{test.message}</span>
                              </Show>
                            </li>
                          )}
                        </For>
                      </ul>
                    </Show>
                  </Match>
                  <Match when={shown() === 'console'}>
                    <Show when={result().console.length > 0} fallback={<EmptyState compact title="Nothing in the console." text="What the scripts log shows here." />}>
                      <pre class="resp-console" tabindex="0" data-testid="console">{result().console.join('\n')}</pre>
                    </Show>
                  </Match>
                </Switch>
              </div>
            </>
          );
        }}
      </Show>
    </>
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

function paneCount(pane: ResponsePane, result: SendResult, cookies: number): number | string | null {
  if (pane === 'headers') return result.response && result.response.headers.length > 0 ? result.response.headers.length : null;
  if (pane === 'cookies') return cookies;
  // The tests' outcome in words: a bare number would not say how many failed.
  if (pane === 'tests' && result.tests.length > 0) {
    const failed = result.tests.filter((t) => !t.passed).length;
    const passed = result.tests.length - failed;
    return failed === 0 ? `${passed} passed` : passed === 0 ? `${failed} failed` : `${passed} passed, ${failed} failed`;
  }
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
  // A protocol client may name itself as the version ("gRPC", "SOAP"), and a plain exchange's
  // version names its protocol already ("HTTP/1.1"): each is said once.
  const version = () => {
    const v = httpVersionLabel(r().http_version);
    return v.toLowerCase() === answered().toLowerCase() ? '' : v;
  };
  const plainHttp = () => answered() === 'HTTP' && /^HTTP\//.test(version());
  return (
    <div class="resp-status" data-testid="summary">
      <Show
        when={hasServerStatus(answered())}
        fallback={
          <Badge kind="state" tone="good" testId="status">
            Exchange complete
          </Badge>
        }
      >
        <Badge kind="status" code={r().status} text={r().status_text} testId="status" />
      </Show>
      <Show when={call()}>
        {(c) => (
          <Badge kind="state" tone={c().ok ? 'good' : 'bad'} testId="grpc-status">
            {c().status}
          </Badge>
        )}
      </Show>
      <Show when={soap()}>
        {(reply) => (
          <Badge kind="state" tone={reply().fault ? 'bad' : 'good'} testId="soap-status">
            {reply().operation ? `${reply().operation}: ` : ''}
            {reply().fault ? 'fault' : 'no fault'}
          </Badge>
        )}
      </Show>
      <Show when={gql()}>
        {(g) => (
          <Badge kind="state" tone={g().errors.length > 0 ? (g().success ? 'warn' : 'bad') : 'good'} testId="graphql-outcome">
            {g().errors.length === 0 ? 'no errors' : g().errors.length === 1 ? '1 error' : `${g().errors.length} errors`}
          </Badge>
        )}
      </Show>
      <span class="resp-fact" title="Time from sending to the last byte of the response" data-testid="time">
        {formatDuration(r().duration_ms)}
      </span>
      <span class="resp-fact" title={`${r().body.size} bytes`} data-testid="size">
        {formatSize(r().body.size)}
      </span>
      <Show when={!plainHttp()}>
        <span class="resp-fact" data-testid="protocol">
          {answered()}
        </span>
      </Show>
      <Show when={version()}>
        <span class="resp-fact" data-testid="http-version">
          {version()}
        </span>
      </Show>
      <Show when={props.tab.where()}>
        {(where) => {
          const keep = () =>
            void props.state.collections
              .saveExample(where().collectionId, where().requestId, props.result.history_id, `${r().status} ${r().status_text}`.trim())
              .catch((e) => props.state.fail(e));
          // Where the pane is narrow the action keeps its place on the line as an icon.
          return (
            <span class="resp-status-action">
              <Button class="resp-save-wide" variant="quiet" size="sm" icon={BookmarkPlus} title="Keep this response with the request as an example" onClick={keep}>
                Save as example
              </Button>
              <IconButton class="resp-save-narrow" size="sm" icon={BookmarkPlus} label="Save as example" onClick={keep} />
            </span>
          );
        }}
      </Show>
    </div>
  );
}

function Pairs(props: { pairs: [string, string][]; label: string; testId: string }) {
  return (
    <section class="resp-table">
      <h3 class="resp-table-title">{props.label}</h3>
      <Table<[string, string]>
        label={props.label}
        dense
        columns={[
          { key: 'name', header: 'Name', width: '34%', mono: true, text: (p) => p[0] },
          { key: 'value', header: 'Value', mono: true, wrap: true, text: (p) => p[1] },
        ]}
        rows={props.pairs}
        empty={<span>None.</span>}
        testId={props.testId}
      />
    </section>
  );
}

function CookieTable(props: { cookies: SetCookie[] }) {
  return (
    <Table<SetCookie>
      label="Cookies the response sets"
      dense
      columns={[
        { key: 'name', header: 'Name', width: '22%', mono: true, text: (c) => c.name },
        { key: 'value', header: 'Value', mono: true, text: (c) => c.value },
        { key: 'where', header: 'For', width: '20%', text: (c) => `${c.domain || 'This host'}${c.path && c.path !== '/' ? c.path : ''}` },
        { key: 'expires', header: 'Expires', width: '18%', text: (c) => c.expires || 'With the session' },
        { key: 'flags', header: 'Flags', width: '20%', wrap: true, text: (c) => c.flags.join(', ') },
      ]}
      rows={props.cookies}
      testId="response-cookies"
    />
  );
}

function templatesOf(protocol: unknown): { encoding?: string; body?: string }[] {
  const list = protocol && typeof protocol === 'object' ? (protocol as { messages?: unknown }).messages : undefined;
  return Array.isArray(list) ? (list as { encoding?: string; body?: string }[]) : [];
}

// A WebSocket exchange as the messages it passed, one under another, each with its direction,
// size and text (JSON laid out); the body as the core wrote it is one choice away.
function MessagesViewer(props: { state: AppState; result: SendResult; response: ResponseView; exchange: ExchangeMessages }) {
  const [raw, setRaw] = createSignal(false);
  const received = () => props.exchange.messages.filter((m) => m.direction === 'received').length;
  return (
    <div class="resp-messages">
      <div class="resp-messages-bar">
        <span class="resp-messages-count" data-testid="exchange-summary">
          {props.exchange.messages.length - received()} sent, {received()} received in {formatDuration(props.response.duration_ms)}
          {props.exchange.subprotocol ? ` · ${props.exchange.subprotocol}` : ''}
        </span>
        <SegmentedControl
          label="Show the exchange as"
          size="sm"
          options={[
            { value: 'messages', label: 'Messages' },
            { value: 'raw', label: 'Raw' },
          ]}
          value={raw() ? 'raw' : 'messages'}
          onChange={(v) => setRaw(v === 'raw')}
          testId="exchange-mode"
        />
      </div>
      <Show when={!raw()} fallback={<BodyViewer state={props.state} result={props.result} response={props.response} />}>
        <ol class="resp-message-list" aria-label="Messages of the exchange" data-testid="exchange-messages">
          <For each={props.exchange.messages}>
            {(m, i) => (
              <li class={`resp-message resp-message-${m.direction}`} data-testid="exchange-message" data-direction={m.direction}>
                <div class="resp-message-head">
                  <span class="resp-message-dir">
                    <span aria-hidden="true">{m.direction === 'sent' ? '↑' : '↓'}</span> {m.direction === 'sent' ? 'Sent' : 'Received'}
                  </span>
                  <span class="resp-message-facts">
                    #{i() + 1} · {m.hex !== null ? 'binary' : m.json !== null ? 'JSON' : 'text'} · {formatSize(m.size)}
                  </span>
                </div>
                <pre class="resp-message-body" classList={{ 'resp-message-hex': m.hex !== null }} tabindex="0" data-testid="exchange-message-body">
                  {m.hex !== null ? (m.hex.match(/.{1,2}/g) ?? []).join(' ') : (m.json ?? m.text)}
                </pre>
              </li>
            )}
          </For>
        </ol>
        <p class="resp-messages-end" data-testid="exchange-ended">{props.exchange.ended}</p>
      </Show>
    </div>
  );
}

type BodyMode = 'pretty' | 'raw' | 'preview' | 'hex';

function BodyViewer(props: { state: AppState; result: SendResult; response: ResponseView }) {
  const client = props.state.client;
  const body = () => props.response.body;
  const contentType = () => header(props.response, 'content-type');
  const [page, setPage] = createSignal<BodyPage | null>(null);
  const [chosen, setChosen] = createSignal<BodyMode | null>(null);
  const [query, setQuery] = createSignal('');
  const [matches, setMatches] = createSignal<BodyMatches | null>(null);
  const [failure, setFailure] = createSignal<string | null>(null);
  // The hits of the search in the text shown: each one marked, `current` the one stepped to.
  const [current, setCurrent] = createSignal(0);
  const [shownHits, setShownHits] = createSignal(0);
  // In a stored body the hits are the core's, over every page: `hit` is the one stepped to, and
  // stepping to one on another page reads that page first.
  const [hit, setHit] = createSignal(0);
  const searched = () => (matches() ? query() : '');
  // The hits before `offset` on the page shown: the place of that hit among the page's own.
  const hitsBefore = (offset: number) => {
    const p = page();
    const from = p?.start ?? 0;
    return (matches()?.offsets ?? []).filter((o) => o >= from && o < offset).length;
  };
  const onPage = (offset: number) => {
    const p = page();
    return p ? offset >= p.start && offset < p.end : offset < shownBytes(body());
  };
  const goToHit = async (index: number) => {
    const offsets = matches()?.offsets ?? [];
    const n = offsets.length;
    if (n === 0) return;
    const i = ((index % n) + n) % n;
    const at = offsets[i]!;
    setHit(i);
    if (onPage(at)) {
      // A page still coming for an earlier step is not this one's: it must not replace it.
      turn++;
      return void setCurrent(hitsBefore(at));
    }
    if (await read(at, 'containing')) setCurrent(hitsBefore(at));
  };
  const steppable = () => (body().stored ? (matches()?.offsets.length ?? 0) > 0 : shownHits() > 0);
  const step = (by: number) => {
    if (body().stored) return void goToHit(hit() + by);
    const n = shownHits();
    if (n > 0) setCurrent((c) => (c + by + n) % n);
  };
  const hitLabel = (m: BodyMatches) => {
    if (body().stored && m.offsets.length > 0) return `${hit() + 1} of ${m.count}`;
    if (!body().stored && shownHits() > 0 && shownHits() === m.count) return `${current() + 1} of ${m.count}`;
    return m.count === 1 ? '1 match' : `${m.count} matches`;
  };
  // Paging and search belong to one answer: a new send's answer starts on its own first page.
  let answer = untrack(() => props.result.history_id);
  // Counts the steps and page turns: only the latest one's page may be shown.
  let turn = 0;
  createEffect(
    on(
      () => props.result.history_id,
      (id) => {
        answer = id;
        setPage(null);
        setMatches(null);
        setQuery('');
        setFailure(null);
        setCurrent(0);
        setHit(0);
      },
      { defer: true },
    ),
  );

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
  // A picture opens as a picture, and bytes that are not text as their dump: neither reads as text.
  const kind = createMemo(() => bodyKind(contentType(), body().base64 !== undefined));
  const modes = (): BodyMode[] => {
    if (kind() === 'image') return ['preview', 'raw'];
    if (kind() === 'binary') return ['hex'];
    return [...(prettyText() !== null ? (['pretty'] as const) : []), 'raw', ...(previewable() ? (['preview'] as const) : [])];
  };
  const bytes = createMemo(() => {
    const b = body().base64;
    return b === undefined ? new TextEncoder().encode(body().text) : bytesOf(b);
  });
  // Rows of 16 bytes need about 78 columns; a narrower pane gets rows of 8, so the text column
  // beside the bytes is never cut.
  const [narrow, setNarrow] = createSignal(false);
  const watch = new ResizeObserver(([e]) => e && setNarrow(e.contentRect.width < 640));
  onCleanup(() => watch.disconnect());
  const hex = createMemo(() => (kind() === 'binary' ? hexDump(bytes(), undefined, narrow() ? 8 : 16) : null));
  const mode = (): BodyMode => {
    const c = chosen();
    if (c && modes().includes(c)) return c;
    return modes()[0]!;
  };
  const shownText = () => (mode() === 'hex' ? (hex()?.text ?? '') : mode() === 'pretty' ? (prettyText() ?? text()) : text());

  // True once the page is shown. Pages can come back in any order: one of an earlier answer, or
  // asked for before the latest step or turn of the page, is dropped when it comes late.
  const read = async (offset: number, align: 'after' | 'containing' | 'tail'): Promise<boolean> => {
    const id = answer;
    const mine = ++turn;
    setFailure(null);
    try {
      const p = await client.call<BodyPage>('body_read', { id, offset, length: PAGE_BYTES, align });
      if (id !== answer || mine !== turn) return false;
      setPage(p);
      return true;
    } catch (error) {
      if (id === answer && mine === turn) setFailure(errorSentence(error, 'read this part of the body'));
      return false;
    }
  };

  const search = async () => {
    const q = query();
    setCurrent(0);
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
    const id = answer;
    try {
      const found = await client.call<BodyMatches>('body_search', { id, query: q });
      if (id !== answer) return;
      setMatches(found);
      await goToHit(0);
    } catch (error) {
      if (id === answer) setFailure(errorSentence(error, 'search the body'));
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
    const ext = isJson() ? 'json' : /html/.test(type) ? 'html' : /xml/.test(type) ? 'xml' : /^image\/(\w+)/.exec(type)?.[1] ?? (kind() === 'binary' ? 'bin' : 'txt');
    return `response.${ext}`;
  };
  // The whole body as the core keeps it in the shell; in a browser, the text the page holds.
  const save = async () => {
    if (client.insideShell) {
      await client.call('body_save', { id: props.result.history_id, file_name: fileName() }).catch((e) => props.state.fail(e));
      return;
    }
    const url = URL.createObjectURL(new Blob([kind() === 'text' ? text() : (bytes() as Uint8Array<ArrayBuffer>)], { type: contentType() ?? 'text/plain' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = fileName();
    a.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  };

  return (
    <div class="resp-body" ref={(el) => watch.observe(el)}>
      <div class="resp-body-tools">
        <SegmentedControl
          label="How the body is shown"
          size="sm"
          options={modes().map((m) => ({ value: m, label: MODE_LABELS[m] }))}
          value={mode()}
          onChange={setChosen}
          testId="body-mode"
        />
        <TextField
          class="resp-search"
          label="Search the body"
          labelHidden
          type="search"
          size="sm"
          placeholder="Search the body"
          value={query()}
          onInput={setQuery}
          onEnter={() => (matches() && searched() === query() && steppable() ? step(1) : void search())}
          testId="body-search"
        />
        <Show when={matches()}>
          {(m) => (
            <>
              <span class="resp-fact" data-testid="match-count">
                {hitLabel(m())}
              </span>
              <IconButton size="sm" icon={ChevronUp} label="Previous match" disabled={!steppable()} onClick={() => step(-1)} testId="match-prev" />
              <IconButton size="sm" icon={ChevronDown} label="Next match" disabled={!steppable()} onClick={() => step(1)} testId="match-next" />
            </>
          )}
        </Show>
        <span class="resp-range" data-testid="body-range">{range()}</span>
        <Show when={body().stored}>
          <Button
            variant="quiet"
            size="sm"
            disabled={(page()?.start ?? 0) === 0}
            onClick={() => void read(Math.max(0, (page()?.start ?? 0) - PAGE_BYTES), 'after')}
            testId="page-prev"
          >
            Previous page
          </Button>
          <Button
            variant="quiet"
            size="sm"
            disabled={page() !== null && page()!.end >= page()!.size}
            onClick={() => {
              // The shown head may stop inside a line: the next page starts at that line.
              const p = page();
              if (p) void read(p.end, 'after');
              else void read(shownBytes(body()), 'containing');
            }}
            testId="page-next"
          >
            Next page
          </Button>
        </Show>
        <span class="resp-tools-end">
          <IconButton size="sm" icon={copied() ? Check : Copy} label={copied() ? 'Copied' : 'Copy the body as shown'} onClick={() => void copy()} testId="body-copy" />
          <IconButton size="sm" icon={Download} label="Save the body to a file" onClick={() => void save()} testId="body-save" />
        </span>
      </div>
      <Show when={gql()}>
        {(g) => (
          <Show when={g().errors.length > 0}>
            <ul class="resp-gql-errors" aria-label="GraphQL errors" data-testid="graphql-errors">
              <For each={g().errors}>{(e) => <li>{e}</li>}</For>
            </ul>
          </Show>
        )}
      </Show>
      <Show when={soapReplyOf(props.result.protocol)?.fault}>
        {(fault) => (
          <div class="resp-fault">
            <p class="resp-fault-line" data-testid="soap-fault">{faultLine(fault())}</p>
            <Show when={fault().detail}>
              <pre class="resp-fault-detail" data-testid="soap-fault-detail">{fault().detail}</pre>
            </Show>
          </div>
        )}
      </Show>
      <Show when={body().base64 !== undefined && mode() === 'raw' && kind() === 'text'}>
        <p class="resp-note">The body is not valid UTF-8; unreadable bytes are shown as �.</p>
      </Show>
      <Show when={kind() === 'binary'}>
        <div class="resp-binary" data-testid="body-binary">
          <p class="resp-binary-line">
            {`Binary body, ${formatSize(body().size)}, ${(contentType() ?? 'no content type').split(';')[0]!.trim()}.`}
            <Show when={hex()?.cut || body().truncated}>{` The dump shows the first ${formatSize(Math.min(bytes().length, 64 * 1024))}.`}</Show>
          </p>
          <Button size="sm" icon={Download} onClick={() => void save()} testId="body-binary-save">
            Save to a file
          </Button>
        </div>
      </Show>
      <Show when={failure()}>
        <InlineError class="resp-error" testId="body-error">{failure()}</InlineError>
      </Show>
      <Show
        when={mode() === 'preview'}
        fallback={
          <Show when={body().size > 0} fallback={<EmptyState compact title="The response has no body." testId="body-empty" />}>
            <Show
              when={hex()}
              fallback={
                <CodeView
                  label="Response body"
                  fill
                  value={shownText()}
                  language={language()}
                  readOnly
                  find={{ query: searched(), current: current() }}
                  onHits={setShownHits}
                  testId={gql() && mode() === 'pretty' ? 'graphql-data' : 'body'}
                />
              }
            >
              {(h) => <CodeView label="Response body in hex" fill value={h().text} language="text" readOnly testId="body-hex" />}
            </Show>
          </Show>
        }
      >
        <Show
          when={imageSource()}
          fallback={
            <Show when={/^text\/html/.test(contentType() ?? '')} fallback={<EmptyState compact title="This image cannot be shown." />}>
              <iframe class="resp-preview" sandbox="" referrerpolicy="no-referrer" srcdoc={text()} title="Preview of the response" data-testid="body-preview" />
            </Show>
          }
        >
          {(src) => <img class="resp-preview-image" src={src()} alt="The response's image" data-testid="body-image" />}
        </Show>
      </Show>
      <Show when={mode() === 'pretty' && prettyMore()}>
        <div>
          <Button variant="quiet" size="sm" onClick={morePretty} testId="pretty-more">
            Show more
          </Button>
        </div>
      </Show>
    </div>
  );
}

const MODE_LABELS: Record<BodyMode, string> = { pretty: 'Pretty', raw: 'Raw', preview: 'Preview', hex: 'Hex' };

function factText(phase: PhaseJson): string {
  const from = phase.start_ms ? `from ${formatDuration(phase.start_ms)}` : 'from the start';
  const lines = [`${phaseName(phase.kind)}: ${formatDuration(phase.duration_ms ?? 0)}, ${from}`];
  if (phase.failed) lines.push('It failed.');
  if (phase.reused) lines.push('A kept connection was reused.');
  for (const f of phase.facts) lines.push(`${sentence(f.key.replace(/[_-]+/g, ' ')).replace(/\.$/, '')}: ${typeof f.value.value === 'string' ? f.value.value : JSON.stringify(f.value.value)}`);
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
