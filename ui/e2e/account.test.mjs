// The account, the workspace switcher and the sync badge in Chromium, against the development host
// and the stand-in organisation server: signing in through the shown address in a second page, the
// devices, switching to a server workspace, an edited request reaching the server with the badge
// back to idle, a refused document cleared from the badge, and signing out.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { REPO, controlOf, findDevHost, freePort, seedCollection, startPython, startStage, until } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;
const ACME = '6f1c2a3e-0000-4000-8000-0000000000a1';
const REMOTE = '6f1c2a3e-0000-4000-8000-00000000c001';
const SERVER = readFileSync(path.join(REPO, 'libs/test-support/peers/org_server.py'), 'utf8');

describe('the account, the workspace switcher and the sync badge', { skip }, () => {
  let stage, devhost, browser, server, control;

  before(async () => {
    const port = await freePort();
    server = `http://127.0.0.1:${port}`;
    control = controlOf(server);
    stage = await startStage('account', { org: (dir) => startPython(dir, 'org_server.py', SERVER, [port], [port]) });
    ({ devhost, browser } = stage);
    await control('POST', '/_control/config', {
      workspaces: { [ACME]: [{ id: REMOTE, name: 'Payments', permissions: ['collection:write'] }] },
    });
  });

  after(() => stage?.stop());


  it('signs in, syncs an edit, clears a refusal and signs out', { timeout: TIMEOUT * 6 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    // Signed out, the badge shows nothing and the switcher offers the local workspace.
    assert.equal(await page.getByTestId('sync-badge').count(), 0);

    await page.getByTestId('open-account').click();
    // A refusal is shown as text, and nothing is saved.
    await page.getByTestId('sign-in-address').fill('http://192.168.1.2');
    await page.getByTestId('sign-in-start').click();
    await page.getByTestId('account-error').waitFor({ timeout: TIMEOUT });
    assert.match(await page.getByTestId('account-error').textContent(), /Only 127\.0\.0\.1 or \[::1\] may use http/);

    // Sign in, then Cancel: the waiting finish ends and the form comes back.
    await page.getByTestId('sign-in-address').fill(server);
    await page.getByTestId('sign-in-start').click();
    await page.getByTestId('sign-in-url').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('sign-in-cancel').click();
    await page.getByTestId('sign-in-start').waitFor({ timeout: TIMEOUT });

    // The shown address signs in from a second page, as the system browser would.
    await page.getByTestId('sign-in-start').click();
    const link = page.getByTestId('sign-in-url');
    await link.waitFor({ timeout: TIMEOUT });
    const address = await link.getAttribute('href');
    assert.ok(address.startsWith(`${server}/api/v1/oauth/desktop/authorize?`), address);
    const browserPage = await browser.context.newPage();
    await browserPage.goto(address);
    await page.getByTestId('account-signed-in').waitFor({ timeout: TIMEOUT });
    assert.equal(await page.getByTestId('account-email').textContent(), 'ada@example.com');
    await browserPage.close();

    // Devices: this computer is listed; renamed; another device removed.
    await page.getByTestId('device').first().waitFor({ timeout: TIMEOUT });
    const other = await control('POST', '/_control/refresh', {});
    await page.getByTestId('open-account').click();
    await page.getByTestId('open-account').click();
    await until('the devices', () => page.getByTestId('device').count(), (n) => n === 2);
    const mine = page.getByTestId('device').filter({ hasText: 'this computer' });
    await mine.getByTestId('device-rename').click();
    await page.getByTestId('device-rename-input').fill('Work laptop');
    await page.getByTestId('device-rename-save').click();
    await until('the renamed device', () => mine.getByTestId('device-name').textContent(), (t) => t === 'Work laptop');
    const theirs = page.getByTestId('device').filter({ hasNotText: 'this computer' });
    await theirs.getByTestId('device-remove').click();
    await until('the devices', () => page.getByTestId('device').count(), (n) => n === 1);
    assert.ok(other.device);
    await page.getByTestId('account-close').click();

    // The switcher lists the server workspace; switching lands in it and sync follows.
    await page.getByTestId('workspace-current').click();
    await page.getByTestId('workspace-option').filter({ hasText: 'Acme / Payments' }).click();
    await until('the current workspace', () => page.getByTestId('workspace-current').textContent(), (t) => t === 'Acme / Payments');
    await page.getByTestId('sync-badge').waitFor({ timeout: TIMEOUT });
    await until('the badge', () => page.getByTestId('sync-badge').getAttribute('data-state'), (s) => s === 'idle');

    // An edited request reaches the server, and the badge comes back to idle with nothing to send.
    const seeded = await seedCollection(devhost, 'Orders', [{ name: 'List orders', url: 'https://api.example.test/orders' }]);
    // The page reads the tree made behind its back again.
    await page.reload();
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('request-node').filter({ hasText: 'List orders' }).locator('button.link').click();
    const editor = page.getByTestId('editor').last();
    await editor.getByTestId('url').fill('https://api.example.test/orders?page=2');
    await editor.getByTestId('save').click();
    const held = await until(
      'the server copy',
      () => control('GET', `/_control/sync/state?workspace=${REMOTE}`),
      (state) => JSON.stringify(state.documents[`collection/${seeded.id}`] ?? {}).includes('orders?page=2'),
    );
    assert.ok(held.pushes);
    await until('the badge', () => page.getByTestId('sync-badge').getAttribute('data-state'), (s) => s === 'idle');
    assert.equal(await page.getByTestId('sync-pending').count(), 0);

    // A document the server refuses is set aside, named on the badge, and cleared from it.
    await control('POST', '/_control/script', {
      method: 'POST',
      path: `/api/v1/organisations/${ACME}/sync/${REMOTE}/push`,
      status: 422,
      body: { detail: 'write 1: names may not start with a dot' },
    });
    await devhost.must('collection_create', { name: '.hidden' });
    await page.getByTestId('sync-refused-count').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('sync-state').click();
    const refused = page.getByTestId('sync-refused');
    await refused.waitFor({ timeout: TIMEOUT });
    assert.match(await refused.textContent(), /\.hidden: Names may not start with a dot\./);
    await refused.getByTestId('sync-refused-clear').click();
    await until('the refusals', () => page.getByTestId('sync-refused').count(), (n) => n === 0);

    // Signing out leaves the server workspace; the badge goes with it.
    await page.getByTestId('open-account').click();
    await page.getByTestId('sign-out').click();
    await page.getByTestId('sign-in-start').waitFor({ timeout: TIMEOUT });
    await until('the badge', () => page.getByTestId('sync-badge').count(), (n) => n === 0);
    await page.close();
  });
});
