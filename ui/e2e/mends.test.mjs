// Three things the screens used to get wrong, in Chromium against the development host: a cURL
// command from the import dialog opens as a request instead of being refused; the environment
// select keeps the active environment after a git link reads everything again; the secrets
// section says what the development host really does with secrets. Beside them, the screens that
// had no way to reach a command: duplicating an environment, revealing a secret, the system
// proxy and the About view.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, seedCollection, startEcho, startStage, until } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

describe('mended screens', { skip }, () => {
  let stage, devhost, browser, echo;

  before(async () => {
    stage = await startStage('mends', { echo: startEcho });
    ({ devhost, browser } = stage);
    ({ echo } = stage.peers);
  });

  after(() => stage?.stop());

  it('opens a cURL command as a request that sends what the command says', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-import').click();
    const dialog = page.getByTestId('import-dialog');
    await choose(page, dialog.getByTestId('import-kind'), 'cURL command');
    await dialog.getByTestId('import-text').fill(`curl -X POST '${echo.base}/orders?src=curl' -H 'X-Trace: t-1' -d 'qty=2'`);
    await dialog.getByTestId('import-preview-button').click();
    await dialog.getByTestId('import-counts').filter({ hasText: `POST ${echo.base}/orders?src=curl` }).waitFor({ timeout: TIMEOUT });
    assert.equal(await dialog.getByTestId('import-commit').innerText(), 'Open as request');
    await dialog.getByTestId('import-commit').click();
    await dialog.waitFor({ state: 'detached' });

    const editor = page.locator('.tab-body:not([hidden]) [data-testid=editor]');
    assert.equal(await editor.getByTestId('url').inputValue(), `${echo.base}/orders?src=curl`);
    const before = echo.received.length;
    await editor.getByTestId('send').click();
    await until('the send', () => echo.received.length, (n) => n === before + 1);
    const got = echo.received.at(-1);
    assert.equal(got.method, 'POST');
    assert.equal(got.url, '/orders?src=curl');
    assert.equal(got.headers['x-trace'], 't-1');
    assert.equal(got.body.toString(), 'qty=2');
    await page.close();
  });

  it('keeps the active environment in its select after a git link', { timeout: TIMEOUT * 2 }, async () => {
    const env = await devhost.must('environment_create', { name: 'Staging' });
    await devhost.must('environment_set_active', { id: env.id });
    await seedCollection(devhost, 'Linked', [{ name: 'One', url: 'http://127.0.0.1/one' }]);
    const remote = path.join(stage.dir, 'remote.git');
    execFileSync('git', ['init', '-q', '--bare', '-b', 'main', remote]);

    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const picker = page.getByTestId('env-picker');
    await until('the active environment', () => picker.getAttribute('data-active'), (v) => v === env.id);
    await page.getByTestId('open-git').click();
    await choose(page, page.getByTestId('git-collection'), 'Linked');
    await page.getByTestId('git-folder').fill(path.join(stage.dir, 'work'));
    await page.getByTestId('git-remote').fill(`file://${remote}`);
    await page.getByTestId('git-link').click();
    await page.getByTestId('git-status').waitFor({ timeout: TIMEOUT });
    // The link read every list again; the select still names the active environment.
    await until('the environment after the link', () => page.getByTestId('active-environment').textContent(), (t) => t?.trim() === 'Staging');
    assert.equal(await picker.getAttribute('data-active'), env.id);
    await page.close();
  });

  it('says the development host keeps secrets in memory', { timeout: TIMEOUT }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-settings').click();
    const text = await page.getByTestId('secrets-store').innerText();
    assert.match(text, /in memory/);
    assert.doesNotMatch(text, /keychain/);
    await page.close();
  });
  it('duplicates an environment with its secret, and shows a secret value only when asked', { timeout: TIMEOUT * 2 }, async () => {
    const env = await devhost.must('environment_create', { name: 'Payments' });
    await devhost.must('environment_update', {
      id: env.id,
      name: 'Payments',
      colour: env.colour,
      protected: false,
      shared: false,
      revision: env.revision,
      variables: [{ name: 'api_key', enabled: true, secret: true, value: 'sk-live-42' }],
    });
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-environments').click();
    await page.getByTestId('environment').filter({ hasText: 'Payments' }).click();
    const editor = page.locator('.tab-body:not([hidden]) [data-testid=environment-editor]');
    const value = editor.getByTestId('variable-value').first();
    await value.waitFor({ timeout: TIMEOUT });
    assert.equal(await value.getAttribute('type'), 'password');
    assert.equal(await value.inputValue(), '');
    await editor.getByTestId('variable-reveal').click();
    await until('the revealed value', () => value.inputValue(), (v) => v === 'sk-live-42');
    assert.equal(await value.getAttribute('type'), 'text');

    await editor.getByTestId('environment-duplicate').click();
    const copy = await until('the copy', async () => (await devhost.must('environments_list')).filter((e) => e.name !== 'Payments' && e.name.startsWith('Payments')), (l) => l.length === 1);
    const revealed = await devhost.must('environment_reveal', { id: copy[0].id, name: 'api_key' });
    assert.equal(revealed, 'sk-live-42');
    // The copy opens in its own tab.
    const name = page.locator('.tab-body:not([hidden]) [data-testid=environment-name]');
    await until('the copy in its tab', () => name.inputValue(), (v) => v === copy[0].name);
    await page.close();
  });

  it('shows the system proxy and what build this is', { timeout: TIMEOUT }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-settings').click();
    await page.locator('[data-testid=system-proxy-lines], [data-testid=system-proxy-none]').first().waitFor({ timeout: TIMEOUT });
    const info = await devhost.must('app_info');
    assert.equal(await page.getByTestId('about-version').innerText(), info.version);
    assert.equal(await page.getByTestId('about-name').innerText(), info.name);
    await page.close();
  });
});
