// A session whose peer takes the connection but never answers the handshake: Cancel gives the
// Connect button back at once, and nothing is left connecting.

import assert from 'node:assert/strict';
import { once } from 'node:events';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, startStage } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

async function startSilent() {
  const sockets = new Set();
  const server = net.createServer((s) => (sockets.add(s), s.on('error', () => {})));
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { port: server.address().port, stop: async () => (sockets.forEach((s) => s.destroy()), server.close()) };
}

describe('a session that is slow to connect', { skip }, () => {
  let stage, devhost, browser, silent;

  before(async () => {
    stage = await startStage('connecting', { silent: startSilent });
    ({ devhost, browser } = stage);
    ({ silent } = stage.peers);
  });

  after(() => stage?.stop());

  it('can be cancelled while it connects', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-request').click();
    const editor = page.getByTestId('editor').last();
    await choose(page, editor.getByTestId('kind'), 'WebSocket');
    await editor.getByTestId('url').fill(`ws://127.0.0.1:${silent.port}/ticker`);
    const tab = page.locator('.tab-body:not([hidden])');
    await tab.getByTestId('session-connect').click();
    await tab.locator('[data-testid=session-state][data-phase=connecting]').waitFor({ timeout: TIMEOUT });
    await tab.getByTestId('session-cancel').click();
    await tab.locator('[data-testid=session-state][data-phase=idle]').waitFor({ timeout: TIMEOUT });
    assert.equal(await tab.getByTestId('session-cancel').count(), 0);
    assert.equal(await tab.getByTestId('session-connect').isEnabled(), true);
    await page.close();
  });
});
