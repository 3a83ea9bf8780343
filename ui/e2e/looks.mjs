// Every screen as a person meets it, in both themes and at two window sizes: axe finds no serious
// or critical fault, no element's content spills out of its box, every control has a name, and a
// screenshot of each state is kept for someone to look at (in build/e2e-looks, or
// QUENLADE_LOOKS_OUT).
//
// The states fall in two sets, each looked at by a test file of its own (looks.test.mjs and
// looks_screens.test.mjs): together they were one file the length of the rest of the suite, which
// left the run waiting on it alone at the end.

import AxeBuilder from '@axe-core/playwright';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { once } from 'node:events';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, describe, it } from 'node:test';
import { existsSync } from 'node:fs';
import { choose, findDevHost, REPO, rowAction, startEcho, startStage, startWsEcho } from './harness.mjs';

const host = findDevHost();
const skip = !host ? 'no development host binary in build/san or build/gcc (build it first)' : false;
const TIMEOUT = 30_000;
const OUT = process.env.QUENLADE_LOOKS_OUT ?? path.join(REPO, 'build', 'e2e-looks');
const SIZES = [
  { width: 1440, height: 900 },
  { width: 1024, height: 700 },
];
const THEMES = ['light', 'dark'];
const websockets = existsSync('/usr/lib/python3/dist-packages/websockets');

const XML = '<?xml version="1.0"?><catalog><book id="1"><title>Dune</title><price>9.99</price></book><book id="2"><title>Emma</title></book></catalog>';
const HTML = '<!doctype html><html><body><h1>Orders</h1><p>Two orders are waiting.</p></body></html>';
// A 48×48 picture: a square of one colour inside another, written as a PNG of its own.
function png(size) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = [0];
    for (let x = 0; x < size; x++) row.push(...(Math.abs(x - size / 2) < size / 4 && Math.abs(y - size / 2) < size / 4 ? [232, 120, 40] : [40, 90, 200]));
    rows.push(Buffer.from(row));
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}
const PNG = png(48);
// A WSDL of which the reader leaves two definitions out (each names a prefix nobody declared).
const LEFT_OUT_WSDL = `<definitions xmlns="http://schemas.xmlsoap.org/wsdl/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
  xmlns:tns="urn:numbers" xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:numbers">
  <types><xs:schema targetNamespace="urn:numbers" elementFormDefault="qualified">
    <xs:element name="NumberToWords"><xs:complexType><xs:sequence><xs:element name="number" type="xs:unsignedLong"/></xs:sequence></xs:complexType></xs:element>
    <xs:element name="NumberToDollars" type="money:Amount"/>
  </xs:schema></types>
  <message name="WordsIn"><part name="body" element="tns:NumberToWords"/></message>
  <message name="DollarsIn"><part name="body" element="m:NumberToDollars"/></message>
  <portType name="Conversion"><operation name="NumberToWords"><documentation>Spells a whole number out in English words.</documentation><input message="tns:WordsIn"/></operation></portType>
  <binding name="ConversionSoap" type="tns:Conversion"><soap:binding style="document"/>
    <operation name="NumberToWords"><soap:operation soapAction="urn:numbers#NumberToWords"/></operation></binding>
  <service name="NumberConversion"><port name="ConversionSoap" binding="tns:ConversionSoap"><soap:address location="http://127.0.0.1:9/convert"/></port></service>
</definitions>`;
const JSON_BODY = JSON.stringify({ orders: [{ id: 1, total: 12.5, items: ['tea', 'cake'] }, { id: 2, total: 3, items: [] }], next: null });

// The requests of the workspace the screens are looked at in: one of each kind a tab shows.
function requests(echo, tcp, files, ws) {
  return [
    { name: 'List orders', method: 'POST', url: `${echo}/orders?type=application/json`, body: JSON_BODY },
    { name: 'Book catalog', method: 'POST', url: `${echo}/catalog?type=application/xml`, body: XML },
    { name: 'Order page', method: 'POST', url: `${echo}/page?type=text/html`, body: HTML },
    { name: 'Shop logo', url: `${files}/logo.png` },
    { name: 'Order archive', url: `${files}/archive.bin` },
    { name: 'Product query', url: `${echo}/graphql`, protocol: { protocol: 'graphql', query: 'query Products {\n  products { id name }\n}', variables: null, operation_name: null, persisted: false, batch: false, uploads: [] } },
    {
      name: 'Say hello',
      url: 'http://127.0.0.1:50051',
      protocol: { protocol: 'grpc', service: 'helloworld.Greeter', method: 'SayHello', proto_files: [], include_paths: [], descriptor_set: null, message: '{\n  "name": "Ada"\n}', web: false, deadline_ms: null, metadata: [], compression: 'identity' },
    },
    { name: 'Convert number', url: `${echo}/soap`, protocol: { protocol: 'soap', wsdl: '', operation: '', version: '1.1', envelope: '', security: { enabled: false, digest: false, timestamp: false } } },
    { name: 'Price ticker', url: 'ws://127.0.0.1:9/ticker', protocol: { protocol: 'web-socket', subprotocols: [], deflate: false, messages: [], reconnect: false } },
    { name: 'Order events', url: `${echo}/events`, protocol: { protocol: 'sse' } },
    {
      name: 'Sensor feed',
      url: 'mqtt://127.0.0.1:1883',
      protocol: { protocol: 'mqtt', version: '5.0', subscriptions: [], topic: null, qos: 0, retain: false, messages: [], clean_start: true, keep_alive: 60 },
    },
    { name: 'Raw socket', url: 'tcp://127.0.0.1:7', protocol: { protocol: 'tcp', messages: [] } },
    {
      name: 'Order feed',
      url: `ws://127.0.0.1:${ws}/`,
      protocol: {
        protocol: 'web-socket',
        subprotocols: [],
        deflate: false,
        messages: [
          { name: 'subscribe', encoding: 'json', body: '{"op":"subscribe","channel":"orders","filter":{"status":"open"}}' },
          { name: 'ping', encoding: 'text', body: 'ping' },
        ],
        reconnect: false,
      },
    },
    { name: 'Echo socket', url: `tcp://127.0.0.1:${tcp}`, protocol: { protocol: 'tcp', messages: [] } },
  ];
}

async function seed(devhost, echo, tcp, files, ws) {
  let view = await devhost.must('collection_create', { name: 'Shop API' });
  const id = view.collection.id;
  view = await devhost.must('node_create', { collection_id: id, revision: view.revision, parent_id: null, kind: 'folder', name: 'Orders', protocol: null });
  const folder = view.node_id;
  for (const r of requests(echo, tcp, files, ws)) {
    view = await devhost.must('node_create', { collection_id: id, revision: view.revision, parent_id: folder, kind: 'request', name: r.name, protocol: null });
    const node = view.collection.folders.find((f) => f.id === folder).requests.find((n) => n.id === view.node_id);
    const request = { ...node.request, url: r.url, method: r.method ?? node.request.method };
    if (r.body) request.body = { bytes: [...Buffer.from(r.body)] };
    view = await devhost.must('node_update', {
      collection_id: id,
      revision: view.revision,
      node_id: view.node_id,
      patch: { kind: 'request', name: r.name, request, protocol: r.protocol ?? null, auth: { type: 'inherit' }, pre_request_script: null, post_response_script: null, assertions: [] },
    });
  }
  const staging = await devhost.must('environment_create', { name: 'Staging' });
  await devhost.must('environment_update', {
    id: staging.id,
    name: staging.name,
    colour: staging.colour,
    protected: false,
    shared: false,
    revision: staging.revision,
    variables: [
      { name: 'base_url', enabled: true, secret: false, value: echo },
      { name: 'api_token', enabled: true, secret: true, value: 'sk-test-1234' },
      { name: 'old_host', enabled: false, secret: false, value: 'http://old.example.test' },
    ],
  });
  // The one a person works in: the status bar, the header and the fields read it.
  await devhost.must('environment_set_active', { id: staging.id });
  return id;
}

// Opens a screen of the frame by its control, whichever way the frame draws it.
async function openScreen(page, name) {
  for (const id of [`open-${name}`, `section-${name}`, `rail-${name}`]) {
    const control = page.getByTestId(id);
    if ((await control.count()) > 0) {
      await control.first().click();
      return;
    }
  }
  throw new Error(`no control opens the ${name} screen`);
}

async function openRequest(page, name) {
  const tree = page.getByTestId('sidebar');
  const row = tree.getByText(name, { exact: true });
  // The folder may be closed: open it first.
  if ((await row.count()) === 0) await tree.getByText('Orders', { exact: true }).first().click();
  await row.first().click();
  await page.getByTestId('editor').last().waitFor({ timeout: TIMEOUT });
}

async function sendOpen(page) {
  await page.getByTestId('editor').last().getByTestId('send').click();
  await page.getByTestId('status').last().waitFor({ timeout: TIMEOUT });
  // The body arrives after the status line: the first screenshot waits for its text.
  await page.getByTestId('response').last().locator('.cm-content').filter({ hasText: /\S/ }).first().waitFor({ timeout: TIMEOUT });
}

// The states looked at: each starts from a freshly loaded page, and is given the stage's peers.
// First the requests, their answers and the sessions.
export const REQUEST_STATES = [
  { name: 'request-json', open: async (page) => (await openRequest(page, 'List orders'), await sendOpen(page)) },
  { name: 'request-xml', open: async (page) => (await openRequest(page, 'Book catalog'), await sendOpen(page)) },
  { name: 'request-html', open: async (page) => (await openRequest(page, 'Order page'), await sendOpen(page)) },
  // A picture, bytes that are not text, and a search stepped to its second hit.
  {
    name: 'response-image',
    open: async (page) => {
      await openRequest(page, 'Shop logo');
      await page.getByTestId('editor').last().getByTestId('send').click();
      await page.getByTestId('response').last().getByTestId('body-image').waitFor({ timeout: TIMEOUT });
    },
  },
  {
    name: 'response-binary',
    open: async (page) => {
      await openRequest(page, 'Order archive');
      await page.getByTestId('editor').last().getByTestId('send').click();
      await page.getByTestId('response').last().getByTestId('body-hex').locator('.cm-line').first().waitFor({ timeout: TIMEOUT });
    },
  },
  {
    name: 'response-search',
    open: async (page) => {
      await openRequest(page, 'List orders');
      await sendOpen(page);
      const response = page.getByTestId('response').last();
      await response.getByTestId('body-search').fill('total');
      await response.getByTestId('body-search').press('Enter');
      await response.getByTestId('match-next').click();
      await response.getByTestId('match-count').filter({ hasText: '2 of 2' }).waitFor({ timeout: TIMEOUT });
    },
  },
  { name: 'request-graphql', open: (page) => openRequest(page, 'Product query') },
  { name: 'request-grpc', open: (page) => openRequest(page, 'Say hello') },
  { name: 'request-soap', open: (page) => openRequest(page, 'Convert number') },
  // A WSDL read with definitions left out: what is missing is said beside the operation picker.
  {
    name: 'request-soap-left-out',
    open: async (page, peers) => {
      await openRequest(page, 'Convert number');
      const soap = page.getByTestId('editor').last().getByTestId('soap');
      await soap.getByTestId('soap-wsdl').fill(`${peers.files.base}/numbers.wsdl`);
      await soap.getByTestId('soap-load').click();
      await soap.getByTestId('soap-warnings').waitFor({ timeout: TIMEOUT });
      await soap.getByTestId('soap-facts').waitFor({ timeout: TIMEOUT });
    },
  },
  { name: 'session-websocket', open: (page) => openRequest(page, 'Price ticker') },
  { name: 'session-sse', open: (page) => openRequest(page, 'Order events') },
  { name: 'session-mqtt', open: (page) => openRequest(page, 'Sensor feed') },
  { name: 'session-tcp', open: (page) => openRequest(page, 'Raw socket') },
  // A session that is open, has passed a few messages, and shows one of them.
  {
    name: 'session-connected',
    open: async (page) => {
      await openRequest(page, 'Echo socket');
      const tab = page.locator('.tab-body:not([hidden])');
      await tab.getByTestId('session-connect').click();
      await tab.locator('[data-testid=session-state][data-phase=open]').waitFor({ timeout: TIMEOUT });
      const received = tab.locator('[data-testid=session-message][data-direction=received]');
      // One at a time: the stream would join two echoes sent together into one message.
      for (const [i, text] of ['{"op":"subscribe","channel":"orders"}', 'ping'].entries()) {
        await tab.getByTestId('session-body').fill(text);
        await tab.getByTestId('session-send').click();
        await received.nth(i).waitFor({ timeout: TIMEOUT });
      }
      await received.first().click();
      await tab.getByTestId('session-detail').waitFor({ timeout: TIMEOUT });
    },
  },
  // The request's single exchange beside its session: the pane offers the log or the answer.
  {
    name: 'session-exchange',
    open: async (page) => {
      await openRequest(page, 'Echo socket');
      const tab = page.locator('.tab-body:not([hidden])');
      await tab.getByTestId('send').click();
      await tab.getByTestId('response-view').waitFor({ timeout: TIMEOUT });
    },
  },
  // A WebSocket request's single exchange as the messages it passed.
  ...(websockets
    ? [
        {
          name: 'session-exchange-messages',
          open: async (page) => {
            await openRequest(page, 'Order feed');
            const tab = page.locator('.tab-body:not([hidden])');
            await tab.getByTestId('send').click();
            await tab.getByTestId('exchange-message').nth(3).waitFor({ timeout: TIMEOUT });
          },
        },
      ]
    : []),
];

// Then the environments, the tree's own dialogs, every screen of the frame, and the overlays.
export const SCREEN_STATES = [
  // The active environment's card from the status bar, and a reference's card from the caret.
  {
    name: 'environment-look',
    open: async (page) => {
      await page.getByTestId('status-environment').click();
      await page.getByTestId('environment-look-variable').first().waitFor({ timeout: TIMEOUT });
    },
  },
  {
    name: 'variable-card',
    open: async (page) => {
      await page.getByTestId('new-request').click();
      const url = page.getByTestId('editor').last().getByTestId('url');
      await url.fill('{{base_url}}/orders?token={{api_token}}&since={{last_seen}}');
      const box = await page.locator('.var-field-url mark').nth(1).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.getByTestId('var-card').waitFor({ timeout: TIMEOUT });
    },
    // The card is the pointer's: it stays where the state left it.
    pointer: true,
  },
  { name: 'environments', open: (page) => openScreen(page, 'environments') },
  {
    name: 'environment-editor',
    open: async (page) => {
      await openScreen(page, 'environments');
      await page.getByTestId('environment').filter({ hasText: 'Staging' }).first().click();
      await page.getByTestId('variable-row').first().waitFor({ timeout: TIMEOUT });
    },
  },
  {
    name: 'auth-oauth',
    open: async (page) => {
      await openRequest(page, 'List orders');
      const editor = page.getByTestId('editor').last();
      await editor.getByTestId('pane-auth').click();
      await choose(page, editor.getByTestId('auth-type'), 'OAuth 2.0');
    },
  },
  {
    name: 'container',
    open: async (page) => {
      const row = page.getByTestId('collection-node').filter({ hasText: 'Shop API' }).getByTestId('node-row').first();
      await rowAction(row, 'open-container');
      await page.getByTestId('container-auth').last().click();
    },
  },
  {
    name: 'export',
    open: async (page) => {
      const row = page.getByTestId('collection').filter({ hasText: 'Shop API' }).getByTestId('node-row').first();
      await rowAction(row, 'export-node');
      await page.getByTestId('export-menu').waitFor({ timeout: TIMEOUT });
    },
  },
  { name: 'history', open: (page) => openScreen(page, 'history') },
  // Entries under their day's heading, each with its protocol's tag and its host on a line of its own.
  {
    name: 'history-entries',
    open: async (page) => {
      await openRequest(page, 'List orders');
      await sendOpen(page);
      await openScreen(page, 'history');
      await page.getByTestId('history-day').first().waitFor({ timeout: TIMEOUT });
    },
  },
  ...['runner', 'flows', 'perf', 'mocks', 'api-check', 'git', 'cookies', 'backups', 'settings', 'account'].map((name) => ({
    name,
    open: (page) => openScreen(page, name),
  })),
  // The API documents' other two tabs.
  ...['compare', 'export'].map((mode) => ({
    name: `api-check-${mode}`,
    open: async (page) => {
      await openScreen(page, 'api-check');
      await page.getByTestId(`api-mode-${mode}`).click({ timeout: TIMEOUT });
    },
  })),
  // Certificates are a tab of the cookies screen.
  {
    name: 'certificates',
    open: async (page) => {
      await openScreen(page, 'cookies');
      await page.getByTestId('open-certificates').click({ timeout: TIMEOUT });
    },
  },
  { name: 'import', open: (page) => openScreen(page, 'import') },
  // A document read and previewed: its counts, its warnings by severity, and where it goes.
  {
    name: 'import-preview',
    open: async (page) => {
      await openScreen(page, 'import');
      const dialog = page.getByTestId('import-dialog');
      await choose(page, dialog.getByTestId('import-kind'), 'Postman collection');
      await dialog.getByTestId('import-text').fill(readFileSync(path.join(REPO, 'libs/api-app/tests/data/import/shop.postman_collection.json'), 'utf8'));
      await dialog.getByTestId('import-preview-button').click();
      await dialog.getByTestId('import-preview').waitFor({ timeout: TIMEOUT });
    },
  },
  // A finished run: its counts and each failed row's reason at the top.
  {
    name: 'runner-run',
    open: async (page) => {
      await openScreen(page, 'runner');
      await page.getByTestId('runner-requests').getByText('List orders').waitFor({ timeout: TIMEOUT });
      await page.getByTestId('runner-start').click();
      await page.getByTestId('runner-status').filter({ hasNotText: 'Running' }).waitFor({ timeout: TIMEOUT });
    },
  },
  // More tabs than the strip holds, with a tab's menu open, and the list of every open tab.
  ...['tab-menu', 'tab-list'].map((name) => ({
    name,
    open: async (page) => {
      for (let i = 0; i < 12; i++) await page.getByTestId('new-request').click();
      if (name === 'tab-menu') {
        // A tab near the left, so the menu at the pointer stays inside the smaller window too.
        await page.getByTestId('tab').first().click();
        await page.getByTestId('tab').first().click({ button: 'right' });
        await page.getByTestId('tab-menu').waitFor({ timeout: TIMEOUT });
      } else {
        await page.getByTestId('tab-list').click();
        await page.getByTestId('tab-list-entry').first().waitFor({ timeout: TIMEOUT });
      }
    },
  })),
  // The shown screen's own actions in the palette, with their keys, and every key on the sheet.
  {
    name: 'palette-runner',
    open: async (page) => {
      await openScreen(page, 'runner');
      await page.getByTestId('runner-requests').getByText('List orders').waitFor({ timeout: TIMEOUT });
      await page.keyboard.press('Control+k');
      await page.getByTestId('palette-input').fill('run');
      await page.getByTestId('palette-item').filter({ hasText: 'Start the run' }).waitFor({ timeout: TIMEOUT });
    },
  },
  {
    name: 'shortcut-sheet',
    open: async (page) => {
      await page.keyboard.press('Control+/');
      await page.getByTestId('shortcut-sheet').waitFor({ timeout: TIMEOUT });
    },
  },
  {
    name: 'environment-look-header',
    open: async (page) => {
      await page.getByTestId('env-quick-look').click();
      await page.getByTestId('environment-look-variable').first().waitFor({ timeout: TIMEOUT });
    },
  },
  {
    name: 'palette',
    open: async (page) => {
      await page.keyboard.press('Control+k');
      await page.getByRole('dialog').first().waitFor({ timeout: TIMEOUT });
    },
  },
];

// Answers that are not text: a picture and a run of bytes.
async function startFiles() {
  const files = { '/numbers.wsdl': ['text/xml', Buffer.from(LEFT_OUT_WSDL)], '/logo.png': ['image/png', PNG], '/archive.bin': ['application/octet-stream', Buffer.from(Array.from({ length: 600 }, (_, i) => (i * 37) % 256))] };
  const server = http.createServer((req, res) => {
    const [type, body] = files[req.url] ?? ['text/plain', Buffer.from('not found')];
    res.writeHead(files[req.url] ? 200 : 404, { 'content-type': type, 'content-length': body.length });
    res.end(body);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { base: `http://127.0.0.1:${server.address().port}`, stop: async () => (server.closeAllConnections(), server.close()) };
}

// The WebSocket echo for a single exchange, where python3-websockets is installed (the state that
// needs it is left out otherwise).
const startWsPeer = websockets ? startWsEcho : async () => ({ port: 9, stop: async () => {} });

// A TCP peer that sends back what it gets, for a session that passes messages.
async function startTcpEcho() {
  const server = net.createServer((s) => s.on('data', (d) => s.write(d)).on('error', () => {}));
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { port: server.address().port, stop: async () => (server.closeAllConnections?.(), server.close()) };
}

// What spills out of its box: an element whose content is wider than it, unless it is meant to
// scroll or to cut its text with an ellipsis; tables and code views scroll within themselves.
function overflowing() {
  const found = [];
  // Fields scroll their own text; tables and code views scroll within themselves.
  // What is drawn for the eye alone behind a field (its highlighted text) is cut with the field.
  const skipped = (el) =>
    el.matches('input, textarea, select') || el.closest('table, .cm-editor, [data-overflow-ok], .k-table-wrap, [aria-hidden=true]');
  for (const el of document.querySelectorAll('body *')) {
    if (!(el instanceof HTMLElement) || skipped(el)) continue;
    const rect = el.getBoundingClientRect();
    // Zero-sized, or hidden for screen readers only (one clipped pixel).
    if (rect.width <= 1 || rect.height <= 1) continue;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden') continue;
    if (style.overflowX === 'auto' || style.overflowX === 'scroll') continue;
    if (style.overflowX === 'hidden' && (style.textOverflow === 'ellipsis' || el.scrollWidth - el.clientWidth < 1)) continue;
    if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) {
      const id = el.getAttribute('data-testid');
      found.push(`${el.tagName.toLowerCase()}${id ? `[data-testid=${id}]` : el.className ? `.${String(el.className).split(' ')[0]}` : ''} (${el.scrollWidth} in ${el.clientWidth})`);
    }
  }
  const doc = document.documentElement;
  if (doc.scrollWidth > doc.clientWidth + 1) found.push(`the page itself (${doc.scrollWidth} in ${doc.clientWidth})`);
  if (doc.scrollHeight > doc.clientHeight + 1) found.push(`the page scrolls down (${doc.scrollHeight} in ${doc.clientHeight})`);
  return found.slice(0, 12);
}

// Visible controls without an accessible name.
function unnamed() {
  const found = [];
  const controls = document.querySelectorAll('button, a[href], input:not([type=hidden]), select, textarea, [role=button], [role=tab], [role=switch], [role=checkbox], [role=combobox], [role=menuitem]');
  for (const el of controls) {
    const rect = el.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) continue;
    const labelled = (el.getAttribute('aria-labelledby') ?? '')
      .split(/\s+/)
      .map((id) => document.getElementById(id)?.textContent?.trim())
      .filter(Boolean);
    const name =
      el.getAttribute('aria-label') ||
      labelled.join(' ') ||
      [...(el.labels ?? [])].map((l) => l.textContent.trim()).join(' ') ||
      el.textContent?.trim() ||
      el.getAttribute('title') ||
      (el.tagName === 'INPUT' && ['submit', 'button'].includes(el.type) ? el.value : '');
    if (!name) {
      const id = el.getAttribute('data-testid');
      found.push(`${el.tagName.toLowerCase()}${id ? `[data-testid=${id}]` : ''}`);
    }
  }
  return found.slice(0, 12);
}

// The states' looks under `title`, after the frame's own check at small sizes when `frame` is set.
export function describeLooks(title, states, { frame = false } = {}) {
  describe(title, { skip }, () => {
    let stage, devhost, browser, echo;

    before(async () => {
      mkdirSync(OUT, { recursive: true });
      stage = await startStage('looks', { echo: startEcho, tcp: startTcpEcho, files: startFiles, ws: startWsPeer });
      ({ devhost, browser } = stage);
      echo = stage.peers.echo.base;
      await seed(devhost, echo, stage.peers.tcp.port, stage.peers.files.base, stage.peers.ws.port);
    });

    after(() => stage?.stop());

    // A laptop's small screen and a window tiled to half of one: every rail item shows whole without
    // scrolling, and the header's three parts stay side by side, none running under the next.
    if (frame) it('the frame fits a small window', { timeout: TIMEOUT * 2 }, async () => {
      const page = await browser.page(devhost);
      const problems = [];
      try {
        // The whole first view, not the rail alone: the rail is drawn in the first frame, and the
        // header's parts arrive a task or more after it.
        await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
        for (const size of [
          { width: 1000, height: 640 },
          { width: 800, height: 600 },
        ]) {
          await page.setViewportSize(size);
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          const found = await page.evaluate(() => {
            const out = [];
            const rail = document.querySelector('[data-testid=rail]').getBoundingClientRect();
            if (rail.bottom > innerHeight) out.push(`the rail ends at ${rail.bottom}, below the window`);
            for (const item of document.querySelectorAll('[data-testid=rail] button')) {
              const r = item.getBoundingClientRect();
              if (r.top < rail.top || r.bottom > rail.bottom) out.push(`${item.dataset.testid} at ${r.top}-${r.bottom}, the rail shows ${rail.top}-${rail.bottom}`);
            }
            const parts = ['.f-header-start > *:last-child', '[data-testid=open-palette]', '.f-header-end'].map((q) => document.querySelector(q).getBoundingClientRect());
            for (let i = 1; i < parts.length; i++) if (parts[i - 1].right > parts[i].left) out.push(`header part ${i} ends at ${parts[i - 1].right}, under part ${i + 1} from ${parts[i].left}`);
            if (parts[2].right > innerWidth) out.push(`the header ends at ${parts[2].right}, past the window`);
            return out;
          });
          for (const f of found) problems.push(`${size.width}×${size.height}: ${f}`);
        }
        // A page taller than the window scrolls; its tab bar keeps its height above what follows.
        await openScreen(page, 'api-check');
        await page.getByTestId('api-mode-lint').waitFor({ timeout: TIMEOUT });
        const squeezed = await page.evaluate(() =>
          [...document.querySelectorAll('.k-page-body > .k-tabs')].filter((t) => t.getBoundingClientRect().height < t.scrollHeight).map((t) => `${t.getBoundingClientRect().height} of ${t.scrollHeight}`),
        );
        for (const t of squeezed) problems.push(`800×600: the API documents' tab bar is squeezed to ${t} pixels`);
      } finally {
        await page.close();
      }
      assert.deepEqual(problems, []);
    });

    for (const state of states) {
      it(state.name, { timeout: TIMEOUT * 6 }, async () => {
        const page = await browser.page(devhost);
        const problems = [];
        try {
          await page.setViewportSize(SIZES[0]);
          await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
          await state.open(page, stage.peers);
          for (const theme of THEMES) {
            await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
            for (const size of SIZES) {
              await page.setViewportSize(size);
              // The pointer rests on the rail's empty stretch, so no tooltip the last click left covers the screen.
              if (!state.pointer) await page.mouse.move(1, Math.round(size.height * 0.75));
              // Two frames: the layout after the resize and the theme's colours are both drawn; and
              // no dialog or menu is caught half faded in.
              await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
              await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))));
              const where = `${theme} ${size.width}×${size.height}`;
              await page.screenshot({ path: path.join(OUT, `${state.name}-${theme}-${size.width}x${size.height}.png`) });
              // The analysis in the page itself: the default way opens a blank page for every
              // analysis to gather its results in, which made each analysis take nearly twice as long,
              // and the only frame a screen holds (a response's sandboxed preview) runs no script
              // either way.
              const axe = await new AxeBuilder({ page }).withTags(['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']).setLegacyMode().analyze();
              for (const v of axe.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')) {
                problems.push(`${where}: ${v.id} (${v.impact}): ${v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join('; ')}`);
              }
              for (const o of await page.evaluate(overflowing)) problems.push(`${where}: overflows: ${o}`);
              for (const u of await page.evaluate(unnamed)) problems.push(`${where}: no accessible name: ${u}`);
            }
          }
        } finally {
          await page.close();
        }
        assert.deepEqual(problems, [], `${state.name}:\n${problems.join('\n')}`);
      });
    }
  });
}
