// The live-session screen of a WebSocket, SSE, MQTT, TCP or UDP request: Connect, the log of
// what the session records (messages both ways, notes, its end) streamed from "session-event",
// a composer and Disconnect. Also the kind picker that gives a new request its protocol.

import { createSignal, For, Show, type Accessor, type Setter } from 'solid-js';
import { describe } from '../api/errors';
import type { Uuid } from '../api/types';
import { sendArgs } from '../model/request';
import {
  blankComposer,
  blankProtocol,
  ENCODINGS,
  entryOf,
  KIND_LABELS,
  KINDS,
  kindOf,
  sendMessageArgs,
  shown,
  type Composer,
  type Encoding,
  type Entry,
  type Kind,
  type OpenAnswer,
  type OpenArgs,
} from '../model/session';
import type { AppState, RequestTab } from '../state';

// A tab's session outlives the pane being shown: switching tabs keeps the log and the stream.
class SessionState {
  readonly id: Accessor<Uuid | null>;
  readonly setId: Setter<Uuid | null>;
  readonly log: Accessor<Entry[]>;
  readonly setLog: Setter<Entry[]>;
  readonly busy: Accessor<boolean>;
  readonly setBusy: Setter<boolean>;
  readonly error: Accessor<string | null>;
  readonly setError: Setter<string | null>;
  readonly composer: Accessor<Composer>;
  readonly setComposer: Setter<Composer>;
  stop: (() => void) | null = null;

  constructor() {
    [this.id, this.setId] = createSignal<Uuid | null>(null);
    [this.log, this.setLog] = createSignal<Entry[]>([]);
    [this.busy, this.setBusy] = createSignal(false);
    [this.error, this.setError] = createSignal<string | null>(null);
    [this.composer, this.setComposer] = createSignal<Composer>(blankComposer());
  }
}

const sessions = new WeakMap<RequestTab, SessionState>();
function sessionOf(tab: RequestTab): SessionState {
  let session = sessions.get(tab);
  if (!session) {
    session = new SessionState();
    sessions.set(tab, session);
  }
  return session;
}

export function KindPicker(props: { tab: RequestTab }) {
  const kind = () => kindOf(props.tab.draft().protocol);
  return (
    <select
      class="kind"
      value={kind()}
      disabled={kind() === 'other'}
      onChange={(e) => {
        const next = e.currentTarget.value as Kind;
        props.tab.edit((d) => ({ ...d, protocol: blankProtocol(next) }));
      }}
      data-testid="kind"
    >
      <For each={KINDS}>{(k) => <option value={k}>{KIND_LABELS[k]}</option>}</For>
      <Show when={kind() === 'other'}>
        <option value="other">Other</option>
      </Show>
    </select>
  );
}

export function SessionPane(props: { state: AppState; tab: RequestTab }) {
  const s = props.state;
  const t = props.tab;
  const session = sessionOf(t);
  const mqtt = () => kindOf(t.draft().protocol) === 'mqtt';
  const [filter, setFilter] = createSignal('');
  const compose = (change: Partial<Composer>) => session.setComposer((c) => ({ ...c, ...change }));

  const record = (entry: Entry) => {
    session.setLog((log) => [...log, entry]);
    if (entry.type === 'closed') {
      session.stop?.();
      session.stop = null;
      session.setId(null);
    }
  };

  const connect = async () => {
    session.setBusy(true);
    session.setError(null);
    session.setLog([]);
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
        if (entry) record(entry);
      }
    });
    session.stop = stop;
    try {
      const send = sendArgs(t.draft(), t.where(), '');
      const args: OpenArgs = {
        collection_id: send.collection_id,
        request_id: send.request_id,
        request: send.request,
        auth: send.auth,
        settings: send.settings,
        protocol: send.protocol,
      };
      const answer = await s.client.call<OpenAnswer>('session_open', args);
      if (answer.outcome !== 'opened') {
        stop();
        session.stop = null;
        session.setError(`${answer.message} (${answer.cause})`);
        return;
      }
      id = answer.session_id;
      session.setId(id);
      for (const p of early.splice(0)) {
        const entry = entryOf(p, id);
        if (entry) record(entry);
      }
    } catch (error) {
      stop();
      session.stop = null;
      session.setError(describe(error));
    } finally {
      session.setBusy(false);
    }
  };

  const act = async (name: string, args: Record<string, unknown>) => {
    session.setError(null);
    try {
      await s.client.call(name, args);
    } catch (error) {
      session.setError(describe(error));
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

  return (
    <section class="session" data-testid="session">
      <div class="session-bar">
        <Show
          when={session.id()}
          fallback={
            <button onClick={() => void connect()} disabled={session.busy()} data-testid="session-connect">
              Connect
            </button>
          }
        >
          <span class="session-state" data-testid="session-state">Connected</span>
          <button onClick={disconnect} data-testid="session-disconnect">Disconnect</button>
        </Show>
      </div>
      <Show when={session.error()}>
        <p class="field-error" data-testid="session-error">{session.error()}</p>
      </Show>
      <ul class="session-log" data-testid="session-log">
        <For each={session.log()}>
          {(entry) => (
            <li class={`session-${entry.type}`} data-testid={`session-${entry.type}`}>
              {entry.type === 'message' ? (
                <>
                  <span class="direction">{entry.direction === 'sent' ? '→' : '←'}</span>{' '}
                  <Show when={entry.meta.topic}>
                    <span class="topic">{entry.meta.topic}</span>{' '}
                  </Show>
                  <span class="payload" data-testid="session-payload">{shown(entry)}</span>
                </>
              ) : entry.type === 'note' ? (
                entry.text
              ) : entry.type === 'closed' ? (
                `Ended: ${entry.reason}`
              ) : (
                `Opened ${entry.target}`
              )}
            </li>
          )}
        </For>
      </ul>
      <Show when={session.id()}>
        <div class="composer" data-testid="composer">
          <Show when={mqtt()}>
            <div class="composer-mqtt">
              <input placeholder="topic" value={session.composer().topic} onInput={(e) => compose({ topic: e.currentTarget.value })} data-testid="session-topic" />
              <select value={String(session.composer().qos)} onChange={(e) => compose({ qos: Number(e.currentTarget.value) as 0 | 1 | 2 })} data-testid="session-qos">
                <option value="0">QoS 0</option>
                <option value="1">QoS 1</option>
                <option value="2">QoS 2</option>
              </select>
              <label>
                <input type="checkbox" checked={session.composer().retain} onChange={(e) => compose({ retain: e.currentTarget.checked })} data-testid="session-retain" /> Retain
              </label>
              <input placeholder="topic filter" value={filter()} onInput={(e) => setFilter(e.currentTarget.value)} data-testid="session-filter" />
              <button onClick={() => subscribe(true)} data-testid="session-subscribe">Subscribe</button>
              <button onClick={() => subscribe(false)} data-testid="session-unsubscribe">Unsubscribe</button>
            </div>
          </Show>
          <textarea value={session.composer().body} onInput={(e) => compose({ body: e.currentTarget.value })} data-testid="session-body" />
          <select value={session.composer().encoding} onChange={(e) => compose({ encoding: e.currentTarget.value as Encoding })} data-testid="session-encoding">
            <For each={ENCODINGS}>{(enc) => <option value={enc}>{enc}</option>}</For>
          </select>
          <button onClick={send} data-testid="session-send">Send message</button>
          <Show when={kindOf(t.draft().protocol) === 'grpc'}>
            <button onClick={endStream} title="End the request stream; replies keep arriving" data-testid="session-end-stream">
              End stream
            </button>
          </Show>
        </div>
      </Show>
    </section>
  );
}
