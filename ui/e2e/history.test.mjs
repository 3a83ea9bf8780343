// History search in Chromium against the development host: the sidebar's field finds the
// entries whose URL holds the query, keeps up with new sends, and gives the list back on Escape.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { findDevHost, startEcho, startStage } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

describe('history search', { skip }, () => {
  let stage, echo, devhost, browser;

  before(async () => {
    stage = await startStage('history', { echo: startEcho });
    ({ devhost, browser } = stage);
    ({ echo } = stage.peers);
  });

  after(() => stage?.stop());

  const send = async (page, url, { newTab = true } = {}) => {
    const before = echo.received.length;
    if (newTab) await page.getByTestId('new-request').click();
    const editor = page.locator('.tab-body:not([hidden])');
    await editor.getByTestId('url').fill(url);
    await editor.getByTestId('url').press('Control+Enter');
    await editor.getByTestId('status').waitFor({ timeout: TIMEOUT });
    // A tab that already shows an answer has its status before the new send arrives.
    for (const start = Date.now(); echo.received.length === before && Date.now() - start < TIMEOUT; ) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.equal(echo.received.length, before + 1);
  };

  // A row shows the path it was sent to, with the host under it.
  const urls = async (page, testId) =>
    page.getByTestId(testId).locator('.url').allInnerTexts();

  it('finds entries by their URL, follows new sends, and Escape gives the whole list back', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    for (const p of ['/orders/1', '/users/7', '/orders/2?sort=desc']) await send(page, `${echo.base}${p}`);
    await page.getByTestId('open-history').click();
    const field = page.getByTestId('history-search');
    const hits = (n) => page.waitForFunction((n) => document.querySelectorAll('[data-testid=history-hit]').length === n, n, { timeout: TIMEOUT });

    await field.fill('orders');
    await hits(2);
    assert.deepEqual(await urls(page, 'history-hits'), ['/orders/2?sort=desc', '/orders/1']);
    assert.ok(await page.getByTestId('history').isHidden());
    // One or two characters are searched too, and a query that finds nothing says so.
    await field.fill('us');
    await hits(1);
    assert.deepEqual(await urls(page, 'history-hits'), ['/users/7']);
    await field.fill('no-such-path');
    await page.getByTestId('history-none').waitFor();
    assert.match(await page.getByTestId('history-none').innerText(), /No history entry matches “no-such-path”\./);

    // A send made while the search is on screen joins its hits.
    await field.fill('orders');
    await hits(2);
    await send(page, `${echo.base}/orders/3`, { newTab: false });
    await hits(3);
    assert.equal((await urls(page, 'history-hits'))[0], '/orders/3');
    assert.deepEqual(new Set(await page.getByTestId('history-hits').locator('.history-host').allInnerTexts()), new Set([new URL(echo.base).host]));

    // A hit opens its entry as a tab, with the URL as it was sent.
    await page.getByTestId('history-hit').filter({ hasText: '/orders/1' }).locator('button').click();
    await page.waitForFunction((u) => document.querySelector('.tab-body:not([hidden]) [data-testid=url]')?.value === u, `${echo.base}/orders/1`);

    await field.focus();
    await page.keyboard.press('Escape');
    await page.getByTestId('history-hits').waitFor({ state: 'detached' });
    assert.equal(await field.inputValue(), '');
    assert.equal((await urls(page, 'history')).length, 4);
    await page.close();
  });
});
