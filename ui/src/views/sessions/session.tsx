// The live session of a WebSocket, SSE, MQTT, TCP or UDP request, a streaming gRPC call or a
// GraphQL subscription, in two parts: the request's pane holds the connection bar (Connect opens
// a session that stays open; the request's own Send is a one-shot exchange), the connection
// options and the message box; the response's pane holds the log of what the session records,
// streamed from "session-event", with its search, filter and the chosen message's details. Also
// the kind picker that gives a new request its protocol.

import Copy from 'lucide-solid/icons/copy';
import Download from 'lucide-solid/icons/download';
import Eraser from 'lucide-solid/icons/eraser';
import Pause from 'lucide-solid/icons/pause';
import Play from 'lucide-solid/icons/play';
import Plug from 'lucide-solid/icons/plug';
import Unplug from 'lucide-solid/icons/unplug';
import X from 'lucide-solid/icons/x';
import { createMemo, createSignal, For, onCleanup, Show, type Accessor, type Setter } from 'solid-js';
import { Badge, Button, Checkbox, EmptyState, IconButton, InlineError, Select, TextField, VirtualList, type BadgeTone, type Option } from '../../kit';
import { errorSentence } from '../../model/failure';
import type { Uuid } from '../../api/types';
import { sendArgs } from '../../model/request';
import {
  blankComposer,
  blankProtocol,
  ENCODINGS,
  entryOf,
  seqOf,
  KIND_LABELS,
  KINDS,
  holdsSession,
  kindOf,
  sendMessageArgs,
  type Composer,
  type Encoding,
  type Entry,
  type Kind,
  type OpenAnswer,
  type OpenArgs,
} from '../../model/session';
import {
  clockText,
  closeCode,
  entriesOfTranscript,
  facts,
  lineText,
  messageCount,
  passes,
  SessionLog,
  sizeText,
  type DirectionFilter,
  type Logged,
  type MessageEntry,
  type TranscriptJson,
} from '../../model/session_log';
import type { AppState, RequestTab } from '../../state';
import { SavedFile, SavedFileLine } from './saved_file';
import { SessionOptions } from './session_options';
import './session.css';

type Phase = 'idle' | 'connecting' | 'open' | 'ended';

// The least time between two redraws of a log that events keep changing: each redraw of a flood
// lays out and paints the rows anew, on the cores the feed's broker and the host need too.
const REDRAW_MS = 100;
// Events that stop for this long have likely ended their burst: the log is drawn then, without
// waiting out the rest of REDRAW_MS. The host writes a burst's events at least every 8 ms.
const QUIET_MS = 20;

// A tab's session outlives the pane being shown: switching tabs keeps the log and the stream.
class SessionState {
  readonly id: Accessor<Uuid | null>;
  readonly setId: Setter<Uuid | null>;
  readonly phase: Accessor<Phase>;
  readonly setPhase: Setter<Phase>;
  readonly error: Accessor<string | null>;
  readonly setError: Setter<string | null>;
  readonly composer: Accessor<Composer>;
  readonly setComposer: Setter<Composer>;
  readonly log = new SessionLog();
  // How the log is looked at; kept with the session, as the log and the pane that draws it may be
  // drawn anew while the session goes on.
  readonly query = createSignal('');
  readonly direction = createSignal<DirectionFilter>('all');
  readonly paused = createSignal(false);
  readonly selected = createSignal<Logged | null>(null);
  // How many session panes of the request are drawn: a streaming gRPC call or a subscription
  // shows its log only while its pane is.
  readonly panes = createSignal(0);
  // Bumped at a frame while events stream in, and during a burst at most every REDRAW_MS: each
  // redraw draws the rows that came since the one before, and a flood drawn at every frame took
  // the cores from the feed it drew. A line after a quiet spell is drawn at the next frame, and so
  // is the end of a burst once QUIET_MS pass without an event.
  readonly version: Accessor<number>;
  private readonly setVersion: Setter<number>;
  private frame: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private drawnAt = -Infinity;
  private changedAt = -Infinity;
  stop: (() => void) | null = null;
  // Gives up an open that is still connecting; set by the pane that connects.
  cancelConnect: (() => void) | null = null;
  // The target the session opened on, to find its entry in history once it has ended.
  target = '';

  constructor() {
    [this.id, this.setId] = createSignal<Uuid | null>(null);
    [this.phase, this.setPhase] = createSignal<Phase>('idle');
    [this.error, this.setError] = createSignal<string | null>(null);
    [this.composer, this.setComposer] = createSignal<Composer>(blankComposer());
    [this.version, this.setVersion] = createSignal(0);
  }

  changed(now = false): void {
    if (now) {
      if (this.frame !== null) cancelAnimationFrame(this.frame);
      if (this.timer !== null) clearTimeout(this.timer);
      this.frame = null;
      this.timer = null;
      this.redraw();
      return;
    }
    this.changedAt = performance.now();
    if (this.frame !== null || this.timer !== null) return;
    this.schedule();
  }

  // At the next frame once REDRAW_MS have passed since the last redraw, or once the events have
  // been quiet for QUIET_MS, whichever comes first.
  private schedule(): void {
    const at = performance.now();
    const wait = Math.min(this.drawnAt + REDRAW_MS, this.changedAt + QUIET_MS) - at;
    if (wait <= 0) {
      this.frame = requestAnimationFrame(() => {
        this.frame = null;
        this.redraw();
      });
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      this.schedule();
    }, wait);
  }

  private redraw(): void {
    this.drawnAt = performance.now();
    this.setVersion((v) => v + 1);
  }
}

const sessions = new WeakMap<RequestTab, SessionState>();
function sessionOf(tab: RequestTab): SessionState {
  let session = sessions.get(tab);
  if (!session) {
    session = new SessionState();
    // A session reopened from history shows the conversation its transcript kept.
    const transcript = tab.transcript as TranscriptJson | null | undefined;
    if (transcript) {
      session.log.replaceWith(entriesOfTranscript(transcript));
      session.setPhase('ended');
    }
    sessions.set(tab, session);
  }
  return session;
}

// Ctrl+Enter in a message box sends that message. The window's own shortcut (a one-shot send of
// the request) listens in the capture phase, so the boxes are served by a listener that is
// registered before it, when this module loads, and that keeps the key from reaching it.
const messageBoxes = new WeakMap<Element, () => void>();
if (typeof window !== 'undefined') {
  window.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== 'Enter' || !(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey) return;
      const send = e.target instanceof Element ? messageBoxes.get(e.target) : undefined;
      if (!send) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      send();
    },
    true,
  );
}

// Built once: the kit's select matches its value against these very objects.
const KIND_OPTIONS: Option<Kind | 'other'>[] = KINDS.map((k) => ({ value: k, label: KIND_LABELS[k] }));
const KIND_OPTIONS_WITH_OTHER: Option<Kind | 'other'>[] = [...KIND_OPTIONS, { value: 'other', label: 'Other' }];

export function KindPicker(props: { tab: RequestTab }) {
  const kind = () => kindOf(props.tab.draft().protocol);
  return (
    <Select
      class="kind"
      label="Request kind"
      labelHidden
      // A protocol this version does not know shows as "Other" and cannot be changed from here.
      options={kind() === 'other' ? KIND_OPTIONS_WITH_OTHER : KIND_OPTIONS}
      value={kind()}
      disabled={kind() === 'other'}
      onChange={(next) => {
        // Choosing the kind it already is keeps the request's protocol settings.
        if (next === 'other' || next === kind()) return;
        props.tab.edit((d) => ({ ...d, protocol: blankProtocol(next) }));
      }}
      testId="kind"
    />
  );
}

const ROW_HEIGHT = 26;
const DIRECTIONS: Option<DirectionFilter>[] = [
  { value: 'all', label: 'All lines' },
  { value: 'sent', label: 'Sent' },
  { value: 'received', label: 'Received' },
];
const ENCODING_LABELS: Record<Encoding, string> = { text: 'Text', json: 'JSON', hex: 'Hex' };
const ENCODING_OPTIONS: Option<Encoding>[] = ENCODINGS.map((e) => ({ value: e, label: ENCODING_LABELS[e] }));
const QOS_OPTIONS: Option[] = ['0', '1', '2'].map((q) => ({ value: q, label: `QoS ${q}` }));

// Whether the request's response pane shows its session's log: a request of a session kind
// always does, a streaming gRPC call or a subscription while its session pane is drawn or once
// its session has begun.
export function showsSessionLog(tab: RequestTab): boolean {
  if (holdsSession(tab.draft().protocol)) return true;
  const session = sessionOf(tab);
  return session.panes[0]() > 0 || session.phase() !== 'idle';
}

export function sessionPhase(tab: RequestTab): Phase {
  return sessionOf(tab).phase();
}

// The connection's state as a person reads it, and the colour it is drawn in.
function connectionState(phase: Phase, receiveOnly: boolean): { text: string; tone: BadgeTone } {
  switch (phase) {
    case 'connecting':
      return { text: 'Connecting…', tone: 'accent' };
    case 'open':
      return { text: receiveOnly ? 'Listening' : 'Connected', tone: 'good' };
    case 'ended':
      return { text: 'Ended', tone: 'neutral' };
    default:
      return { text: 'Not connected', tone: 'neutral' };
  }
}

// The request's side of a session: Connect or Disconnect with the connection's state, the
// connection options and, while connected, the message box.
export function SessionPane(props: { state: AppState; tab: RequestTab }) {
  const s = props.state;
  const t = props.tab;
  const session = sessionOf(t);
  session.panes[1]((n) => n + 1);
  onCleanup(() => session.panes[1]((n) => n - 1));
  const kind = () => kindOf(t.draft().protocol);
  const mqtt = () => kind() === 'mqtt';
  const receiveOnly = () => kind() === 'sse';
  const [filter, setFilter] = createSignal('');
  const [paused] = session.paused;
  const [, setSelected] = session.selected;
  const compose = (change: Partial<Composer>) => session.setComposer((c) => ({ ...c, ...change }));

  const record = (entry: Entry, seq: number | null = null) => {
    session.log.append(entry, seq);
    if (entry.type === 'closed') {
      session.stop?.();
      session.stop = null;
      session.setId(null);
      session.setPhase('ended');
      session.changed(true);
      void settle();
      return;
    }
    session.changed();
  };

  // Once ended, the stored transcript is the whole conversation: what the page saw is replaced
  // by it, so the last lines are exact and every message the page never received counts as
  // dropped. Its history entry is the newest session entry for this target.
  const settle = async () => {
    try {
      await s.refreshHistory();
      const items = s.historyItems();
      const item = items.find((i) => i.session && i.url === session.target) ?? items.find((i) => i.session);
      if (!item) return;
      const entry = await s.client.call<{ transcript?: TranscriptJson }>('history_get', { id: item.id });
      if (!entry.transcript) return;
      const kept = entriesOfTranscript(entry.transcript);
      if (messageCount(entry.transcript) >= session.log.received) session.log.replaceWith(kept);
      else session.log.reconcile(messageCount(entry.transcript));
      if (paused()) session.log.pause();
      session.changed(true);
    } catch {
      // The log keeps what the page saw.
    }
  };

  // Each open is numbered: a Cancel while it connects makes its answer stale, and a session that
  // opens after all is closed at once.
  let attempt = 0;
  const cancelConnect = () => {
    attempt++;
    session.stop?.();
    session.stop = null;
    session.setPhase('idle');
  };
  session.cancelConnect = cancelConnect;
  const connect = async () => {
    const mine = ++attempt;
    session.setPhase('connecting');
    session.setError(null);
    session.log.clear();
    if (paused()) session.log.pause();
    setSelected(null);
    session.changed(true);
    // Listening starts before the open: the opened event comes before the open's answer.
    const early: unknown[] = [];
    let id: Uuid | null = null;
    const stop = s.client.listen('session', (payloads) => {
      for (const p of payloads) {
        if (id === null) {
          early.push(p);
          continue;
        }
        const entry = entryOf(p, id);
        if (entry) record(entry, seqOf(p));
      }
    });
    session.stop = stop;
    try {
      const send = sendArgs(t.draft(), t.where(), '');
      session.target = send.request.url;
      const args: OpenArgs = {
        collection_id: send.collection_id,
        request_id: send.request_id,
        request: send.request,
        auth: send.auth,
        settings: send.settings,
        protocol: send.protocol,
      };
      const answer = await s.client.call<OpenAnswer>('session_open', args);
      if (mine !== attempt) {
        if (answer.outcome === 'opened') void s.client.call('session_close', { session_id: answer.session_id }).catch(() => {});
        return;
      }
      if (answer.outcome !== 'opened') {
        stop();
        session.stop = null;
        session.setPhase('idle');
        session.setError(errorSentence(answer.message));
        return;
      }
      id = answer.session_id;
      session.setId(id);
      session.setPhase('open');
      for (const p of early.splice(0)) {
        const entry = entryOf(p, id);
        if (entry) record(entry, seqOf(p));
      }
    } catch (error) {
      if (mine !== attempt) return;
      stop();
      session.stop = null;
      session.setPhase('idle');
      session.setError(errorSentence(error));
    }
  };

  const act = async (name: string, args: Record<string, unknown>) => {
    session.setError(null);
    try {
      await s.client.call(name, args);
    } catch (error) {
      session.setError(errorSentence(error));
    }
  };

  const send = () => {
    const id = session.id();
    if (id) void act('session_send', sendMessageArgs(id, session.composer(), mqtt()));
  };
  const subscribe = (yes: boolean) => {
    const id = session.id();
    if (!id || filter().trim() === '') return;
    if (yes) void act('session_subscribe', { session_id: id, subscriptions: [{ filter: filter(), qos: session.composer().qos }] });
    else void act('session_unsubscribe', { session_id: id, filters: [filter()] });
  };
  const endStream = () => {
    const id = session.id();
    if (id) void act('session_end_stream', { session_id: id });
  };
  const disconnect = () => {
    const id = session.id();
    if (id) void act('session_close', { session_id: id });
  };

  const state = () => connectionState(session.phase(), receiveOnly());

  return (
    <section class="session" data-testid="session" aria-label="Live session">
      <div class="session-bar">
        <span class="session-state" data-testid="session-state" data-phase={session.phase()} role="status">
          <Badge kind="state" tone={state().tone} dot>
            {state().text}
          </Badge>
        </span>
        <span class="session-connect">
          <Show
            when={session.id()}
            fallback={
              <>
              <Button variant="primary" icon={Plug} onClick={() => void connect()} busy={session.phase() === 'connecting'} disabled={session.phase() === 'connecting'} testId="session-connect">
                {session.phase() === 'ended' ? 'Connect again' : 'Connect'}
              </Button>
              <Show when={session.phase() === 'connecting'}>
                <Button onClick={cancelConnect} testId="session-cancel">
                  Cancel
                </Button>
              </Show>
              </>
            }
          >
            <Button icon={Unplug} onClick={disconnect} testId="session-disconnect">Disconnect</Button>
          </Show>
        </span>
      </div>
      <Show when={!session.id()}>
        <p class="session-explain">
          {receiveOnly()
            ? 'Connect opens the event stream; each event shows in the log as it arrives. The stream takes no messages.'
            : 'Connect keeps the connection open: you send messages from here, and the log shows each as it passes. The request’s Send makes a single exchange instead.'}
        </p>
      </Show>
      <Show when={session.error()}>
        <InlineError testId="session-error">{session.error()}</InlineError>
      </Show>

      <Show when={session.id() && !receiveOnly()}>
        <div class="composer" data-testid="composer">
          <Show when={mqtt()}>
            <div class="composer-mqtt">
              <TextField class="composer-topic" size="sm" label="Topic" labelHidden placeholder="Topic" value={session.composer().topic} onInput={(topic) => compose({ topic })} testId="session-topic" />
              <Select size="sm" label="QoS" labelHidden options={QOS_OPTIONS} value={String(session.composer().qos)} onChange={(q) => compose({ qos: Number(q) as 0 | 1 | 2 })} testId="session-qos" />
              <Checkbox label="Retain" checked={session.composer().retain} onChange={(retain) => compose({ retain })} testId="session-retain" />
            </div>
            <div class="composer-mqtt">
              <TextField class="composer-topic" size="sm" label="Topic filter" labelHidden placeholder="Topic filter" value={filter()} onInput={setFilter} testId="session-filter" />
              <Button size="sm" onClick={() => subscribe(true)} testId="session-subscribe">Subscribe</Button>
              <Button size="sm" onClick={() => subscribe(false)} testId="session-unsubscribe">Unsubscribe</Button>
            </div>
          </Show>
          <TextField
            multiline
            mono
            rows={3}
            label="Message"
            labelHidden
            placeholder={kind() === 'udp' ? 'The one datagram this session sends (Ctrl+Enter sends it)' : 'Message (Ctrl+Enter sends it)'}
            value={session.composer().body}
            onInput={(body) => compose({ body })}
            ref={(el) => messageBoxes.set(el, send)}
            testId="session-body"
          />
          <div class="composer-actions">
            <Select<Encoding> size="sm" label="Encoding" labelHidden options={ENCODING_OPTIONS} value={session.composer().encoding} onChange={(encoding) => compose({ encoding })} testId="session-encoding" />
            <Show when={kind() === 'grpc'}>
              <Button onClick={endStream} title="End the request stream; replies keep arriving" testId="session-end-stream">
                End stream
              </Button>
            </Show>
            <Button variant="primary" onClick={send} testId="session-send">Send message</Button>
          </div>
        </div>
      </Show>
      <SessionOptions tab={t} disabled={session.phase() === 'open' || session.phase() === 'connecting'} />
    </section>
  );
}

// The response's side of a session: the log with its toolbar, how many lines it shows, and the
// chosen message's details.
export function SessionLogPane(props: { state: AppState; tab: RequestTab }) {
  const session = sessionOf(props.tab);
  const [query, setQuery] = session.query;
  const [direction, setDirection] = session.direction;
  const [paused, setPaused] = session.paused;
  const [selected, setSelected] = session.selected;
  const saved = new SavedFile(props.state.client);
  const stream = () => kindOf(props.tab.draft().protocol) === 'sse';

  // What an empty log says: why nothing shows, and what brings lines in.
  const emptyLog = () => {
    if (counts().messages > 0 || counts().size > 0) return { title: 'No line matches.', text: 'Change the search or show all lines.' };
    if (session.phase() === 'open') return { title: 'Connected.', text: 'Messages sent and received show here as they pass.' };
    if (session.phase() === 'connecting')
      return stream()
        ? { title: 'Connecting…', text: 'Waiting for the server to open the stream; its events show here as they arrive.' }
        : { title: 'Connecting…', text: 'Messages show here once the connection is open.' };
    return stream()
      ? { title: 'No events yet.', text: 'Connect to open the stream; its events show here as they arrive.' }
      : { title: 'No messages yet.', text: 'Connect to open the session; its messages show here as they pass.' };
  };
  const togglePause = () => {
    if (session.log.isPaused) session.log.resume();
    else session.log.pause();
    setPaused(session.log.isPaused);
    session.changed(true);
  };
  const clear = () => {
    session.log.clear();
    if (paused()) session.log.pause();
    setSelected(null);
    session.changed(true);
  };

  // The lines that pass the filter, read again when the log changes.
  const lines = createMemo(() => {
    session.version();
    const f = { direction: direction(), query: query() };
    const all = session.log.entries();
    return f.direction === 'all' && f.query.trim() === '' ? all : all.filter((l) => passes(l.entry, f));
  });
  const counts = createMemo(() => {
    session.version();
    return { dropped: session.log.dropped, waiting: session.log.waiting, size: session.log.size, messages: session.log.shownMessages() };
  });

  const copy = async (entry: MessageEntry) => {
    const text = entry.text ?? entry.hex ?? '';
    try {
      await navigator.clipboard.writeText(text);
    } catch (error) {
      session.setError(errorSentence(error));
    }
  };

  return (
    <section class="session-log-pane" aria-label="Session log">
      <div class="session-tools" role="toolbar" aria-label="Session log">
        <TextField class="session-search" type="search" size="sm" label="Search the log" labelHidden placeholder="Search the log" value={query()} onInput={setQuery} testId="session-search" />
        <Select<DirectionFilter> size="sm" label="Show" labelHidden options={DIRECTIONS} value={direction()} onChange={setDirection} testId="session-direction" />
        <IconButton size="sm" icon={paused() ? Play : Pause} label={paused() ? 'Resume the log' : 'Pause the log'} pressed={paused()} onClick={togglePause} testId="session-pause" />
        <IconButton size="sm" icon={Eraser} label="Clear the log" onClick={clear} testId="session-clear" />
      </div>

      <VirtualList
        class="session-log"
        items={lines()}
        rowHeight={ROW_HEIGHT}
        key={(line) => line.seq}
        follow
        role="log"
        label="Session log"
        testId="session-log"
        empty={
          <EmptyState
            compact
            title={emptyLog().title}
            text={emptyLog().text}
            testId="session-log-empty"
            actions={
              session.phase() === 'connecting' ? (
                <Button size="sm" onClick={() => session.cancelConnect?.()} testId="session-log-cancel">
                  Cancel
                </Button>
              ) : undefined
            }
          />
        }
        row={(line) => <LogRow line={line} selected={selected()?.seq === line.seq} onSelect={() => setSelected(line)} />}
      />

      {/* An empty log says so itself. */}
      <Show when={counts().size > 0 || counts().dropped > 0 || counts().waiting > 0}>
        <p class="session-counts" data-testid="session-counts" data-messages={counts().messages} data-dropped={counts().dropped}>
          <span data-testid="session-shown">{counts().size}</span> {counts().size === 1 ? 'line' : 'lines'}
          <Show when={counts().dropped > 0}>
            {' · '}
            <span data-testid="session-dropped">{counts().dropped}</span> not shown (the log keeps the last 1000 lines)
          </Show>
          <Show when={counts().waiting > 0}>
            {' · '}
            <span data-testid="session-waiting">{counts().waiting}</span> waiting while paused
          </Show>
        </p>
      </Show>

      <Show when={selected()?.entry.type === 'message' ? (selected()!.entry as MessageEntry) : null}>
        {(m) => (
          <div class="session-detail" data-testid="session-detail">
            <div class="session-detail-head">
              <span>
                {m().direction === 'sent' ? 'Sent' : 'Received'} {m().kind} · {sizeText(m().size)} · {clockText(m().at)}
              </span>
              <IconButton size="sm" icon={Copy} label="Copy the message" onClick={() => void copy(m())} testId="session-copy" />
              <IconButton
                size="sm"
                icon={Download}
                label="Save the message to a file…"
                onClick={() => void saved.save(`message-${selected()!.seq}.${m().text !== undefined ? 'txt' : 'hex'}`, m().text ?? m().hex ?? '')}
                testId="session-save"
              />
              <IconButton size="sm" icon={X} label="Close the message" onClick={() => setSelected(null)} />
            </div>
            <Show when={facts(m()).length > 0}>
              <dl class="session-facts">
                <For each={facts(m())}>
                  {([k, v]) => (
                    <>
                      <dt>{k}</dt>
                      <dd>{v}</dd>
                    </>
                  )}
                </For>
              </dl>
            </Show>
            <pre class="session-payload" data-testid="session-detail-payload">{m().text ?? m().hex}</pre>
            <SavedFileLine saved={saved} />
          </div>
        )}
      </Show>
    </section>
  );
}

function LogRow(props: { line: Logged; selected: boolean; onSelect: () => void }) {
  const entry = props.line.entry;
  if (entry.type !== 'message') {
    const code = entry.type === 'closed' ? closeCode(entry.reason) : null;
    return (
      <div class={`session-line session-${entry.type}`} data-testid={`session-${entry.type}`}>
        <span class="line-text">{lineText(entry)}</span>
        <Show when={code !== null}>
          <span class="fact" data-testid="session-close-code">close code {code}</span>
        </Show>
      </div>
    );
  }
  return (
    <div
      class="session-line session-message"
      classList={{ selected: props.selected, sent: entry.direction === 'sent' }}
      data-testid="session-message"
      data-direction={entry.direction}
      onClick={() => props.onSelect()}
    >
      <span class="direction" aria-label={entry.direction}>{entry.direction === 'sent' ? '→' : '←'}</span>
      <time class="at" dateTime={entry.at}>{clockText(entry.at)}</time>
      <span class="size">{sizeText(entry.size)}</span>
      <For each={facts(entry).slice(0, 4)}>
        {([k, v]) => (
          <span class="fact" data-testid="session-fact">
            {k === 'topic' ? v : `${k} ${v}`}
          </span>
        )}
      </For>
      <span class="payload" data-testid="session-payload">{entry.text ?? entry.hex}</span>
    </div>
  );
}
