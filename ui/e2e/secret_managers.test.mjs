// Secret managers in Chromium against the development host, a loopback stand-in of HashiCorp
// Vault and nginx: a connection saved and tested in settings (a wrong token explained, the
// credentials never shown back), a variable of the environment editor's reference kind naming
// it, and a send whose URL carries the value read from the stand-in, echoed by nginx and shown
// masked as every secret value is.

import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, freePort, REPO, startNginx, startPython, startStage } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

async function startVault(dir) {
  const port = await freePort();
  const config = path.join(dir, 'vault.json');
  writeFileSync(
    config,
    JSON.stringify({
      log: path.join(dir, 'vault.log'),
      vault: { token: 'vt-e2e', kv: { 'secret/app': { latest: { password: 'hunter-e2e', user: 'app' } } } },
    }),
  );
  const source = readFileSync(path.join(REPO, 'libs/api-app/tests/data/managers/standin.py'), 'utf8');
  const peer = await startPython(dir, 'standin.py', source, [port, config], [port]);
  return { ...peer, base: `http://127.0.0.1:${port}`, log: path.join(dir, 'vault.log') };
}

describe('secret managers', { skip }, () => {
  let stage, devhost, browser, nginx, vault;

  before(async () => {
    stage = await startStage('secrets', {
      nginx: (d) => startNginx(path.join(d, 'nginx')),
      vault: startVault,
    });
    ({ devhost, browser } = stage);
    ({ nginx, vault } = stage.peers);
  });

  after(() => stage?.stop());

  it('saves and tests a connection, then sends the value a reference reads through it', { timeout: TIMEOUT * 4 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-settings').click();
    const section = page.getByTestId('settings-secret-managers');
    await section.waitFor({ timeout: TIMEOUT });
    await section.getByTestId('secret-connections-empty').waitFor();

    // A wrong token first: saved, and the test says why it fails.
    await section.getByTestId('secret-connection-name').fill('Vault');
    await section.getByTestId('secret-connection-address').fill(vault.base);
    assert.equal(await section.getByTestId('secret-credential-token').getAttribute('type'), 'password');
    await section.getByTestId('secret-credential-token').fill('not-the-token');
    await section.getByTestId('secret-connection-save').click();
    const row = section.getByTestId('secret-connection').filter({ hasText: 'Vault' });
    await row.waitFor({ timeout: TIMEOUT });
    assert.equal(await row.getByTestId('secret-connection-provider').innerText(), 'HashiCorp Vault');
    assert.equal(await row.getByTestId('secret-connection-credentials').innerText(), 'credentials stored');
    await row.getByTestId('secret-connection-test').click();
    const tested = row.getByTestId('secret-connection-tested');
    await tested.waitFor({ timeout: TIMEOUT });
    assert.equal(
      await tested.innerText(),
      "HashiCorp Vault refused the credentials: permission denied. Check the connection's credentials in Secret managers.",
    );

    // The stored token is never shown back: editing starts from an empty field.
    await row.getByTestId('secret-connection-edit').click();
    assert.equal(await section.getByTestId('secret-connection-address').inputValue(), vault.base);
    assert.equal(await section.getByTestId('secret-credential-token').inputValue(), '');
    await section.getByTestId('secret-credential-token').fill('vt-e2e');
    await section.getByTestId('secret-connection-save').click();
    await section.getByTestId('secret-connection-cancel').waitFor({ state: 'detached', timeout: TIMEOUT });
    await row.getByTestId('secret-connection-test').click();
    await row.getByTestId('secret-connection-tested').filter({ hasText: 'signed in' }).waitFor({ timeout: TIMEOUT });
    assert.equal(await row.getByTestId('secret-connection-tested').innerText(), 'Quenlade signed in to HashiCorp Vault through Vault.');
    assert.ok(!(await page.content()).includes('vt-e2e'));
    await page.getByTestId('settings-close').click();

    // A variable read from the connection, made in the environment editor.
    await page.getByTestId('open-environments').click();
    await page.getByTestId('new-environment').fill('Stage');
    await page.getByTestId('new-environment').press('Enter');
    const editor = page.getByTestId('environment-editor');
    await editor.waitFor({ timeout: TIMEOUT });
    await editor.getByTestId('variable-add').click();
    await page.keyboard.type('db');
    const variable = editor.getByTestId('variable-row').last();
    await choose(page, variable.getByTestId('variable-kind'), 'Secret manager');
    await choose(page, variable.getByTestId('reference-provider'), 'HashiCorp Vault');
    await variable.getByTestId('reference-connection').fill('Vault');
    await variable.getByTestId('reference-path').fill('secret/app');
    await variable.getByTestId('reference-field').fill('password');
    await editor.getByTestId('environment-save').click();
    await editor.getByTestId('environment-activate').click();
    await page.waitForFunction(() => document.querySelector('[data-testid=env-picker]')?.dataset.active !== '');
    const stored = (await devhost.must('environments_list', {})).find((e) => e.name === 'Stage');
    const view = await devhost.must('environment_get', { id: stored.id });
    assert.deepEqual(view.variables[0].reference, { provider: 'vault', connection: 'Vault', path: 'secret/app', field: 'password', version: null });

    await page.getByTestId('open-collections').click();
    await page.getByTestId('new-request').click();
    const request = page.getByTestId('editor').last();
    await request.getByTestId('url').fill(`${nginx.base}/echo?v={{db}}`);
    await request.getByTestId('send').click();
    const response = page.getByTestId('response').last();
    await response.getByTestId('status').waitFor({ timeout: TIMEOUT });
    assert.match(await response.getByTestId('status').innerText(), /^200/);
    const body = response.getByTestId('body');
    await body.locator('.cm-content').waitFor({ timeout: TIMEOUT });
    // nginx echoed the value it was sent; the answer shows a secret's value masked.
    assert.match((await body.locator('.cm-content').innerText()).trim(), /^\*+$/);
    // The history keeps the request without the value.
    const history = await devhost.must('history_list', {});
    assert.ok(history[0].url.startsWith(`${nginx.base}/echo?v=`) && !history[0].url.includes('hunter-e2e'), history[0].url);
    assert.ok(readFileSync(vault.log, 'utf8').includes('/v1/secret/data/app'));
    await page.close();
  });
});
