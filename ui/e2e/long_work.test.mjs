// The long-work screens in Chromium against the development host and nginx: a first run from the
// runner and from the performance screen goes out on the active environment and reaches nginx
// with its values; the runner's setup is there again after leaving the screen and after a reload;
// Start waits while a field is wrong; a run's counts and failed rows stand at the top.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, freePort, seedCollection, startNginx, startStage, tick } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

const status = (expected) => ({ target: 'status', property: '', comparator: 'equals', expected });

describe('the long-work screens', { skip }, () => {
  let stage, nginx, devhost, browser;

  before(async () => {
    stage = await startStage('long-work', { nginx: startNginx });
    ({ devhost, browser } = stage);
    ({ nginx } = stage.peers);
    await seedCollection(devhost, 'Shop', [
      { name: 'Data', url: '{{base_url}}/json', assertions: [status('200')] },
      { name: 'Wrong status', url: '{{base_url}}/json', assertions: [status('201')] },
    ]);
    const env = await devhost.must('environment_create', { name: 'Local' });
    await devhost.must('environment_update', {
      id: env.id, name: env.name, colour: env.colour, protected: false, shared: false, revision: env.revision,
      variables: [{ name: 'base_url', enabled: true, secret: false, value: nginx.base }],
    });
    await devhost.must('environment_set_active', { id: env.id });
  });

  after(() => stage?.stop());

  // Whether `a` comes before `b` on the page.
  const before_ = (page, a, b) =>
    page.evaluate(([x, y]) => {
      const [ex, ey] = [x, y].map((id) => document.querySelector(`[data-testid=${id}]`));
      return !!(ex && ey && ex.compareDocumentPosition(ey) & Node.DOCUMENT_POSITION_FOLLOWING);
    }, [a, b]);

  it('runs the runner and the performance screen on the active environment, with the outcome at the top', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-runner').click();
    const runner = page.getByTestId('runner');
    await runner.getByTestId('runner-requests').getByText('Wrong status').waitFor({ timeout: TIMEOUT });
    await runner.getByTestId('runner-environment').filter({ hasText: 'Local' }).waitFor({ timeout: TIMEOUT });
    await runner.getByTestId('runner-start').click();
    await runner.getByTestId('runner-status').filter({ hasText: 'Failed' }).waitFor({ timeout: TIMEOUT });
    // The request that should pass did reach nginx through the environment's base_url; the other
    // fails on its test, and says so at the top beside the counts.
    assert.equal((await runner.getByTestId('runner-passed').textContent()).trim(), '1');
    const failures = runner.getByTestId('runner-failure');
    assert.equal(await failures.count(), 1);
    assert.match(await failures.first().textContent(), /Wrong status, iteration 1: Status equals 201/);
    assert.ok(await before_(page, 'runner-progress', 'runner-collection'));
    await runner.getByTestId('runner-result').first().click();
    await runner.getByTestId('runner-detail').filter({ hasText: `${nginx.base}/json` }).waitFor({ timeout: TIMEOUT });
    await runner.getByTestId('runner-close').click();

    await page.getByTestId('open-perf').click();
    const perf = page.getByTestId('perf');
    await perf.getByTestId('perf-requests').getByText('Wrong status').waitFor({ timeout: TIMEOUT });
    await perf.getByTestId('perf-environment').filter({ hasText: 'Local' }).waitFor({ timeout: TIMEOUT });
    await tick(perf.getByTestId('perf-request').nth(1), false);
    await perf.getByTestId('perf-users').fill('1');
    await perf.getByTestId('perf-duration').fill('1000');
    await perf.getByTestId('perf-start').click();
    await perf.getByTestId('perf-status').filter({ hasNotText: 'Running' }).waitFor({ timeout: TIMEOUT });
    const total = await perf.getByTestId('perf-total').innerText();
    assert.match(total, /errors\s+0\b/i);
    assert.ok(await before_(page, 'perf-progress', 'perf-collection'));
    await page.close();
  });

  it('keeps the runner setup after leaving the screen and after a reload, and holds Start on a wrong field', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-runner').click();
    let runner = page.getByTestId('runner');
    await runner.getByTestId('runner-requests').getByText('Wrong status').waitFor({ timeout: TIMEOUT });
    await runner.getByTestId('runner-iterations').fill('3');
    await runner.getByTestId('runner-data').fill('user\nann\n');
    await runner.getByTestId('runner-close').click();
    await page.getByTestId('open-runner').click();
    assert.equal(await runner.getByTestId('runner-iterations').inputValue(), '3');

    await page.reload();
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-runner').click();
    runner = page.getByTestId('runner');
    await runner.getByTestId('runner-requests').getByText('Wrong status').waitFor({ timeout: TIMEOUT });
    assert.equal(await runner.getByTestId('runner-iterations').inputValue(), '3');
    assert.equal(await runner.getByTestId('runner-data').inputValue(), 'user\nann\n');
    await runner.getByTestId('runner-environment').filter({ hasText: 'Local' }).waitFor({ timeout: TIMEOUT });

    // A wrong field holds Start until it is right again.
    const start = runner.getByTestId('runner-start');
    await runner.getByTestId('runner-iterations').fill('0');
    assert.equal(await start.isDisabled(), true);
    await runner.getByTestId('runner-iterations').fill('1');
    assert.equal(await start.isDisabled(), false);
    await runner.getByTestId('runner-close').click();

    await page.getByTestId('open-perf').click();
    const perf = page.getByTestId('perf');
    await perf.getByTestId('perf-requests').getByText('Wrong status').waitFor({ timeout: TIMEOUT });
    await perf.getByTestId('perf-duration').fill('5');
    assert.equal(await perf.getByTestId('perf-start').isDisabled(), true);
    await perf.getByTestId('perf-duration').fill('2000');
    assert.equal(await perf.getByTestId('perf-start').isDisabled(), false);
    await page.close();
  });

  it('offers each screen\'s own actions in the palette once, the main one on its keys', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const act = async (words) => {
      await page.keyboard.press('Control+k');
      const input = page.getByTestId('palette-input');
      await input.fill(words);
      await page.getByTestId('palette-item').filter({ hasText: words }).first().waitFor({ timeout: TIMEOUT });
      // One entry a command: a screen is built once.
      assert.equal(await page.getByTestId('palette-item').filter({ hasText: words }).count(), 1);
      await page.getByTestId('palette-item').filter({ hasText: words }).first().click({ timeout: TIMEOUT });
      await page.getByTestId('palette').waitFor({ state: 'detached', timeout: TIMEOUT });
    };
    const offered = async (words) => {
      await page.keyboard.press('Control+k');
      await page.getByTestId('palette-input').fill(words);
      const n = await page.getByTestId('palette-item').filter({ hasText: words }).count();
      await page.keyboard.press('Escape');
      return n > 0;
    };

    await page.getByTestId('open-runner').click();
    await page.getByTestId('runner-requests').getByText('Wrong status').waitFor({ timeout: TIMEOUT });
    // The screen's main action names its keys in the palette.
    await page.keyboard.press('Control+k');
    await page.getByTestId('palette-input').fill('Start the run');
    assert.equal(await page.getByTestId('palette-item').filter({ hasText: 'Start the run' }).locator('.k-palette-kbd').innerText(), 'Ctrl+Shift+Enter');
    await page.keyboard.press('Escape');
    await act('Start the run');
    await page.getByTestId('runner-status').filter({ hasText: 'Failed' }).waitFor({ timeout: TIMEOUT });
    await page.getByTestId('runner-close').click();

    await page.getByTestId('open-perf').click();
    await page.getByTestId('perf-requests').getByText('Wrong status').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('perf-duration').fill('1000');
    await act('Start the performance run');
    await page.getByTestId('perf-status').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('perf-close').click();

    await page.getByTestId('open-mocks').click();
    await page.getByTestId('mocks').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('mock-start').waitFor({ timeout: TIMEOUT });
    // The collection has no saved examples: the start the keys asked for is refused as the button's would be.
    await page.keyboard.press('Control+Shift+Enter');
    await page.getByTestId('mock-error').filter({ hasText: 'has no examples' }).waitFor({ timeout: TIMEOUT });
    await page.getByTestId('mocks-close').click();

    await page.getByTestId('open-cookies').click();
    await page.getByTestId('cookies').waitFor({ timeout: TIMEOUT });
    await act('Refresh the cookies');
    assert.equal(await offered('Clear all cookies'), false, 'nothing to clear');
    await page.close();
  });

  it('names how many tests passed and failed on the response\'s Tests tab', { timeout: TIMEOUT }, async () => {
    await seedCollection(devhost, 'Checks', [{ name: 'Three tests', url: `${nginx.base}/json`, assertions: [status('200'), status('200'), status('201')] }]);
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('sidebar').getByText('Three tests', { exact: true }).click();
    await page.getByTestId('editor').last().getByTestId('send').click();
    await page.getByTestId('rpane-tests').filter({ hasText: '2 passed, 1 failed' }).waitFor({ timeout: TIMEOUT });
    // The history heads the day's entries, each with its host on a line of its own.
    await page.getByTestId('open-history').click();
    await page.getByTestId('history-day').filter({ hasText: /today/i }).first().waitFor({ timeout: TIMEOUT });
    const row = page.getByTestId('history-item').first();
    assert.equal((await row.locator('.history-host').innerText()).trim(), new URL(nginx.base).host);
    await page.close();
  });

  it('says a failed row\'s reason plainly, without the core\'s category before it', { timeout: TIMEOUT * 2 }, async () => {
    // Nothing listens on a port just freed.
    const closed = await freePort();
    await seedCollection(devhost, 'Closed door', [{ name: 'Knock', url: `http://127.0.0.1:${closed}/` }]);
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-runner').click();
    const runner = page.getByTestId('runner');
    await choose(page, runner.getByTestId('runner-collection'), 'Closed door');
    await runner.getByTestId('runner-requests').getByText('Knock').waitFor({ timeout: TIMEOUT });
    await runner.getByTestId('runner-start').click();
    await runner.getByTestId('runner-status').filter({ hasText: 'Errored' }).waitFor({ timeout: TIMEOUT });
    const failure = (await runner.getByTestId('runner-failure').first().textContent()).trim();
    assert.match(failure, /^Knock, iteration 1: 127\.0\.0\.1:\d+ could not be reached: .+\.$/);
    assert.doesNotMatch(failure, /transport failure/i);
    await runner.getByTestId('runner-result').first().click();
    const detail = (await runner.getByTestId('runner-detail-error').textContent()).trim();
    assert.equal(`Knock, iteration 1: ${detail}`, failure);
    await page.close();
  });
});
