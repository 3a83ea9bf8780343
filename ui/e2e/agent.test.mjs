// The browser agent in Chromium: the application signs in to the stand-in organisation server,
// turns agent mode on in the settings and shows a code; a page of that server pairs with it,
// sends a request to nginx, opens a WebSocket session to a python3-websockets echo and reads its
// events; forgetting the browser in the settings closes the page's events socket.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { REPO, findDevHost, freePort, startNginx, startPython, startStage, startWsEcho, tick } from './harness.mjs';

const host = findDevHost();
const websockets = existsSync('/usr/lib/python3/dist-packages/websockets');
const aiohttp = existsSync('/usr/lib/python3/dist-packages/aiohttp');
const skip = !host
  ? 'no development host binary in build/san or build/gcc (build it first)'
  : !websockets || !aiohttp
    ? 'python3-websockets or python3-aiohttp is not installed'
    : false;
const TIMEOUT = 30_000;

// The stand-in, run from its own folder so that it finds the page module beside it.
async function startOrgServer(dir) {
  const port = await freePort();
  const peers = path.join(REPO, 'libs', 'test-support', 'peers');
  const { readFileSync } = await import('node:fs');
  const { writeFileSync } = await import('node:fs');
  writeFileSync(path.join(dir, 'agent_page.py'), readFileSync(path.join(peers, 'agent_page.py')));
  const peer = await startPython(dir, 'org_server.py', readFileSync(path.join(peers, 'org_server.py'), 'utf8'), [port], [port]);
  return { port, base: `http://127.0.0.1:${port}`, stop: peer.stop };
}

describe('the browser agent', { skip }, () => {
  let stage, devhost, browser, nginx, echo, org;

  before(async () => {
    stage = await startStage('agent', { nginx: startNginx, echo: startWsEcho, org: startOrgServer });
    ({ devhost, browser } = stage);
    ({ nginx, echo, org } = stage.peers);
  });

  after(() => stage?.stop());

  it('pairs a page of the signed-in server, which sends, follows a session, and is forgotten', { timeout: TIMEOUT * 4 }, async () => {
    // Sign in: the authorise page answers at once with a redirect to the application's callback.
    const started = await devhost.must('account_sign_in', { server: org.base });
    const finishing = devhost.must('account_sign_in_finish');
    await fetch(started.url);
    await finishing;

    const app = await browser.page(devhost);
    await app.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await app.getByTestId('open-settings').click();
    const section = app.getByTestId('settings-agent');
    await section.waitFor({ timeout: TIMEOUT });
    await section.getByTestId('agent-no-clients').waitFor({ timeout: TIMEOUT });
    await tick(section.getByTestId('agent-enabled'));
    const listening = await section.getByTestId('agent-port').textContent({ timeout: TIMEOUT });
    const port = Number(listening.match(/(\d+)$/)[1]);
    await section.getByTestId('agent-pair').click();
    const code = await section.getByTestId('agent-code').textContent({ timeout: TIMEOUT });
    assert.match(code, /^\d{6}$/);
    assert.ok((await section.getByTestId('agent-code-expiry').textContent()).length > 0);

    const page = await browser.context.newPage();
    await page.goto(`${org.base}/_control/agent-page?port=${port}`);
    const paired = await page.evaluate((c) => window.agent.pair(c, 'E2E page'), code.split('').join(' '));
    assert.equal(paired.status, 201, JSON.stringify(paired.body));

    const sent = await page.evaluate(
      (url) => window.agent.call('send', { request: { name: 'r', url, method: 'GET' }, send_id: crypto.randomUUID() }),
      `${nginx.base}/json`,
    );
    assert.equal(sent.status, 200, JSON.stringify(sent.body));
    assert.equal(sent.body.response?.status ?? sent.body.status, 200, JSON.stringify(sent.body).slice(0, 400));

    assert.equal(await page.evaluate(() => window.agent.listen()), 'quenlade-agent');
    const opened = await page.evaluate(
      (url) =>
        window.agent.call('session_open', {
          request: { name: 'ws', url, method: 'GET' },
          protocol: { protocol: 'web-socket', subprotocols: [], deflate: false, messages: [], reconnect: false },
        }),
      `ws://127.0.0.1:${echo.port}/`,
    );
    assert.equal(opened.status, 200, JSON.stringify(opened.body));
    const sessionId = opened.body.session_id;
    const said = await page.evaluate((id) => window.agent.call('session_send', { session_id: id, body: 'hello agent', encoding: 'text' }), sessionId);
    assert.equal(said.status, 200, JSON.stringify(said.body));
    await page.waitForFunction(
      () => window.agent.events.filter((e) => e.event.type === 'message').length >= 2,
      null,
      { timeout: TIMEOUT },
    );
    const events = await page.evaluate(() => window.agent.events);
    assert.equal(events[0].channel, 'session');
    assert.deepEqual([events[0].event.type, events[0].event.session_id], ['opened', sessionId]);
    const texts = events.filter((e) => e.event.type === 'message').map((e) => [e.event.message.direction, e.event.message.text]);
    assert.deepEqual(texts.slice(0, 2), [['sent', 'hello agent'], ['received', 'hello agent']]);

    // The settings list the page's browser with its origin; forgetting it closes its socket.
    await section.getByTestId('agent-refresh').click();
    const client = section.getByTestId('agent-client');
    await client.waitFor({ timeout: TIMEOUT });
    assert.equal(await client.getByTestId('agent-client-name').textContent(), 'E2E page');
    assert.equal(await client.getByTestId('agent-client-origin').textContent(), org.base);
    await client.getByTestId('agent-forget').click();
    await section.getByTestId('agent-no-clients').waitFor({ timeout: TIMEOUT });
    await page.waitForFunction(() => window.agent.closed !== null, null, { timeout: TIMEOUT });
    assert.equal(await page.evaluate(() => window.agent.closed.code), 1005);
    const refused = await page.evaluate(() => window.agent.call('cancel', {}));
    assert.equal(refused.status, 401);
  });
});
