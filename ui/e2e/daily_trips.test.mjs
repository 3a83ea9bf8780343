// What a daily user trips on first, in Chromium against nginx, a loopback echo and a server that
// takes connections and never answers: the body shown is always the answer's, search steps
// across a stored body's pages, a resize across the layout's break rebuilds nothing, history
// names each protocol, thirty tabs stay in reach, screen actions run from anywhere, a failure is
// said once, and a session that connects can be cancelled from its log.

import assert from 'node:assert/strict';
import { once } from 'node:events';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, replaceText, startEcho, startNginx, startStage, until } from './harness.mjs';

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

// A port nothing listens on: taken from the system, then let go.
async function closedPort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

const waitText = (locator, pattern) => locator.filter({ hasText: pattern }).waitFor({ timeout: TIMEOUT });

describe('what a daily user trips on', { skip }, () => {
  let stage, devhost, browser, nginx, echo, silent;

  before(async () => {
    stage = await startStage('daily', { nginx: startNginx, echo: () => startEcho(), silent: startSilent });
    ({ devhost, browser } = stage);
    ({ nginx, echo, silent } = stage.peers);
  });

  after(() => stage?.stop());

  const newTab = async (page) => {
    await page.getByTestId('new-request').click();
    const tab = page.locator('.tab-body:not([hidden])');
    return { tab, editor: tab.getByTestId('editor'), response: tab.getByTestId('response') };
  };
  const send = async (editor, response, url) => {
    await editor.getByTestId('url').fill(url);
    await editor.getByTestId('send').click();
  };

  it('shows the answer of the latest send, and steps through every hit of a stored body across its pages', { timeout: TIMEOUT * 4 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const { editor, response } = await newTab(page);
    const range = response.getByTestId('body-range');

    await send(editor, response, `${nginx.base}/big.txt`);
    await waitText(range, /^First .* of 11\.\d MB$/);
    // Every ten-thousandth line ends "0000 x…": one hit a page or so apart, 22 in all.
    await response.getByTestId('body-search').fill('0000 xxxxx');
    await response.getByTestId('body-search').press('Enter');
    const count = response.getByTestId('match-count');
    await waitText(count, /^1 of 22$/);
    const shown = () => response.getByTestId('body').locator('.cm-content').textContent();
    assert.match(await shown(), /line 00000000 x/);
    await response.getByTestId('match-next').click();
    await waitText(count, /^2 of 22$/);
    await page.waitForFunction(() => document.querySelector('[data-testid=body] .cm-content')?.textContent.includes('line 00010000 x'), null, { timeout: TIMEOUT });
    await waitText(range, /^(?!0 B)\S+ KB–\S+ KB of 11\.\d MB$/);
    // The hit stepped to is the one marked on its page.
    await page.waitForFunction(() => document.querySelector('[data-testid=body] .cm-hit-current')?.closest('.cm-line')?.textContent.startsWith('line 00010000'), null, { timeout: TIMEOUT });
    await response.getByTestId('match-next').click();
    await waitText(count, /^3 of 22$/);
    await page.waitForFunction(() => document.querySelector('[data-testid=body] .cm-hit-current')?.closest('.cm-line')?.textContent.startsWith('line 00020000'), null, { timeout: TIMEOUT });
    await response.getByTestId('match-prev').click();
    await response.getByTestId('match-prev').click();
    await response.getByTestId('match-prev').click();
    // Back past the first: the last hit, near the end of the body.
    await waitText(count, /^22 of 22$/);
    // The count moves at once; the page that holds the hit is read after it.
    await page.waitForFunction(() => document.querySelector('[data-testid=body] .cm-hit-current')?.closest('.cm-line')?.textContent.startsWith('line 00210000 x'), null, { timeout: TIMEOUT });

    // Pages asked for by quick steps can come back in any order: the one of the latest step stays.
    // Each page read is counted as the page has it, before its own code goes on with it.
    await page.evaluate(() => {
      const text = Response.prototype.text;
      window.pagesRead = 0;
      Response.prototype.text = function () {
        const read = text.call(this);
        return this.url.endsWith('/call/body_read') ? read.then((t) => (window.pagesRead++, t)) : read;
      };
    });
    const held = [];
    await page.route('**/call/body_read', (route) => held.push(route));
    for (let i = 0; i < 3; i++) await response.getByTestId('match-prev').click();
    await waitText(count, /^19 of 22$/);
    await until('the three pages asked for', () => held.length, (n) => n === 3, TIMEOUT);
    const currentLine = () => document.querySelector('[data-testid=body] .cm-hit-current')?.closest('.cm-line')?.textContent ?? '';
    await held[2].continue();
    await page.waitForFunction(() => document.querySelector('[data-testid=body] .cm-hit-current')?.closest('.cm-line')?.textContent.startsWith('line 00180000 x'), null, { timeout: TIMEOUT });
    await held[0].continue();
    await held[1].continue();
    await page.waitForFunction(() => window.pagesRead === 3, null, { timeout: TIMEOUT });
    assert.match(await page.evaluate(currentLine), /^line 00180000 x/);
    assert.match(await shown(), /line 00180000 x/);
    assert.doesNotMatch(await shown(), /line 00200000 x|line 00190000 x/);
    await page.unroute('**/call/body_read');

    // A small answer in the same tab is shown whole: no page, search or range of the big one.
    await send(editor, response, `${nginx.base}/echo?v=small`);
    await waitText(response.getByTestId('size'), /^5 B$/);
    await page.waitForFunction(() => document.querySelector('[data-testid=body] .cm-content')?.textContent === 'small', null, { timeout: TIMEOUT });
    assert.equal(await range.textContent(), '');
    assert.equal(await count.count(), 0);
    assert.equal(await response.getByTestId('body-search').inputValue(), '');
    await page.close();
  });

  it('keeps the panes, the search and the editor undo of a request tab across the layout break', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const { tab, editor, response } = await newTab(page);
    await send(editor, response, `${echo.base}/?type=text/plain`);
    await response.getByTestId('status').waitFor({ timeout: TIMEOUT });
    await response.getByTestId('rpane-headers').click();
    await editor.getByTestId('pane-body').click();
    await editor.getByTestId('body-kind').getByText('Text', { exact: true }).click();
    const body = editor.getByTestId('body-text');
    await replaceText(page, body, 'first');
    await page.keyboard.type(' second');
    await page.waitForFunction(() => document.querySelector('.tab-body:not([hidden]) [data-testid=body-text] .cm-content')?.textContent === 'first second');
    const horizontal = tab.locator('.request-tab.k-split-horizontal');
    await horizontal.waitFor({ timeout: TIMEOUT });

    await page.setViewportSize({ width: 1024, height: 700 });
    await tab.locator('.request-tab.k-split-vertical').waitFor({ timeout: TIMEOUT });
    // Nothing was built again: the panes chosen stay chosen, the text and its undo stay.
    assert.equal(await response.getByTestId('rpane-headers').getAttribute('aria-selected'), 'true');
    assert.equal(await editor.getByTestId('pane-body').getAttribute('aria-selected'), 'true');
    await body.locator('.cm-content').click();
    // The typing may fall in one undo step with the text it followed: an editor built again has no
    // history at all, and an undo there leaves the text as it is.
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.querySelector('.tab-body:not([hidden]) [data-testid=body-text] .cm-content')?.textContent !== 'first second', null, { timeout: TIMEOUT });
    await page.setViewportSize({ width: 1440, height: 900 });
    await horizontal.waitFor({ timeout: TIMEOUT });
    assert.equal(await response.getByTestId('rpane-headers').getAttribute('aria-selected'), 'true');
    await page.close();
  });

  it('names a GraphQL entry of history by its protocol and the POST it went out as', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const { editor, response } = await newTab(page);
    await choose(page, editor.getByTestId('kind'), 'GraphQL');
    await replaceText(page, editor.getByTestId('graphql-query'), '{ hello }');
    await send(editor, response, `${echo.base}/graphql?type=application/json`);
    await response.getByTestId('status').waitFor({ timeout: TIMEOUT });
    assert.equal(echo.received.at(-1).method, 'POST');
    const plain = await newTab(page);
    await plain.editor.getByTestId('method').click();
    await page.locator('.k-listbox').getByRole('option', { name: 'DELETE', exact: true }).click();
    await send(plain.editor, plain.response, `${echo.base}/gone`);
    await plain.response.getByTestId('status').waitFor({ timeout: TIMEOUT });

    // The core names both: the same after a reload, and in another window that sent neither and
    // keeps nothing of this one's.
    const tags = async (p) => {
      await p.getByTestId('open-history').click();
      await p.waitForFunction(() => document.querySelectorAll('[data-testid=history-kind]').length >= 2, null, { timeout: TIMEOUT });
      const rows = await p.getByTestId('history-kind').evaluateAll((els) => els.map((e) => [e.dataset.protocol, e.textContent]));
      assert.deepEqual(rows.slice(0, 2), [
        ['http', 'DELETE'],
        ['graphql', 'GQLPOST'],
      ]);
    };
    await tags(page);
    await page.reload();
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await tags(page);
    await page.close();
    const other = await browser.page(devhost);
    await other.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await other.evaluate(() => localStorage.clear());
    await other.reload();
    await other.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await tags(other);
    await other.close();
  });

  it('keeps thirty open tabs in reach at 1024×700, and filters them', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    for (let i = 0; i < 30; i++) await page.getByTestId('new-request').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=tab]').length === 30);
    await page.getByTestId('tabs').locator('[data-testid=tab]').first().locator('button').first().click();
    await page.getByTestId('tab-list').click();
    const card = page.getByTestId('tab-list-card');
    await card.waitFor({ timeout: TIMEOUT });
    const box = await card.boundingBox();
    assert.ok(box.y + box.height <= 700, `the list ends at ${box.y + box.height}, inside the window`);
    const entries = card.getByTestId('tab-list-entry');
    assert.equal(await entries.count(), 30);
    await entries.last().scrollIntoViewIfNeeded();
    await entries.last().click();
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid=tab]')].at(-1)?.classList.contains('on'), null, { timeout: TIMEOUT });
    // Typing narrows the list; Enter opens the first left.
    await page.getByTestId('tab-list').click();
    await page.getByTestId('tab-list-filter').fill('nothing like it');
    assert.equal(await card.getByTestId('tab-list-entry').count(), 0);
    await page.getByTestId('tab-list-filter').fill('new request');
    assert.equal(await card.getByTestId('tab-list-entry').count(), 30);
    await page.keyboard.press('Escape');
    await page.close();
  });

  it("runs each screen's action from Collections, opening its screen", { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const actions = [
      ['start the run', 'Start the run', 'runner'],
      ['start the mock', 'Start a mock server', 'mocks'],
      ['run the flow', 'Run the flow', 'flows'],
      ['performance run', 'Start the performance run', 'perf'],
      ['commit', 'Commit the changes', 'git'],
      ['clear all cookies', 'Clear all cookies', 'cookies'],
      ['check an api document', 'Check an API document', 'api-check'],
      ['back up', 'Back up the workspace now', 'backups'],
    ];
    for (const [typed, title, screen] of actions) {
      await page.getByTestId('open-collections').click();
      await page.getByTestId('open-palette').click();
      await page.getByTestId('palette-input').fill(typed);
      const item = page.getByTestId('palette-item').filter({ hasText: title });
      await item.first().waitFor({ timeout: TIMEOUT });
      await item.first().click();
      await page.getByTestId(screen).first().waitFor({ timeout: TIMEOUT });
    }
    await page.close();
  });

  it('says each failure once: what happened, what to do, and the cause behind Details', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const port = await closedPort();
    const { editor, response } = await newTab(page);
    await send(editor, response, `http://127.0.0.1:${port}/`);
    const outcome = response.getByTestId('outcome');
    await outcome.waitFor({ timeout: TIMEOUT });
    assert.equal(await outcome.textContent(), `127.0.0.1:${port} could not be reached. Check the address and that the server is running, then try again.`);
    const details = response.getByTestId('failure-details');
    await details.locator('summary').click();
    assert.match(await details.textContent(), /^DetailsThe request failed: .*could not be reached/);

    // A session to the same port: its open's layers are said once too.
    const session = await newTab(page);
    await choose(page, session.editor.getByTestId('kind'), 'WebSocket');
    await session.editor.getByTestId('url').fill(`ws://127.0.0.1:${port}/`);
    await session.tab.getByTestId('session-connect').click();
    const sessionError = session.tab.getByTestId('session-error');
    await sessionError.waitFor({ timeout: TIMEOUT });
    assert.equal(await sessionError.textContent(), `127.0.0.1:${port} could not be reached. Check the address and that the server is running, then try again.`);

    // Text that is not JSON, to import.
    await page.getByTestId('open-palette').click();
    await page.getByTestId('palette-input').fill('import a file');
    await page.getByTestId('palette-item').filter({ hasText: 'Import a file' }).click();
    const dialog = page.getByTestId('import-dialog');
    await dialog.getByTestId('import-text').fill('{ this is not json');
    await dialog.getByTestId('import-preview-button').click();
    const importError = dialog.getByTestId('import-error');
    await importError.waitFor({ timeout: TIMEOUT });
    const said = await importError.textContent();
    assert.match(said, /^The text is not valid JSON\. Correct it/);
    assert.doesNotMatch(said, /Could not|could not be imported|try again\. Try again/i);
    await page.keyboard.press('Escape');
    await page.close();
  });

  it('cancels a session while it connects to a server that never answers, from its log', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const { tab, editor } = await newTab(page);
    await choose(page, editor.getByTestId('kind'), 'WebSocket');
    await editor.getByTestId('url').fill(`ws://127.0.0.1:${silent.port}/`);
    await tab.getByTestId('session-connect').click();
    await tab.locator('[data-testid=session-state][data-phase=connecting]').waitFor({ timeout: TIMEOUT });
    await tab.getByTestId('session-log-cancel').click();
    await tab.locator('[data-testid=session-state][data-phase=idle]').waitFor({ timeout: TIMEOUT });
    assert.equal(await tab.getByTestId('session-log-cancel').count(), 0);
    assert.equal(await tab.getByTestId('session-connect').isEnabled(), true);
    await page.close();
  });
});
