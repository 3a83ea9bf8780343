// The collection runner in Chromium against the development host and nginx: a three-iteration
// run over a CSV data file with one failing test, the whole stored result opened from its row,
// each export saved, the past runs, a slow run cancelled while its request is in flight, and a
// past run of many results listed a page at a time as it is scrolled.

import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, seedCollection, startNginx, startStage, tick } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

const status = (expected) => ({ target: 'status', property: '', comparator: 'equals', expected });

describe('the collection runner', { skip }, () => {
  let stage, dir, nginx, devhost, browser;

  before(async () => {
    stage = await startStage('runner', { nginx: startNginx });
    ({ dir, devhost, browser } = stage);
    ({ nginx } = stage.peers);
    await seedCollection(devhost, 'Orders', [
      { name: 'Get data', url: `${nginx.base}/json?user={{user}}`, assertions: [status('200')] },
      { name: 'Wrong status', url: `${nginx.base}/json`, assertions: [status('201')] },
    ]);
    await seedCollection(devhost, 'Slow', [{ name: 'Slow body', url: `${nginx.base}/slow`, assertions: [] }]);
  });

  after(() => stage?.stop());

  it('runs three iterations over a CSV file, shows the failing test, exports each format and cancels a slow run', { timeout: TIMEOUT * 4 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-runner').click();
    const runner = page.getByTestId('runner');
    await runner.waitFor({ timeout: TIMEOUT });

    await choose(page, runner.getByTestId('runner-collection'), 'Orders');
    await runner.getByTestId('runner-requests').getByText('Wrong status').waitFor({ timeout: TIMEOUT });
    await runner.getByTestId('runner-iterations').fill('1');
    const csv = path.join(dir, 'users.csv');
    writeFileSync(csv, 'user\nann\nbob\ncy\n');
    await runner.getByTestId('runner-data-file').setInputFiles(csv);
    await page.waitForFunction(() => document.querySelector('[data-testid=runner-data]')?.value.includes('bob'), null, { timeout: TIMEOUT });
    await runner.getByTestId('runner-start').click();

    await runner.getByTestId('runner-status').filter({ hasText: 'failed' }).waitFor({ timeout: TIMEOUT });
    assert.equal(await runner.getByTestId('runner-result').count(), 6);
    assert.equal((await runner.getByTestId('runner-count').textContent()).trim(), '6 of 6');
    assert.equal((await runner.getByTestId('runner-passed').textContent()).trim(), '3');
    assert.equal((await runner.getByTestId('runner-failed').textContent()).trim(), '3');
    const failing = runner.getByTestId('runner-test-failed');
    assert.equal(await failing.count(), 3);
    assert.match(await failing.first().textContent(), /Status equals 201/);

    // The row opens the stored result, body and all; the event carried none of it.
    await runner.getByTestId('runner-result').nth(4).click();
    const detail = runner.getByTestId('runner-detail');
    await detail.waitFor({ timeout: TIMEOUT });
    assert.match(await detail.textContent(), /Get data, iteration 3/);
    assert.match(await detail.textContent(), /user=cy/);
    // The body's editor loads after the detail shows.
    await page.waitForFunction(() => document.querySelector('[data-testid=runner-detail-body]')?.textContent.includes('"greeting":"hello"'), null, { timeout: TIMEOUT });

    const saved = {};
    for (const [format, file] of [['junit', 'Orders run.xml'], ['json', 'Orders run.json'], ['html', 'Orders run.html']]) {
      await runner.getByRole('button', { name: 'Export' }).click();
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId(`export-${format}`).click()]);
      assert.equal(download.suggestedFilename(), file);
      const where = path.join(dir, file);
      await download.saveAs(where);
      saved[format] = readFileSync(where, 'utf8');
    }
    assert.match(saved.junit, /<testsuites[\s>]/);
    assert.match(saved.junit, /Status equals 201/);
    assert.equal(JSON.parse(saved.json).results.length, 6);
    assert.match(saved.html, /Wrong status/);
    assert.ok(!/<script/i.test(saved.html));

    // A slow body, cancelled while it comes in.
    await choose(page, runner.getByTestId('runner-collection'), 'Slow');
    await runner.getByTestId('runner-requests').getByText('Slow body').waitFor({ timeout: TIMEOUT });
    await runner.getByTestId('runner-data').fill('');
    await runner.getByTestId('runner-start').click();
    await runner.getByTestId('runner-current').waitFor({ timeout: TIMEOUT });
    await runner.getByTestId('runner-cancel').click();
    await runner.getByTestId('runner-status').filter({ hasText: 'cancelled' }).waitFor({ timeout: TIMEOUT });
    assert.equal(await runner.getByTestId('runner-result').count(), 0);

    const past = runner.getByTestId('runner-past-run');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=runner-past-run]').length === 2, null, { timeout: TIMEOUT });
    const cells = async (row) => (await row.locator('td').allTextContents()).slice(0, 3);
    assert.deepEqual(await cells(past.first()), ['Slow', 'Cancelled', '0 passed, 0 failed']);
    assert.deepEqual(await cells(past.nth(1)), ['Orders', 'Failed', '3 passed, 3 failed']);
  });
  it('opens a past run of many results a page at a time as it scrolls, and reads a body only for the result opened', { timeout: TIMEOUT * 4 }, async () => {
    const many = await seedCollection(devhost, 'Many', [{ name: 'Get data', url: `${nginx.base}/json`, assertions: [status('200')] }]);
    const started = await devhost.must('run_start', { collection_id: many.id, iterations: 120, delay_ms: 0, bail: false });
    const until = Date.now() + TIMEOUT;
    while ((await devhost.must('runs_list', {})).find((r) => r.id === started.id)?.status === 'running') {
      assert.ok(Date.now() < until, 'the run did not end');
      await new Promise((r) => setTimeout(r, 100));
    }

    const page = await browser.page(devhost);
    // What the page asks the host for, in order.
    const calls = [];
    page.on('request', (request) => {
      const name = new URL(request.url()).pathname.match(/^\/call\/(\w+)$/)?.[1];
      if (name) calls.push({ name, args: JSON.parse(request.postData() ?? '{}') });
    });
    const asked = (name) => calls.filter((c) => c.name === name).map((c) => c.args);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-runner').click();
    const runner = page.getByTestId('runner');
    await runner.getByTestId('runner-past-run').filter({ hasText: 'Many' }).click();
    await runner.getByTestId('runner-status').filter({ hasText: 'Passed' }).waitFor({ timeout: TIMEOUT });
    const rows = runner.getByTestId('runner-result');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=runner-result]').length === 50, null, { timeout: TIMEOUT });
    assert.equal((await runner.getByTestId('runner-count').textContent()).trim(), '120 of 120');
    assert.deepEqual(asked('run_rows'), [{ id: started.id, offset: 0, limit: 50 }]);
    assert.deepEqual(asked('run_get'), []);
    assert.match(await runner.getByTestId('runner-more').textContent(), /50 of 120 results listed/);

    // Scrolled to the end of the list, the next page is asked for, and the next once that shows.
    const scrollToMore = () =>
      page.evaluate(() => document.querySelector('[data-testid=runner-more]')?.scrollIntoView({ block: 'end' }));
    for (const listed of [100, 120]) {
      await scrollToMore();
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid=runner-result]').length === n, listed, { timeout: TIMEOUT });
    }
    assert.deepEqual(asked('run_rows').map((a) => a.offset), [0, 50, 100]);
    assert.equal(await runner.getByTestId('runner-more').count(), 0);
    assert.equal((await rows.nth(119).locator('td').first().textContent()).trim(), '120');

    // A row opened reads that result whole, its body with it, by its place in the run.
    await rows.nth(107).click();
    const detail = runner.getByTestId('runner-detail');
    await detail.filter({ hasText: 'Get data, iteration 108' }).waitFor({ timeout: TIMEOUT });
    await page.waitForFunction(() => document.querySelector('[data-testid=runner-detail-body]')?.textContent.includes('"greeting":"hello"'), null, { timeout: TIMEOUT });
    assert.deepEqual(asked('run_rows').slice(3), [{ id: started.id, offset: 107, limit: 1, whole: true }]);
    assert.deepEqual(asked('run_result_get'), []);
    await page.close();
  });
  it('runs only the ticked request, over a data file read by its path', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-runner').click();
    const runner = page.getByTestId('runner');
    await choose(page, runner.getByTestId('runner-collection'), 'Orders');
    await runner.getByTestId('runner-requests').getByText('Wrong status').waitFor({ timeout: TIMEOUT });
    const rows = path.join(dir, 'two-users.csv');
    writeFileSync(rows, 'user\ndee\neve\n');
    await tick(runner.getByTestId('run-pick-request').nth(1), false);
    assert.match(await runner.getByTestId('run-pick-count').innerText(), /1 of 2/);
    await runner.getByTestId('runner-data-path').fill(rows);
    await runner.getByTestId('runner-start').click();
    await runner.getByTestId('runner-status').filter({ hasText: 'passed' }).waitFor({ timeout: TIMEOUT });
    // Two rows of data, one request: two results, both of "Get data".
    assert.equal(await runner.getByTestId('runner-result').count(), 2);
    assert.equal((await runner.getByTestId('runner-count').textContent()).trim(), '2 of 2');
    assert.equal(await runner.getByTestId('runner-result').filter({ hasText: 'Wrong status' }).count(), 0);

    // All again, then none: nothing ticked, nothing to start.
    await tick(runner.getByTestId('run-pick-all'), true);
    assert.match(await runner.getByTestId('run-pick-count').innerText(), /2 of 2/);
    await tick(runner.getByTestId('run-pick-all'), false);
    await runner.getByTestId('run-pick-none').waitFor();
    assert.equal(await runner.getByTestId('runner-start').isDisabled(), true);
    await page.close();
  });
});
