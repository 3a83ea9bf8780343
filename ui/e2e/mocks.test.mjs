// The mock server screen in Chromium against the development host: a mock started from a
// collection whose request has a saved example answers curl, each hit joins the live log, a 404
// row shows its reason as text (a hostile target stays text too), and the server is stopped,
// started again and deleted.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { choose, findDevHost, seedCollection, startNginx, startStage } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;
const run = promisify(execFile);

// The body curl gets and its status code.
async function curl(url) {
  // Nothing listening makes curl fail; its output still ends in the code, 000.
  const { stdout } = await run('curl', ['-s', '-m', '10', '-w', '\n%{http_code}', url]).catch((e) => ({ stdout: e.stdout ?? '\n0' }));
  const cut = stdout.lastIndexOf('\n');
  return { body: stdout.slice(0, cut), status: Number(stdout.slice(cut + 1)) };
}

// A request line no client library would send, written on a raw socket.
function rawRequest(port, target) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`));
    const chunks = [];
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => resolve(Buffer.concat(chunks).toString('latin1')));
    socket.on('error', reject);
  });
}

describe('the mock server screen', { skip }, () => {
  let stage, nginx, devhost, browser;

  before(async () => {
    stage = await startStage('mocks', { nginx: startNginx });
    ({ devhost, browser } = stage);
    ({ nginx } = stage.peers);
    // One request whose answer from nginx is saved as its example.
    const made = await seedCollection(devhost, 'Shop', [{ name: 'Greeting', url: `${nginx.base}/json` }]);
    const [{ id: requestId, request }] = made.requests;
    const sent = await devhost.must('send', { request, send_id: crypto.randomUUID(), protocol: null, assertions: [] });
    await devhost.must('example_save', { collection_id: made.id, revision: made.revision, request_id: requestId, history_id: sent.history_id, name: 'hello' });
  });

  after(() => stage?.stop());

  it('serves a collection example to curl, logs each hit live and manages the server', { timeout: TIMEOUT * 4 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-mocks').click();
    const screen = page.getByTestId('mocks');
    await screen.waitFor({ timeout: TIMEOUT });
    await choose(page, screen.getByTestId('mock-collection'), 'Shop');
    await screen.getByTestId('mock-start').click();

    const url = (await screen.getByTestId('mock-url').textContent()).trim();
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.equal(await screen.getByTestId('mock-running').textContent(), 'Running');
    const route = screen.getByTestId('mock-route');
    assert.equal(await route.count(), 1);
    assert.match(await route.textContent(), /GET\/jsonexamples: hello0/);

    const answered = await curl(`${url}/json`);
    assert.equal(answered.status, 200);
    assert.deepEqual(JSON.parse(answered.body), { greeting: 'hello', items: [1, 2, 3], nested: { ok: true } });
    const hits = screen.getByTestId('mock-hit');
    await hits.first().waitFor({ timeout: TIMEOUT });
    assert.equal(await hits.first().getByTestId('mock-hit-status').textContent(), '200');
    assert.match(await hits.first().textContent(), /GET \/json \(hello\)/);
    await page.waitForFunction(() => document.querySelector('[data-testid=mock-route-hits]')?.textContent === '1', null, { timeout: TIMEOUT });

    const missing = await curl(`${url}/nothing`);
    assert.equal(missing.status, 404);
    assert.match(missing.body, /closest mock said: the path is \/nothing, not \/json/);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=mock-hit]').length === 2, null, { timeout: TIMEOUT });
    assert.equal(await hits.nth(1).getByTestId('mock-hit-status').textContent(), '404');
    assert.equal(await hits.nth(1).getByTestId('mock-hit-reason').textContent(), 'the path is /nothing, not /json');

    // Request text reaches the page as text, never as markup.
    const port = Number(new URL(url).port);
    const hostile = '/<img/src=x/id=pwn/onerror=window.__pwned=1>';
    const raw = await rawRequest(port, hostile);
    assert.match(raw, /^HTTP\/1\.1 404 Not Found\r\ncontent-type: text\/plain; charset=utf-8\r\nx-content-type-options: nosniff\r\n/);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=mock-hit]').length === 3, null, { timeout: TIMEOUT });
    assert.match(await hits.nth(2).textContent(), /<img\/src=x\/id=pwn\/onerror=window\.__pwned=1>/);
    assert.equal(await page.locator('#pwn').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // Stop: nothing answers; start again: fresh counters; delete: gone from the list.
    await screen.getByTestId('mock-stop').click();
    await screen.getByTestId('mock-running').filter({ hasText: 'Stopped' }).waitFor({ timeout: TIMEOUT });
    assert.equal((await curl(`${url}/json`)).status, 0);
    await screen.getByTestId('mock-start-again').click();
    await screen.getByTestId('mock-running').filter({ hasText: 'Running' }).waitFor({ timeout: TIMEOUT });
    assert.equal(await screen.getByTestId('mock-hit').count(), 0);
    const again = (await screen.getByTestId('mock-url').textContent()).trim();
    assert.equal((await curl(`${again}/json`)).status, 200);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=mock-hit]').length === 1, null, { timeout: TIMEOUT });
    await screen.getByTestId('mock-delete').click();
    await screen.getByTestId('mock-detail').waitFor({ state: 'detached', timeout: TIMEOUT });
    assert.equal(await screen.getByTestId('mock-item').count(), 0);
    assert.equal((await curl(`${again}/json`)).status, 0);
    await page.close();
  });
});
