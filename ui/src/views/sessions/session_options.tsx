// The connection options of a live-session request, by kind: what the engine takes when the
// session opens. They are part of the request and saved with it; a change applies to the next
// Connect.

import { Index, Show } from 'solid-js';
import { Button, Checkbox, NumberField, Select, TextField, type Option } from '../../kit';
import { kindOf } from '../../model/session';
import type { RequestTab } from '../../state';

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

const QOS_OPTIONS: Option[] = ['0', '1', '2'].map((q) => ({ value: q, label: `QoS ${q}` }));
const VERSIONS: Option[] = [
  { value: '5.0', label: '5.0' },
  { value: '3.1.1', label: '3.1.1' },
];

function QosSelect(props: { value: number; onChange: (q: number) => void; testId: string; label: string }) {
  return <Select size="sm" label={props.label} labelHidden options={QOS_OPTIONS} value={String(props.value)} onChange={(q) => props.onChange(Number(q))} testId={props.testId} />;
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
              <NumberField
                label="Reply window"
                unit="ms"
                min={1}
                integer
                required
                description="The session ends once no reply has come for this long after the datagram."
                value={typeof p().reply_timeout_ms === 'number' ? (p().reply_timeout_ms as number) : 2000}
                onChange={(v) => v !== null && set({ reply_timeout_ms: v })}
                testId="option-reply-window"
              />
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
      <TextField
        label="Subprotocols"
        description="Offered in order; the server picks one."
        placeholder="chat.v2, chat.v1"
        value={subprotocols().join(', ')}
        onChange={(text) =>
          props.set({
            subprotocols: text
              .split(',')
              .map((s) => s.trim())
              .filter((s) => s !== ''),
          })
        }
        testId="option-subprotocols"
      />
      <Checkbox label="Offer permessage-deflate compression" checked={props.protocol.deflate === true} onChange={(deflate) => props.set({ deflate })} testId="option-deflate" />
      <Checkbox
        label="Reconnect when the connection drops (after 1, 2, 4, 8 and 16 s)"
        checked={props.protocol.reconnect === true}
        onChange={(reconnect) => props.set({ reconnect })}
        testId="option-reconnect"
      />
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
  const setUser = (i: number, pair: [string, string]) => setProperties({ user_properties: userProperties().map((q, j) => (j === i ? pair : q)) });
  const setSubscription = (i: number, change: Partial<Subscription>) =>
    props.set({ subscriptions: subscriptions().map((q, j) => (j === i ? { ...q, ...change } : q)) });

  return (
    <>
      <div class="option-row">
        <Select label="Version" options={VERSIONS} value={String(p().version ?? '5.0')} onChange={(version) => props.set({ version })} testId="option-mqtt-version" />
        <TextField label="Client id" placeholder="chosen by the broker" value={String(p().client_id ?? '')} onInput={(client_id) => props.set({ client_id })} testId="option-client-id" />
        <NumberField
          label="Keep-alive"
          unit="s"
          min={0}
          max={65535}
          integer
          required
          value={typeof p().keep_alive === 'number' ? (p().keep_alive as number) : 60}
          onChange={(v) => v !== null && props.set({ keep_alive: v })}
          testId="option-keep-alive"
        />
        <Checkbox label={v5() ? 'Clean start' : 'Clean session'} checked={p().clean_start === true} onChange={(clean_start) => props.set({ clean_start })} testId="option-clean-start" />
      </div>

      <Show when={v5()}>
        <NumberField
          label="Session expiry"
          unit="s"
          min={0}
          max={0xffffffff}
          integer
          placeholder="ends with the connection"
          value={properties().session_expiry ?? null}
          onChange={(v) => setProperties({ session_expiry: v ?? undefined })}
          testId="option-session-expiry"
        />
        <div class="option">
          <span class="option-title">User properties</span>
          <div class="option-pairs" data-testid="option-user-properties">
            <Index each={userProperties()}>
              {(pair, i) => (
                <div class="option-row">
                  <TextField size="sm" label="Property name" labelHidden placeholder="name" value={pair()[0]} onInput={(name) => setUser(i, [name, pair()[1]])} testId="user-property-name" />
                  <TextField size="sm" label="Property value" labelHidden placeholder="value" value={pair()[1]} onInput={(value) => setUser(i, [pair()[0], value])} testId="user-property-value" />
                  <Button variant="quiet" size="sm" onClick={() => setProperties({ user_properties: userProperties().filter((_, j) => j !== i) })}>
                    Remove
                  </Button>
                </div>
              )}
            </Index>
          </div>
          <Button size="sm" onClick={() => setProperties({ user_properties: [...userProperties(), ['', '']] })} testId="user-property-add">
            Add property
          </Button>
        </div>
      </Show>

      <div class="option">
        <Checkbox
          label="Last will: a message the broker publishes if this client goes away without disconnecting"
          checked={will() !== null}
          onChange={(on) => setWill(on ? {} : null)}
          testId="option-will"
        />
        <Show when={will()}>
          {(w) => (
            <div class="option-row">
              <TextField size="sm" label="Will topic" labelHidden placeholder="topic" value={w().topic} onInput={(topic) => setWill({ topic })} testId="will-topic" />
              <TextField size="sm" label="Will payload" labelHidden placeholder="payload" value={w().payload} onInput={(payload) => setWill({ payload })} testId="will-payload" />
              <QosSelect label="Will QoS" value={w().qos} onChange={(qos) => setWill({ qos })} testId="will-qos" />
              <Checkbox label="Retain" checked={w().retain} onChange={(retain) => setWill({ retain })} testId="will-retain" />
            </div>
          )}
        </Show>
      </div>

      <div class="option">
        <span class="option-title">Subscribe when connected</span>
        <div class="option-pairs" data-testid="option-subscriptions">
          <Index each={subscriptions()}>
            {(sub, i) => (
              <div class="option-row">
                <TextField size="sm" label="Topic filter" labelHidden placeholder="sensors/#" value={sub().filter} onInput={(filter) => setSubscription(i, { filter })} testId="subscription-filter" />
                <QosSelect label="Subscription QoS" value={sub().qos} onChange={(qos) => setSubscription(i, { qos })} testId="subscription-qos" />
                <Button variant="quiet" size="sm" onClick={() => props.set({ subscriptions: subscriptions().filter((_, j) => j !== i) })}>
                  Remove
                </Button>
              </div>
            )}
          </Index>
        </div>
        <Button size="sm" onClick={() => props.set({ subscriptions: [...subscriptions(), { filter: '', qos: 0 }] })} testId="subscription-add">
          Add subscription
        </Button>
      </div>
    </>
  );
}
