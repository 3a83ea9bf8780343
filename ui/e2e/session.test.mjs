// The session screen in Chromium against the development host and a python3-websockets echo:
// connect, send, the echo, disconnect, and the session's entry in history.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, startStage, startWsEcho, tick } from './harness.mjs';

const host = findDevHost();
const websockets = existsSync('/usr/lib/python3/dist-packages/websockets');
const skip = !host
  ? 'no development host binary in build/san or build/gcc (build it first)'
  : !websockets
    ? 'python3-websockets is not installed'
    : false;
const TIMEOUT = 30_000;

describe('the session screen', { skip }, () => {
  let stage, echo, devhost, browser;

  before(async () => {
    stage = await startStage('session', { echo: startWsEcho });
    ({ devhost, browser } = stage);
    ({ echo } = stage.peers);
  });

  after(() => stage?.stop());

  it('connects a WebSocket request, echoes a message, disconnects and keeps the session in history', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-request').click();
    const editor = page.getByTestId('editor').last();
    // The log is on the response's side of the tab.
    const tab = page.locator('.tab-body:not([hidden])');
    const target = `ws://127.0.0.1:${echo.port}/`;
    await editor.getByTestId('url').fill(target);
    // A plain request has no session; the kind picker gives it one.
    assert.equal(await editor.getByTestId('session-connect').count(), 0);
    await choose(page, editor.getByTestId('kind'), 'WebSocket');
    await editor.getByTestId('session-connect').click();
    await editor.getByTestId('session-state').waitFor({ timeout: TIMEOUT });

    await editor.getByTestId('session-body').fill('hello from the page');
    await editor.getByTestId('session-send').click();
    const messages = tab.getByTestId('session-message');
    await page.waitForFunction(
      () => document.querySelectorAll('[data-testid=session-message]').length === 2,
      null,
      { timeout: TIMEOUT },
    );
    const shown = await messages.allTextContents();
    assert.ok(shown[0].startsWith('→') && shown[0].includes('hello from the page'), shown[0]);
    assert.ok(shown[1].startsWith('←') && shown[1].includes('hello from the page'), shown[1]);

    await editor.getByTestId('session-disconnect').click();
    await tab.getByTestId('session-closed').waitFor({ timeout: TIMEOUT });
    await editor.getByTestId('session-connect').waitFor({ timeout: TIMEOUT });
    assert.equal(await editor.getByTestId('composer').count(), 0);

    await page.getByTestId('open-history').click();
    await page
      .getByTestId('history-item')
      .filter({ hasText: `127.0.0.1:${echo.port}` })
      .first()
      .waitFor({ timeout: TIMEOUT });
  });

  it('shows a single exchange as the messages it passed, JSON laid out', { timeout: TIMEOUT * 2 }, async () => {
    let view = await devhost.must('collection_create', { name: 'Sockets' });
    const id = view.collection.id;
    view = await devhost.must('node_create', { collection_id: id, revision: view.revision, parent_id: null, kind: 'request', name: 'Echo twice', protocol: null });
    const node = view.collection.requests.find((n) => n.id === view.node_id);
    const messages = [
      { name: 'subscribe', encoding: 'json', body: '{"op":"subscribe","channel":"orders"}' },
      { name: 'ping', encoding: 'text', body: 'ping' },
    ];
    await devhost.must('node_update', {
      collection_id: id,
      revision: view.revision,
      node_id: node.id,
      patch: {
        kind: 'request',
        name: 'Echo twice',
        request: { ...node.request, url: `ws://127.0.0.1:${echo.port}/` },
        protocol: { protocol: 'web-socket', subprotocols: [], deflate: false, messages, reconnect: false },
        auth: { type: 'inherit' },
        pre_request_script: null,
        post_response_script: null,
        assertions: [],
      },
    });
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('sidebar').getByText('Echo twice', { exact: true }).click();
    const tab = page.locator('.tab-body:not([hidden])');
    await tab.getByTestId('send').click();
    const list = tab.getByTestId('exchange-messages');
    await list.waitFor({ timeout: TIMEOUT });
    const shown = await tab.getByTestId('exchange-message').evaluateAll((els) =>
      els.map((e) => [e.dataset.direction, e.querySelector('[data-testid=exchange-message-body]').textContent]),
    );
    const pretty = '{\n  "op": "subscribe",\n  "channel": "orders"\n}';
    assert.deepEqual(shown, [
      ['sent', pretty],
      ['sent', 'ping'],
      ['received', pretty],
      ['received', 'ping'],
    ]);
    assert.match(await tab.getByTestId('exchange-summary').innerText(), /^2 sent, 2 received in /);
    // The body as the core wrote it stays one choice away.
    await tick(tab.getByTestId('exchange-mode-raw'));
    await tab.getByTestId('response').locator('.cm-content').filter({ hasText: '\\"channel\\"' }).waitFor({ timeout: TIMEOUT });
    await page.close();
  });
});
