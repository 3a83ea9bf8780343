// The performance screen in Chromium against the development host and nginx: a 3 s run of five
// users draws its live charts, a run threshold passes and another fails, the run ends failed
// with its requests and thresholds shown, the HTML export is saved and the run is listed; a run
// cancelled from the palette ends cancelled.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, seedCollection, startNginx, startStage, tick } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

// The points uPlot was handed for each series of a chart.
async function points(chart) {
  const text = await chart.getAttribute('data-points');
  return (text ?? '').split(',').filter((t) => t !== '').map(Number);
}

describe('the performance screen', { skip }, () => {
  let stage, dir, nginx, devhost, browser;

  before(async () => {
    stage = await startStage('perf', { nginx: startNginx });
    ({ dir, devhost, browser } = stage);
    ({ nginx } = stage.peers);
    await seedCollection(devhost, 'Load', [
      { name: 'Data', url: `${nginx.base}/json` },
      { name: 'Missing', url: `${nginx.base}/nothing-here` },
    ]);
  });

  after(() => stage?.stop());

  it('runs five users for 3 s with live charts, judges two thresholds and exports HTML', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-perf').click();
    const perf = page.getByTestId('perf');
    await perf.waitFor({ timeout: TIMEOUT });

    await choose(page, perf.getByTestId('perf-collection'), 'Load');
    await perf.getByTestId('perf-requests').getByText('Missing').waitFor({ timeout: TIMEOUT });
    // Only the request that answers is sent.
    await tick(perf.getByTestId('perf-request').nth(1), false);
    await perf.getByTestId('perf-users').fill('5');
    await perf.getByTestId('perf-ramp-up').fill('1000');
    await perf.getByTestId('perf-duration').fill('3000');
    await perf.getByTestId('perf-threshold-add').click();
    await choose(page, perf.getByTestId('perf-threshold-metric').nth(0), 'p99 (ms)');
    await perf.getByTestId('perf-threshold-value').nth(0).fill('10000');
    await perf.getByTestId('perf-threshold-add').click();
    await choose(page, perf.getByTestId('perf-threshold-metric').nth(1), 'Requests per second');
    await perf.getByTestId('perf-threshold-value').nth(1).fill('100000000');
    await perf.getByTestId('perf-limit-add').click();
    await choose(page, perf.getByTestId('perf-limit-metric'), 'Error rate (%)');
    await perf.getByTestId('perf-limit-value').fill('0');
    await perf.getByTestId('perf-start').click();

    await perf.getByTestId('perf-status').filter({ hasText: 'running' }).waitFor({ timeout: TIMEOUT });
    await perf.getByTestId('perf-status').filter({ hasText: 'failed' }).waitFor({ timeout: TIMEOUT });
    const latency = await points(perf.getByTestId('perf-latency-chart'));
    const throughput = await points(perf.getByTestId('perf-throughput-chart'));
    assert.equal(latency.length, 4);
    assert.equal(throughput.length, 3);
    for (const n of [...latency, ...throughput]) assert.ok(n >= 2, `a series drew ${n} points`);
    assert.equal(await perf.locator('.perf-chart canvas').count(), 2);

    const results = perf.getByTestId('perf-threshold-result');
    await results.first().waitFor({ timeout: TIMEOUT });
    assert.equal(await results.count(), 2);
    assert.match(await results.nth(0).textContent(), /^Passedp99/);
    assert.match(await results.nth(1).textContent(), /^FailedRequests per second ≥ 100000000/);
    const rows = perf.getByTestId('perf-request-row');
    assert.equal(await rows.count(), 1);
    assert.match(await rows.first().textContent(), /^Data/);
    assert.match(await rows.first().textContent(), /Error rate \(%\) met/);

    await perf.getByRole('button', { name: 'Export' }).click();
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('perf-export-html').click()]);
    assert.equal(download.suggestedFilename(), 'Load performance.html');
    const where = path.join(dir, 'Load performance.html');
    await download.saveAs(where);
    const html = readFileSync(where, 'utf8');
    assert.match(html, /<title>Load performance report<\/title>/);
    assert.match(html, /<svg viewBox="0 0 720 240"/);
    assert.match(html, /Requests per second ≥ 100000000\.0/);
    assert.ok(!/<script/i.test(html));

    await page.waitForFunction(() => document.querySelectorAll('[data-testid=perf-past-run]').length === 1, null, { timeout: TIMEOUT });
    assert.deepEqual((await perf.getByTestId('perf-past-run').first().locator('td').allTextContents()).slice(0, 3), ['Load', 'Failed', '5']);
  });

  it('cancels a running run from the palette, which offers Cancel only while a run goes', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-perf').click();
    const perf = page.getByTestId('perf');
    await choose(page, perf.getByTestId('perf-collection'), 'Load');
    await perf.getByTestId('perf-requests').getByText('Missing').waitFor({ timeout: TIMEOUT });
    await perf.getByTestId('perf-users').fill('1');
    await perf.getByTestId('perf-duration').fill('600000');
    const palette = async (words) => {
      await page.keyboard.press('Control+k');
      await page.getByTestId('palette-input').fill(words);
      return page.getByTestId('palette-item').filter({ hasText: words });
    };
    assert.equal(await (await palette('Cancel the performance run')).count(), 0, 'nothing runs yet');
    await page.keyboard.press('Escape');

    await perf.getByTestId('perf-start').click();
    await perf.getByTestId('perf-status').filter({ hasText: 'running' }).waitFor({ timeout: TIMEOUT });
    await (await palette('Cancel the performance run')).click({ timeout: TIMEOUT });
    await perf.getByTestId('perf-status').filter({ hasText: 'cancelled' }).waitFor({ timeout: TIMEOUT });
    assert.equal(await (await palette('Cancel the performance run')).count(), 0, 'the run has ended');
    await page.keyboard.press('Escape');
    await page.close();
  });
});
