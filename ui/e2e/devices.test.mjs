// Shared secrets in Chromium, against two development hosts and the stand-in organisation server:
// an environment made shared in its editor, a second device enrolled from the Devices section and
// approved on the first by typing the code it shows (a wrong code refused as text), the shared
// value opened on the second device, and a recovery key shown once and used again.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { REPO, choose, findDevHost, freePort, startDevHost, startPython, startStage, tick } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;
const ACME = '6f1c2a3e-0000-4000-8000-0000000000a1';
const REMOTE = '6f1c2a3e-0000-4000-8000-00000000c001';
const SERVER = readFileSync(path.join(REPO, 'libs/test-support/peers/org_server.py'), 'utf8');
const VALUE = 'e2e-shared-value-7Qx';

describe('devices and shared secrets', { skip }, () => {
  let stage, first, second, browser, server;

  before(async () => {
    const port = await freePort();
    server = `http://127.0.0.1:${port}`;
    stage = await startStage('devices', { org: (dir) => startPython(dir, 'org_server.py', SERVER, [port], [port]) });
    ({ devhost: first, browser } = stage);
    mkdirSync(path.join(stage.dir, 'data-second'));
    second = await startDevHost(path.join(stage.dir, 'data-second'));
    await control('POST', '/_control/config', {
      workspaces: { [ACME]: [{ id: REMOTE, name: 'Payments', permissions: ['collection:write'] }] },
    });
  });

  after(async () => {
    await second?.stop();
    await stage?.stop();
  });

  async function control(method, route, body) {
    const r = await fetch(`${server}${route}`, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    return r.json();
  }

  const until = async (what, read, check) => {
    const end = Date.now() + TIMEOUT;
    for (;;) {
      const value = await read();
      if (check(value)) return value;
      if (Date.now() > end) assert.fail(`${what} still reads ${JSON.stringify(value)}`);
      await new Promise((r) => setTimeout(r, 200));
    }
  };

  // Signs the host in as the stand-in's browser page would, and opens the server workspace.
  async function join(devhost) {
    const started = await devhost.must('account_sign_in', { server });
    const finishing = devhost.call('account_sign_in_finish');
    await fetch(started.url);
    const finished = await finishing;
    assert.ok(finished.ok, JSON.stringify(finished));
    const list = await devhost.must('workspaces_list');
    const payments = list.workspaces.find((w) => w.name === 'Payments');
    await devhost.must('workspace_switch', { id: payments.id });
  }

  async function openDevices(page) {
    await page.getByTestId('open-settings').click();
    const section = page.getByTestId('settings-devices');
    await section.waitFor({ timeout: TIMEOUT });
    await section.getByTestId('device-code').waitFor({ timeout: TIMEOUT });
    return section;
  }

  it('approves one device from another and keeps a recovery key', { timeout: TIMEOUT * 8 }, async () => {
    await join(first);
    await join(second);

    // The first device shares an environment from its editor.
    const page = await browser.page(first);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-environments').click();
    await page.getByTestId('new-environment').fill('Shared stage');
    await page.getByTestId('new-environment').press('Enter');
    const editor = page.getByTestId('environment-editor');
    await editor.waitFor({ timeout: TIMEOUT });
    await editor.getByTestId('variable-add').click();
    await page.keyboard.type('token');
    const variable = editor.getByTestId('variable-row').last();
    await choose(page, variable.getByTestId('variable-kind'), 'Secret');
    await variable.locator('input.value').fill(VALUE);
    await tick(editor.getByTestId('environment-shared'), true);
    await editor.getByTestId('environment-save').click();
    const stored = await until(
      'the shared environment',
      async () => (await first.must('environments_list')).find((e) => e.name === 'Shared stage'),
      (e) => e?.shared === true,
    );
    const held = await until('the sealed value', () => control('GET', '/_control/shared/state'), (s) => Object.keys(s.values[REMOTE] ?? {}).length === 1);
    assert.ok(!JSON.stringify(held).includes(VALUE));

    // The second device enrols from its Devices section and shows its code.
    const other = await browser.page(second);
    await other.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const theirs = await openDevices(other);
    await theirs.getByTestId('device-enrol').click();
    await theirs.getByTestId('device-enrolled').waitFor({ timeout: TIMEOUT });
    const code = (await theirs.getByTestId('device-code').textContent()).trim();
    assert.match(code, /^[0-9A-Z]{4}(-[0-9A-Z]{4}){3}$/);

    // The first device lists it with that code; a wrong code is refused as text.
    const mine = await openDevices(page);
    await mine.getByTestId('device-refresh').click();
    const waiting = mine.getByTestId('device-pending');
    await waiting.waitFor({ timeout: TIMEOUT });
    assert.equal((await waiting.getByTestId('device-pending-code').textContent()).trim(), code);
    const wrong = (code[0] === 'A' ? 'B' : 'A') + code.slice(1);
    // A reload of the list while a code is being typed (the section reloads on its own, after
    // each action and on opening; Refresh pressed from script leaves the focus where it is, as
    // those do) keeps the field, its focus and what was typed.
    const field = waiting.getByTestId('device-approve-code');
    await field.focus();
    await page.keyboard.type(wrong.slice(0, 5));
    const reloaded = page.waitForResponse((r) => r.url().endsWith('/call/device_pending'));
    await mine.getByTestId('device-refresh').evaluate((button) => button.click());
    await (await reloaded).finished();
    await page.keyboard.type(wrong.slice(5));
    assert.equal(await field.inputValue(), wrong);
    await waiting.getByTestId('device-approve').click();
    await mine.getByTestId('devices-error').waitFor({ timeout: TIMEOUT });
    assert.match(await mine.getByTestId('devices-error').textContent(), /The codes do not match\./);
    await waiting.getByTestId('device-approve-code').fill(code.toLowerCase().replaceAll('-', ' '));
    await waiting.getByTestId('device-approve').click();
    await mine.getByTestId('devices-note').filter({ hasText: 'Approved for 1 workspace.' }).waitFor({ timeout: TIMEOUT });
    await until('the waiting devices', () => mine.getByTestId('device-pending').count(), (n) => n === 0);

    // The second device opens the value once sync has brought the environment.
    const arrived = await until(
      'the environment on the second device',
      async () => (await second.must('environments_list')).find((e) => e.id === stored.id),
      (e) => e?.shared === true,
    );
    assert.equal(await second.must('environment_reveal', { id: arrived.id, name: 'token' }), VALUE);

    // A recovery key is shown once; the second device takes it and opens the shared environment.
    await mine.getByTestId('device-recovery-create').click();
    const shown = mine.getByTestId('recovery-key');
    await shown.waitFor({ timeout: TIMEOUT });
    const key = (await shown.textContent()).trim();
    assert.equal(key.length, 69);
    await mine.getByTestId('recovery-done').click();
    assert.equal(await mine.getByTestId('recovery-key').count(), 0);
    assert.ok(!(await page.content()).includes(key));
    await theirs.getByTestId('recovery-use-key').fill(key.toLowerCase());
    await theirs.getByTestId('recovery-use').click();
    await theirs.getByTestId('devices-note').filter({ hasText: 'The recovery key opened 1 shared environment.' }).waitFor({ timeout: TIMEOUT });
    const log = await control('GET', '/_control/log');
    assert.ok(!JSON.stringify(log).includes(VALUE));
    assert.ok(!JSON.stringify(log).includes(key));
    await other.close();
    await page.close();
  });
});
