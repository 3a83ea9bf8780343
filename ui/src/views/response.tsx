import { createEffect, createMemo, createSignal, For, Match, on, Show, Switch } from 'solid-js';
import { describe } from '../api/errors';
import type { BodyMatches, BodyPage, PhaseJson, ResponseView, SendResult, TimelineJson } from '../api/types';
import { formatSize } from '../model/format';
import { phaseName } from '../model/phases';
import { looksLikeJson, PrettyCursor } from '../model/pretty';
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

export function ResponseViewer(props: { state: AppState; tab: RequestTab }) {
  const t = props.tab;
  const [pane, setPane] = createSignal<'body' | 'headers' | 'timeline' | 'tests' | 'console'>('body');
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
      <Show when={t.result()}>
        {(result) => (
          <>
            <Show when={result().error}>
              <p class={`outcome o-${result().outcome}`} data-testid="outcome">{result().error}</p>
            </Show>
            <Show when={result().response}>
              {(response) => (
                <div class="summary" data-testid="summary">
                  <span class={`status s-${Math.floor(response().status / 100)}xx`} data-testid="status">
                    {response().status} {response().status_text}
                  </span>
                  <span data-testid="time">{response().duration_ms} ms</span>
                  <span data-testid="size">{formatSize(response().body.size)}</span>
                  <Show when={t.where()}>
                    {(where) => (
                      <button
                        onClick={() =>
                          void props.state.collections
                            .saveExample(where().collectionId, where().requestId, result().history_id, `${response().status} ${response().status_text}`.trim())
                            .catch((e) => props.state.fail(e))
                        }
                      >
                        Save as example
                      </button>
                    )}
                  </Show>
                </div>
              )}
            </Show>
            <nav class="panes">
              <For each={['body', 'headers', 'timeline', 'tests', 'console'] as const}>
                {(p) => (
                  <button classList={{ on: pane() === p }} onClick={() => setPane(p)} data-testid={`rpane-${p}`}>
                    {p[0]!.toUpperCase() + p.slice(1)}
                    <Show when={p === 'tests' && result().tests.length > 0}> ({result().tests.filter((x) => x.passed).length}/{result().tests.length})</Show>
                  </button>
                )}
              </For>
            </nav>
            <Switch>
              <Match when={pane() === 'body'}>
                <Show when={result().response} fallback={<p class="empty">No response.</p>}>
                  {(response) => <BodyViewer state={props.state} result={result()} response={response()} />}
                </Show>
              </Match>
              <Match when={pane() === 'headers'}>
                <table class="headers" data-testid="response-headers">
                  <tbody>
                    <For each={result().response?.headers ?? []}>
                      {(h) => (
                        <tr>
                          <th>{h.name}</th>
                          <td>{h.value}</td>
                        </tr>
                      )}
                    </For>
                  </tbody>
                </table>
              </Match>
              <Match when={pane() === 'timeline'}>
                <Timeline timeline={result().response?.timing?.timeline ?? result().timeline} />
              </Match>
              <Match when={pane() === 'tests'}>
                <ul class="tests" data-testid="tests">
                  <For each={result().tests} fallback={<li class="empty">No tests ran.</li>}>
                    {(test) => (
                      <li classList={{ pass: test.passed, fail: !test.passed }}>
                        {test.passed ? '✓' : '✗'} {test.name}
                        <Show when={test.message}> — {test.message}</Show>
                      </li>
                    )}
                  </For>
                </ul>
              </Match>
              <Match when={pane() === 'console'}>
                <pre class="console" data-testid="console">{result().console.join('\n')}</pre>
              </Match>
            </Switch>
          </>
        )}
      </Show>
    </div>
  );
}

function BodyViewer(props: { state: AppState; result: SendResult; response: ResponseView }) {
  const client = props.state.client;
  const body = () => props.response.body;
  const contentType = () => header(props.response, 'content-type');
  const [page, setPage] = createSignal<BodyPage | null>(null);
  const [pretty, setPretty] = createSignal(true);
  const [query, setQuery] = createSignal('');
  const [matches, setMatches] = createSignal<BodyMatches | null>(null);
  const [failure, setFailure] = createSignal<string | null>(null);

  const text = () => page()?.text ?? body().text;
  const isJson = createMemo(() => looksLikeJson(body().text, contentType()));
  const language = (): Language => {
    if (isJson()) return 'json';
    const type = contentType() ?? '';
    if (/xml|html/.test(type)) return 'xml';
    if (/javascript/.test(type)) return 'javascript';
    return 'text';
  };

  // The pretty form shows its first pages only; more follow on demand.
  const [prettyText, setPrettyText] = createSignal<string | null>(null);
  const [prettyMore, setPrettyMore] = createSignal(false);
  let cursor: PrettyCursor | null = null;
  createEffect(
    on([text, pretty, isJson], ([t, p, j]) => {
      cursor = null;
      if (!p || !j) {
        setPrettyText(null);
        return;
      }
      cursor = new PrettyCursor(t);
      const first = cursor.next(PRETTY_LINES);
      if (cursor.failed) {
        setPrettyText(null);
        return;
      }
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

  const read = async (offset: number, align: 'after' | 'containing' | 'tail') => {
    setFailure(null);
    try {
      setPage(await client.call<BodyPage>('body_read', { id: props.result.history_id, offset, length: PAGE_BYTES, align }));
    } catch (error) {
      setFailure(describe(error));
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
      setFailure(describe(error));
    }
  };

  const range = () => {
    const p = page();
    if (p) return `${formatSize(p.start)}–${formatSize(p.end)} of ${formatSize(p.size)}`;
    return body().truncated ? `first ${formatSize(shownBytes(body()))} of ${formatSize(body().size)}` : '';
  };

  // HTML and images can be seen as they render: the HTML in a frame sandboxed without scripts,
  // forms or same-origin rights, so nothing in it runs or reaches the page.
  const previewable = () => /^text\/html|^image\//.test(contentType() ?? '');
  const [preview, setPreview] = createSignal(false);
  const imageSource = () => {
    const type = (contentType() ?? '').split(';')[0]!.trim();
    if (!type.startsWith('image/')) return null;
    if (body().base64 !== undefined) return `data:${type};base64,${body().base64}`;
    if (type === 'image/svg+xml') return `data:${type};charset=utf-8,${encodeURIComponent(body().text)}`;
    return null;
  };
  const [copied, setCopied] = createSignal(false);
  const copy = async () => {
    const shown = prettyText() ?? text();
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
        <Show when={previewable()}>
          <label>
            <input type="checkbox" checked={preview()} onChange={(e) => setPreview(e.currentTarget.checked)} data-testid="preview" /> Preview
          </label>
        </Show>
        <button onClick={() => void copy()} title="Copy the body" data-testid="body-copy">
          {copied() ? 'Copied' : 'Copy'}
        </button>
        <button onClick={() => void save()} title="Save the body to a file" data-testid="body-save">
          Save…
        </button>
        <Show when={isJson()}>
          <label>
            <input type="checkbox" checked={pretty()} onChange={(e) => setPretty(e.currentTarget.checked)} data-testid="pretty" /> Pretty
          </label>
        </Show>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void search();
          }}
        >
          <input placeholder="Search the body" value={query()} onInput={(e) => setQuery(e.currentTarget.value)} data-testid="body-search" />
        </form>
        <Show when={matches()}>
          {(m) => <span data-testid="match-count">{m().count} matches</span>}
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
      </div>
      <Show when={body().base64 !== undefined}>
        <p class="note">The body is not valid UTF-8; unreadable bytes are shown as �.</p>
      </Show>
      <Show when={failure()}>
        <p class="field-error" data-testid="body-error">{failure()}</p>
      </Show>
      <Show
        when={preview()}
        fallback={<Code value={prettyText() ?? text()} language={language()} readOnly testId="body" />}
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
      <Show when={prettyText() !== null && prettyMore()}>
        <button onClick={morePretty} data-testid="pretty-more">Show more</button>
      </Show>
    </div>
  );
}

interface Bar {
  phase: PhaseJson;
  depth: number;
}

function flatten(phases: PhaseJson[], depth = 0, out: Bar[] = []): Bar[] {
  for (const phase of phases) {
    out.push({ phase, depth });
    flatten(phase.children, depth + 1, out);
  }
  return out;
}

function factText(phase: PhaseJson): string {
  const lines = [`${phaseName(phase.kind)}: ${(phase.duration_ms ?? 0).toFixed(2)} ms at ${(phase.start_ms ?? 0).toFixed(2)} ms`];
  if (phase.failed) lines.push('failed');
  if (phase.reused) lines.push('reused');
  for (const f of phase.facts) lines.push(`${f.key}: ${typeof f.value.value === 'string' ? f.value.value : JSON.stringify(f.value.value)}`);
  return lines.join('\n');
}

export function Timeline(props: { timeline: TimelineJson | null | undefined }) {
  const bars = () => flatten(props.timeline?.phases ?? []);
  const total = () => {
    const t = props.timeline?.total_ms ?? 0;
    const end = Math.max(0, ...bars().map((b) => (b.phase.start_ms ?? 0) + (b.phase.duration_ms ?? 0)));
    return Math.max(t, end, 0.001);
  };
  return (
    <Show when={props.timeline} fallback={<p class="empty">No timeline.</p>}>
      <div class="timeline" data-testid="timeline">
        <For each={bars()}>
          {(bar) => (
            <div class="tl-row" title={factText(bar.phase)} data-testid="timeline-bar">
              <span class="tl-name" style={{ 'padding-left': `${bar.depth}em` }}>
                {phaseName(bar.phase.kind)}
              </span>
              <span class="tl-track">
                <span
                  class="tl-bar"
                  classList={{ failed: bar.phase.failed }}
                  style={{
                    left: `${((bar.phase.start_ms ?? 0) / total()) * 100}%`,
                    width: `${Math.max(0.5, ((bar.phase.duration_ms ?? 0) / total()) * 100)}%`,
                  }}
                />
              </span>
              <span class="tl-ms">{(bar.phase.duration_ms ?? 0).toFixed(1)} ms</span>
            </div>
          )}
        </For>
      </div>
    </Show>
  );
}
