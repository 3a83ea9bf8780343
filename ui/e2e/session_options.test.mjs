// Each session option set on its screen reaching a real peer on loopback, and the peer checking
// it: WebSocket subprotocols, permessage-deflate and reconnect against python3-websockets; MQTT
// version, client id, clean start, keep-alive, will, session expiry, user properties and the
// subscriptions made at connect against a broker written here that decodes CONNECT; the UDP
// reply window; a raw TCP echo; an SSE server that stays silent (the screen shows it connecting,
// and has no message box) and one that sends events with ids.

import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { once } from 'node:events';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, freePort, startPython, startStage, tick, until } from './harness.mjs';

// The request-kind select's labels, by the protocol's name.
const KIND_LABELS = { 'web-socket': 'WebSocket', mqtt: 'MQTT', udp: 'UDP', tcp: 'TCP', sse: 'Server-Sent Events' };

const host = findDevHost();
const websockets = existsSync('/usr/lib/python3/dist-packages/websockets');
const skip = !host ? 'no development host binary in build/san or build/gcc (build it first)' : !websockets ? 'python3-websockets is not installed' : false;
const TIMEOUT = 30_000;

// Writes one JSON line per connection: its path, offered subprotocols and extensions, and the
// subprotocol chosen. The first connection to /drop is closed by the server with 4001.
const WS_PEER = `
import asyncio, json, sys
import websockets
log = open(sys.argv[2], "a", buffering=1)
dropped = {"done": False}
async def handler(ws, path):
    log.write(json.dumps({
        "path": path,
        "protocols": ws.request_headers.get("Sec-WebSocket-Protocol"),
        "extensions": ws.request_headers.get("Sec-WebSocket-Extensions"),
        "chosen": ws.subprotocol,
    }) + "\\n")
    if path == "/drop" and not dropped["done"]:
        dropped["done"] = True
        await ws.close(4001, "try again")
        return
    await ws.send("chosen " + str(ws.subprotocol))
    async for m in ws:
        await ws.send(m)
async def main():
    async with websockets.serve(handler, "127.0.0.1", int(sys.argv[1]), subprotocols=["chat.v1"], ping_interval=None):
        await asyncio.Future()
asyncio.run(main())
`;

async function startWs(dir) {
  const port = await freePort();
  const log = path.join(dir, 'ws.log');
  const peer = await startPython(dir, 'ws_peer.py', WS_PEER, [port, log], [port]);
  const connections = () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
  return { port, connections, stop: peer.stop };
}

// --- a broker that reads CONNECT and SUBSCRIBE and answers as a broker would ----------------------

function varint(buf, at) {
  let value = 0;
  let shift = 0;
  for (;;) {
    const b = buf[at++];
    value += (b & 0x7f) * 2 ** shift;
    shift += 7;
    if ((b & 0x80) === 0) return [value, at];
  }
}

function encodeVarint(n) {
  const out = [];
  do {
    let b = n % 128;
    n = Math.floor(n / 128);
    if (n > 0) b |= 0x80;
    out.push(b);
  } while (n > 0);
  return Buffer.from(out);
}

const str = (s) => {
  const b = Buffer.from(s, 'utf8');
  return Buffer.concat([Buffer.from([b.length >> 8, b.length & 0xff]), b]);
};

function readString(buf, at) {
  const len = buf.readUInt16BE(at);
  return [buf.subarray(at + 2, at + 2 + len).toString('utf8'), at + 2 + len];
}

function readProperties(buf, at) {
  const [len, start] = varint(buf, at);
  const end = start + len;
  const props = { user: [] };
  let i = start;
  while (i < end) {
    const id = buf[i++];
    if (id === 0x11) (props.sessionExpiry = buf.readUInt32BE(i)), (i += 4);
    else if (id === 0x26) {
      let k, v;
      [k, i] = readString(buf, i);
      [v, i] = readString(buf, i);
      props.user.push([k, v]);
    } else if (id === 0x21 || id === 0x22) i += 2;
    else if (id === 0x27 || id === 0x18 || id === 0x02) i += 4;
    else if (id === 0x17 || id === 0x19 || id === 0x01) i += 1;
    else if (id === 0x15 || id === 0x16 || id === 0x03 || id === 0x08 || id === 0x09) [, i] = readString(buf, i);
    else throw new Error(`property ${id} is not read here`);
  }
  return [props, end];
}

function parseConnect(body) {
  let at = 0;
  let name;
  [name, at] = readString(body, at);
  const level = body[at++];
  const flags = body[at++];
  const keepAlive = body.readUInt16BE(at);
  at += 2;
  const v5 = level === 5;
  let properties = null;
  if (v5) [properties, at] = readProperties(body, at);
  let clientId;
  [clientId, at] = readString(body, at);
  let will = null;
  if (flags & 0x04) {
    if (v5) [, at] = readProperties(body, at);
    let topic, payload;
    [topic, at] = readString(body, at);
    [payload, at] = readString(body, at);
    will = { topic, payload, qos: (flags >> 3) & 3, retain: (flags & 0x20) !== 0 };
  }
  return { name, level, cleanStart: (flags & 0x02) !== 0, keepAlive, clientId, will, properties };
}

async function startBroker() {
  const seen = { connects: [], subscriptions: [] };
  const server = net.createServer((socket) => {
    let pending = Buffer.alloc(0);
    let v5 = false;
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        if (pending.length < 2) return;
        const [len, start] = varint(pending, 1);
        if (pending.length < start + len) return;
        const type = pending[0] >> 4;
        const body = pending.subarray(start, start + len);
        pending = pending.subarray(start + len);
        if (type === 1) {
          const c = parseConnect(body);
          v5 = c.level === 5;
          seen.connects.push(c);
          socket.write(v5 ? Buffer.from([0x20, 3, 0, 0, 0]) : Buffer.from([0x20, 2, 0, 0]));
        } else if (type === 8) {
          let at = 2;
          const id = body.subarray(0, 2);
          if (v5) [, at] = readProperties(body, at);
          const granted = [];
          while (at < body.length) {
            let filter;
            [filter, at] = readString(body, at);
            const qos = body[at++] & 3;
            seen.subscriptions.push({ filter, qos });
            granted.push(qos);
          }
          const ack = Buffer.concat([id, v5 ? Buffer.from([0]) : Buffer.alloc(0), Buffer.from(granted)]);
          socket.write(Buffer.concat([Buffer.from([0x90]), encodeVarint(ack.length), ack]));
          // A retained message on the first filter, with a content type and a user property.
          const topic = seen.subscriptions[seen.subscriptions.length - granted.length].filter.replace(/[#+].*$/, 'now');
          const props = v5 ? Buffer.concat([Buffer.from([0x03]), str('text/plain'), Buffer.from([0x26]), str('source'), str('broker')]) : null;
          const publish = Buffer.concat([str(topic), props ? Buffer.concat([encodeVarint(props.length), props]) : Buffer.alloc(0), Buffer.from('21.5 C')]);
          socket.write(Buffer.concat([Buffer.from([0x31]), encodeVarint(publish.length), publish]));
        } else if (type === 12) {
          socket.write(Buffer.from([0xd0, 0]));
        } else if (type === 14) {
          socket.end();
        }
      }
    });
    socket.on('error', () => {});
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    port: server.address().port,
    seen,
    async stop() {
      server.close();
    },
  };
}

async function startUdp() {
  const socket = dgram.createSocket('udp4');
  const got = [];
  socket.on('message', (msg, from) => {
    got.push(msg.toString());
    socket.send(`one ${msg}`, from.port, from.address);
    socket.send(`two ${msg}`, from.port, from.address);
  });
  socket.bind(0, '127.0.0.1');
  await once(socket, 'listening');
  return { port: socket.address().port, got, stop: async () => socket.close() };
}

async function startTcp() {
  const server = net.createServer((s) => s.on('data', (d) => s.write(d)).on('error', () => {}));
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { port: server.address().port, stop: async () => (server.closeAllConnections?.(), server.close()) };
}

// "/silent" takes the request and never answers; "/events" sends two events with ids.
async function startSse() {
  const held = [];
  const server = http.createServer((req, res) => {
    if (req.url === '/silent') {
      held.push(res);
      return;
    }
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    res.write('id: e-1\nevent: tick\ndata: first\n\n');
    res.write('id: e-2\ndata: second\n\n');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    port: server.address().port,
    held,
    async stop() {
      for (const r of held) r.destroy();
      server.closeAllConnections();
      server.close();
    },
  };
}

describe('session options on their screens', { skip }, () => {
  let stage, devhost, browser, peers;

  before(async () => {
    stage = await startStage('session-options', { ws: startWs, broker: startBroker, udp: startUdp, tcp: startTcp, sse: startSse });
    ({ devhost, browser, peers } = stage);
  });

  after(() => stage?.stop());

  // A new request of `kind` at `url`, its options opened; what it returns is the whole tab, its
  // editor and, on the response's side, the session's log.
  const newSession = async (page, kind, url) => {
    await page.getByTestId('new-request').click();
    const editor = page.locator('.tab-body:not([hidden])');
    await editor.getByTestId('url').fill(url);
    await choose(page, editor.getByTestId('kind'), KIND_LABELS[kind]);
    await editor.locator('[data-testid=session-options] summary').click();
    return editor;
  };
  const phase = (editor, p) => editor.locator(`[data-testid=session-state][data-phase=${p}]`).waitFor({ timeout: TIMEOUT });

  it('offers the subprotocols and compression it is set to, and reconnects when the server closes', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const editor = await newSession(page, 'web-socket', `ws://127.0.0.1:${peers.ws.port}/drop`);
    await editor.getByTestId('option-subprotocols').fill('chat.v2, chat.v1');
    await editor.getByTestId('option-subprotocols').blur();
    await tick(editor.getByTestId('option-deflate'), true);
    await tick(editor.getByTestId('option-reconnect'), true);
    await editor.getByTestId('session-connect').click();

    const conns = await until('the peer connections', peers.ws.connections, (c) => c.length >= 2);
    for (const c of conns) {
      assert.equal(c.protocols, 'chat.v2, chat.v1');
      assert.match(c.extensions ?? '', /permessage-deflate/);
      assert.equal(c.chosen, 'chat.v1');
    }
    // The second connection is the reconnect; its greeting says what the server chose.
    await editor.getByTestId('session-payload').filter({ hasText: 'chosen chat.v1' }).waitFor({ timeout: TIMEOUT });
    await editor.getByTestId('session-note').filter({ hasText: 'Reconnected.' }).waitFor({ timeout: TIMEOUT });

    // Ctrl+Enter in the message box sends the message, and no one-shot send of the request.
    await editor.getByTestId('session-body').fill('typed then Ctrl+Enter');
    await editor.getByTestId('session-body').press('Control+Enter');
    await until('the echo', () => editor.getByTestId('session-payload').filter({ hasText: 'typed then Ctrl+Enter' }).count(), (n) => n === 2);
    const sent = await devhost.must('history_list', {});
    assert.deepEqual(sent.filter((h) => !h.session), []);

    // A message opens with its details; the search finds it, the direction filter keeps it apart.
    await editor.getByTestId('session-message').filter({ hasText: 'typed then' }).first().click();
    await editor.getByTestId('session-detail-payload').filter({ hasText: 'typed then Ctrl+Enter' }).waitFor();
    await editor.getByTestId('session-search').fill('Ctrl+Enter');
    await until('the search', () => editor.getByTestId('session-message').count(), (n) => n === 2);
    await choose(page, editor.getByTestId('session-direction'), 'Sent');
    await until('the filter', () => editor.getByTestId('session-message').count(), (n) => n === 1);
    assert.equal(await editor.getByTestId('session-message').getAttribute('data-direction'), 'sent');
    await editor.getByTestId('session-disconnect').click();
    await phase(editor, 'ended');
    await page.close();
  });

  it('connects MQTT with every connect option, and the broker reads each of them', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const editor = await newSession(page, 'mqtt', `mqtt://127.0.0.1:${peers.broker.port}`);
    await editor.getByTestId('option-client-id').fill('page-client-7');
    await editor.getByTestId('option-keep-alive').fill('45');
    await editor.getByTestId('option-keep-alive').blur();
    await tick(editor.getByTestId('option-clean-start'), false);
    await editor.getByTestId('option-session-expiry').fill('300');
    await editor.getByTestId('option-session-expiry').blur();
    await editor.getByTestId('user-property-add').click();
    await editor.getByTestId('user-property-name').fill('team');
    await editor.getByTestId('user-property-value').fill('blue');
    await tick(editor.getByTestId('option-will'), true);
    await editor.getByTestId('will-topic').fill('clients/page-client-7/gone');
    await editor.getByTestId('will-payload').fill('bye');
    await choose(page, editor.getByTestId('will-qos'), 'QoS 1');
    await tick(editor.getByTestId('will-retain'), true);
    await editor.getByTestId('subscription-add').click();
    await editor.getByTestId('subscription-filter').fill('sensors/#');
    await choose(page, editor.getByTestId('subscription-qos'), 'QoS 1');
    await editor.getByTestId('session-connect').click();

    const [c] = await until('the CONNECT', () => peers.broker.seen.connects, (l) => l.length === 1);
    assert.equal(c.level, 5);
    assert.equal(c.clientId, 'page-client-7');
    assert.equal(c.keepAlive, 45);
    assert.equal(c.cleanStart, false);
    assert.deepEqual(c.will, { topic: 'clients/page-client-7/gone', payload: 'bye', qos: 1, retain: true });
    assert.equal(c.properties.sessionExpiry, 300);
    assert.deepEqual(c.properties.user, [['team', 'blue']]);
    await until('the subscription at connect', () => peers.broker.seen.subscriptions, (l) => l.length === 1);
    assert.deepEqual(peers.broker.seen.subscriptions[0], { filter: 'sensors/#', qos: 1 });

    // The broker's retained message shows its topic, QoS, retain flag and properties.
    const row = editor.getByTestId('session-message').filter({ hasText: '21.5 C' });
    await row.waitFor({ timeout: TIMEOUT });
    const facts = await row.getByTestId('session-fact').allInnerTexts();
    assert.deepEqual(facts.slice(0, 3), ['sensors/now', 'qos 0', 'retain true']);
    await row.click();
    const detail = await editor.getByTestId('session-detail').innerText();
    assert.match(detail, /content type\s+text\/plain/);
    assert.match(detail, /source\s+broker/);
    await editor.getByTestId('session-disconnect').click();
    await phase(editor, 'ended');

    // Version 3.1.1 on the next connect.
    await choose(page, editor.getByTestId('option-mqtt-version'), '3.1.1');
    await editor.getByTestId('session-connect').click();
    await until('the second CONNECT', () => peers.broker.seen.connects, (l) => l.length === 2);
    assert.equal(peers.broker.seen.connects[1].level, 4);
    assert.equal(peers.broker.seen.connects[1].properties, null);
    await editor.getByTestId('session-disconnect').click();
    await phase(editor, 'ended');
    await page.close();
  });

  it('listens for UDP replies for the window it is set to, and echoes over TCP', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const udp = await newSession(page, 'udp', `udp://127.0.0.1:${peers.udp.port}`);
    await udp.getByTestId('option-reply-window').fill('700');
    await udp.getByTestId('option-reply-window').blur();
    await udp.getByTestId('session-connect').click();
    await phase(udp, 'open');
    await udp.getByTestId('session-body').fill('ping');
    await udp.getByTestId('session-send').click();
    await udp.getByTestId('session-closed').filter({ hasText: '2 replies. Stopped listening after 700 ms.' }).waitFor({ timeout: TIMEOUT });
    assert.deepEqual(peers.udp.got, ['ping']);

    const tcp = await newSession(page, 'tcp', `tcp://127.0.0.1:${peers.tcp.port}`);
    await tcp.getByTestId('session-connect').click();
    await phase(tcp, 'open');
    await tcp.getByTestId('session-body').fill('raw bytes');
    await tcp.getByTestId('session-send').click();
    const echoed = tcp.locator('[data-testid=session-message][data-direction=received]').filter({ hasText: 'raw bytes' });
    await echoed.waitFor({ timeout: TIMEOUT });
    assert.match(await echoed.innerText(), /9 B/);
    await tcp.getByTestId('session-disconnect').click();
    await phase(tcp, 'ended');
    await page.close();
  });

  it('shows an event stream connecting while the server is silent, with no message box, then its events with their ids', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const silent = await newSession(page, 'sse', `http://127.0.0.1:${peers.sse.port}/silent`);
    await silent.getByTestId('session-connect').click();
    await phase(silent, 'connecting');
    await until('the held request', () => peers.sse.held.length, (n) => n === 1);
    assert.match(await silent.getByTestId('session-state').innerText(), /Connecting/);
    assert.equal(await silent.getByTestId('session-connect').isDisabled(), true);

    const events = await newSession(page, 'sse', `http://127.0.0.1:${peers.sse.port}/events`);
    await events.getByTestId('session-connect').click();
    await phase(events, 'open');
    const second = events.getByTestId('session-message').filter({ hasText: 'second' });
    await second.waitFor({ timeout: TIMEOUT });
    assert.deepEqual(await events.getByTestId('session-message').filter({ hasText: 'first' }).getByTestId('session-fact').allInnerTexts(), ['event tick', 'id e-1']);
    assert.equal(await events.getByTestId('composer').count(), 0);
    await events.getByTestId('session-disconnect').click();
    await phase(events, 'ended');
    await page.close();
  });
});
