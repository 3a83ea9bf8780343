// The connection options of a live-session request, by kind: what the engine takes when the
// session opens. They are part of the request and saved with it; a change applies to the next
// Connect.

import { For, Index, Show } from 'solid-js';
import { Button } from '../kit';
import { kindOf } from '../model/session';
import type { RequestTab } from '../state';

type Protocol = Record<string, unknown>;
interface Subscription {
  filter: string;
  qos: number;
}
interface Will {
  topic: string;
  payload: string;
  qos: number;
  retain: boolean;
}
interface ConnectProperties {
  session_expiry?: number;
  user_properties?: [string, string][];
}

const QOS = [0, 1, 2] as const;

function QosSelect(props: { value: number; onChange: (q: number) => void; testId: string; label: string }) {
  return (
    <select aria-label={props.label} value={String(props.value)} onChange={(e) => props.onChange(Number(e.currentTarget.value))} data-testid={props.testId}>
      <For each={QOS}>{(q) => <option value={q}>QoS {q}</option>}</For>
    </select>
  );
}

// A whole number from a field, or the fallback when the field holds none.
function whole(text: string, fallback: number, max = Number.MAX_SAFE_INTEGER): number {
  const n = Number(text);
  return Number.isInteger(n) && n >= 0 ? Math.min(n, max) : fallback;
}

export function SessionOptions(props: { tab: RequestTab; disabled: boolean }) {
  const protocol = () => {
    const p = props.tab.draft().protocol;
    return p !== null && typeof p === 'object' && !Array.isArray(p) ? (p as Protocol) : null;
  };
  const kind = () => kindOf(props.tab.draft().protocol);
  const set = (change: Protocol) => props.tab.edit((d) => ({ ...d, protocol: { ...(d.protocol as Protocol), ...change } }));

  return (
    <Show when={protocol()}>
      {(p) => (
        <details class="session-options" data-testid="session-options">
          <summary>Connection options</summary>
          <fieldset disabled={props.disabled}>
            <Show when={kind() === 'web-socket'}>
              <WebSocketOptions protocol={p()} set={set} />
            </Show>
            <Show when={kind() === 'mqtt'}>
              <MqttOptions protocol={p()} set={set} />
            </Show>
            <Show when={kind() === 'udp'}>
              <label class="option">
                Reply window (ms)
                <input
                  type="number"
                  min="1"
                  value={String(p().reply_timeout_ms ?? 2000)}
                  onChange={(e) => set({ reply_timeout_ms: whole(e.currentTarget.value, 2000) })}
                  data-testid="option-reply-window"
                />
                <span class="hint">The session ends once no reply has come for this long after the datagram.</span>
              </label>
            </Show>
            <Show when={kind() === 'sse' || kind() === 'tcp'}>
              <p class="hint">This kind of session takes its address, headers and transport settings from the request; it has no options of its own.</p>
            </Show>
          </fieldset>
        </details>
      )}
    </Show>
  );
}

function WebSocketOptions(props: { protocol: Protocol; set: (c: Protocol) => void }) {
  const subprotocols = () => (Array.isArray(props.protocol.subprotocols) ? (props.protocol.subprotocols as string[]) : []);
  return (
    <>
      <label class="option">
        Subprotocols
        <input
          placeholder="chat.v2, chat.v1"
          value={subprotocols().join(', ')}
          onChange={(e) =>
            props.set({
              subprotocols: e.currentTarget.value
                .split(',')
                .map((s) => s.trim())
                .filter((s) => s !== ''),
            })
          }
          data-testid="option-subprotocols"
        />
        <span class="hint">Offered in order; the server picks one.</span>
      </label>
      <label class="option check">
        <input type="checkbox" checked={props.protocol.deflate === true} onChange={(e) => props.set({ deflate: e.currentTarget.checked })} data-testid="option-deflate" />
        Offer permessage-deflate compression
      </label>
      <label class="option check">
        <input type="checkbox" checked={props.protocol.reconnect === true} onChange={(e) => props.set({ reconnect: e.currentTarget.checked })} data-testid="option-reconnect" />
        Reconnect when the connection drops (after 1, 2, 4, 8 and 16 s)
      </label>
    </>
  );
}

function MqttOptions(props: { protocol: Protocol; set: (c: Protocol) => void }) {
  const p = () => props.protocol;
  const will = () => (p().will ?? null) as Will | null;
  const properties = () => (p().properties ?? {}) as ConnectProperties;
  const userProperties = () => properties().user_properties ?? [];
  const subscriptions = () => (Array.isArray(p().subscriptions) ? (p().subscriptions as Subscription[]) : []);
  const v5 = () => p().version !== '3.1.1';
  const setProperties = (change: ConnectProperties) => {
    const next: ConnectProperties = { ...properties(), ...change };
    if (next.session_expiry === undefined) delete next.session_expiry;
    if (!next.user_properties?.length) delete next.user_properties;
    props.set({ properties: Object.keys(next).length > 0 ? next : undefined });
  };
  const setWill = (change: Partial<Will> | null) => {
    if (change === null) return props.set({ will: undefined });
    props.set({ will: { topic: '', payload: '', qos: 0, retain: false, ...(will() ?? {}), ...change } });
  };

  return (
    <>
      <div class="option-row">
        <label class="option">
          Version
          <select value={String(p().version ?? '5.0')} onChange={(e) => props.set({ version: e.currentTarget.value })} data-testid="option-mqtt-version">
            <option value="5.0">5.0</option>
            <option value="3.1.1">3.1.1</option>
          </select>
        </label>
        <label class="option">
          Client id
          <input placeholder="chosen by the broker" value={String(p().client_id ?? '')} onInput={(e) => props.set({ client_id: e.currentTarget.value })} data-testid="option-client-id" />
        </label>
        <label class="option">
          Keep-alive (s)
          <input type="number" min="0" max="65535" value={String(p().keep_alive ?? 60)} onChange={(e) => props.set({ keep_alive: whole(e.currentTarget.value, 60, 65535) })} data-testid="option-keep-alive" />
        </label>
        <label class="option check">
          <input type="checkbox" checked={p().clean_start === true} onChange={(e) => props.set({ clean_start: e.currentTarget.checked })} data-testid="option-clean-start" />
          {v5() ? 'Clean start' : 'Clean session'}
        </label>
      </div>

      <Show when={v5()}>
        <label class="option">
          Session expiry (s)
          <input
            type="number"
            min="0"
            placeholder="ends with the connection"
            value={properties().session_expiry === undefined ? '' : String(properties().session_expiry)}
            onChange={(e) => {
              const text = e.currentTarget.value.trim();
              setProperties({ session_expiry: text === '' ? undefined : whole(text, 0, 0xffffffff) });
            }}
            data-testid="option-session-expiry"
          />
        </label>
        <div class="option">
          User properties
          <table class="rows" data-testid="option-user-properties">
            <tbody>
              <Index each={userProperties()}>
                {(pair, i) => (
                  <tr>
                    <td>
                      <input aria-label="Property name" value={pair()[0]} onInput={(e) => setProperties({ user_properties: userProperties().map((q, j) => (j === i ? [e.currentTarget.value, q[1]] : q)) })} data-testid="user-property-name" />
                    </td>
                    <td>
                      <input aria-label="Property value" value={pair()[1]} onInput={(e) => setProperties({ user_properties: userProperties().map((q, j) => (j === i ? [q[0], e.currentTarget.value] : q)) })} data-testid="user-property-value" />
                    </td>
                    <td>
                      <Button variant="quiet" size="sm" onClick={() => setProperties({ user_properties: userProperties().filter((_, j) => j !== i) })}>Remove</Button>
                    </td>
                  </tr>
                )}
              </Index>
            </tbody>
          </table>
          <Button onClick={() => setProperties({ user_properties: [...userProperties(), ['', '']] })} testId="user-property-add">Add property</Button>
        </div>
      </Show>

      <div class="option">
        <label class="check">
          <input type="checkbox" checked={will() !== null} onChange={(e) => setWill(e.currentTarget.checked ? {} : null)} data-testid="option-will" />
          Last will: a message the broker publishes if this client goes away without disconnecting
        </label>
        <Show when={will()}>
          {(w) => (
            <div class="option-row">
              <input aria-label="Will topic" placeholder="topic" value={w().topic} onInput={(e) => setWill({ topic: e.currentTarget.value })} data-testid="will-topic" />
              <input aria-label="Will payload" placeholder="payload" value={w().payload} onInput={(e) => setWill({ payload: e.currentTarget.value })} data-testid="will-payload" />
              <QosSelect label="Will QoS" value={w().qos} onChange={(qos) => setWill({ qos })} testId="will-qos" />
              <label class="check">
                <input type="checkbox" checked={w().retain} onChange={(e) => setWill({ retain: e.currentTarget.checked })} data-testid="will-retain" /> Retain
              </label>
            </div>
          )}
        </Show>
      </div>

      <div class="option">
        Subscribe when connected
        <table class="rows" data-testid="option-subscriptions">
          <tbody>
            <Index each={subscriptions()}>
              {(sub, i) => (
                <tr>
                  <td>
                    <input aria-label="Topic filter" placeholder="sensors/#" value={sub().filter} onInput={(e) => props.set({ subscriptions: subscriptions().map((q, j) => (j === i ? { ...q, filter: e.currentTarget.value } : q)) })} data-testid="subscription-filter" />
                  </td>
                  <td>
                    <QosSelect label="Subscription QoS" value={sub().qos} onChange={(qos) => props.set({ subscriptions: subscriptions().map((q, j) => (j === i ? { ...q, qos } : q)) })} testId="subscription-qos" />
                  </td>
                  <td>
                    <Button variant="quiet" size="sm" onClick={() => props.set({ subscriptions: subscriptions().filter((_, j) => j !== i) })}>Remove</Button>
                  </td>
                </tr>
              )}
            </Index>
          </tbody>
        </table>
        <Button onClick={() => props.set({ subscriptions: [...subscriptions(), { filter: '', qos: 0 }] })} testId="subscription-add">Add subscription</Button>
      </div>
    </>
  );
}
