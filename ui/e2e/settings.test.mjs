// The settings and backups screens in Chromium against the development host: settings changed
// on the screen (the update channel among them) are kept after a reload, a shortcut is refused as
// it is typed, and a backup file
// restores over a workspace that holds data only once the user agrees, naming the secret to
// enter again.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, startStage, tick } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

describe('the settings and backups screens', { skip }, () => {
  let stage, devhost, browser;

  before(async () => {
    stage = await startStage('settings');
    ({ devhost, browser } = stage);
  });

  after(() => stage?.stop());

  const must = async (name, args) => {
    const answer = await devhost.call(name, args);
    assert.ok(answer.ok, `${name}: ${JSON.stringify(answer.error)}`);
    return answer.value;
  };

  // Polls the host until `check` holds of what it answers, within the test's time.
  const until = async (name, check) => {
    const end = Date.now() + TIMEOUT;
    for (;;) {
      const value = await must(name);
      if (check(value)) return value;
      if (Date.now() > end) assert.fail(`${name} still answers ${JSON.stringify(value)}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };

  const settingsScreen = async (page) => {
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-settings').click();
    await page.getByTestId('settings-layout').waitFor({ timeout: TIMEOUT });
  };

  it('keeps a changed setting after a reload and refuses a shortcut as it is typed', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await settingsScreen(page);
    await choose(page, page.getByTestId('setting-density'), 'Comfortable');
    await page.getByTestId('settings-saved').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('setting-sidebar-width').fill('320');
    await page.getByTestId('setting-sidebar-width').press('Enter');
    await until('settings_get', (v) => v.layout.sidebar_width === 320);
    // The core refuses a width out of range with its own sentence, and keeps the stored one.
    await page.getByTestId('setting-sidebar-width').fill('500');
    await page.getByTestId('setting-sidebar-width').press('Enter');
    await page.getByTestId('settings-error').waitFor({ timeout: TIMEOUT });
    assert.match(await page.getByTestId('settings-error').textContent(), /^The sidebar width must be between 200 and 400\. /);
    // A width that is no number at all never reaches the core: the field says what it takes.
    await page.getByTestId('setting-sidebar-width').fill('3.5');
    await page.getByTestId('setting-sidebar-width').press('Enter');
    await page.locator('[data-testid="setting-sidebar-width"][aria-invalid="true"]').waitFor({ timeout: TIMEOUT });
    assert.equal((await must('settings_get')).layout.sidebar_width, 320);
    await page.getByTestId('setting-sidebar-width').fill('320');

    await page.getByTestId('shortcut-save').fill('Shift+K');
    const badShortcut = page.locator('[data-testid="shortcut-save"][aria-invalid="true"]');
    await badShortcut.waitFor({ timeout: TIMEOUT });
    assert.equal(await page.getByTestId('shortcuts-save').isDisabled(), true);
    await page.getByTestId('shortcut-save').fill('Mod+Shift+S');
    assert.equal(await badShortcut.count(), 0);
    await page.getByTestId('shortcuts-save').click();
    await page.getByTestId('settings-saved').waitFor({ timeout: TIMEOUT });

    await tick(page.getByTestId('setting-webview'), false);
    await until('webview_get', (v) => v.enabled === false);

    // The development host has no update server: the channel is still the user's to choose.
    await page.getByTestId('updates-unconfigured').waitFor({ timeout: TIMEOUT });
    await choose(page, page.getByTestId('setting-channel'), 'Beta');
    await until('update_get', (v) => v.channel === 'beta');

    await page.reload();
    await settingsScreen(page);
    assert.equal(await page.getByTestId('setting-density').textContent(), 'Comfortable');
    assert.equal(await page.getByTestId('setting-sidebar-width').inputValue(), '320');
    assert.equal(await page.getByTestId('shortcut-save').inputValue(), 'Mod+Shift+S');
    assert.equal(await page.getByTestId('setting-webview').isChecked(), false);
    assert.equal(await page.getByTestId('setting-channel').textContent(), 'Beta');
    const stored = await must('settings_get');
    assert.deepEqual(stored.shortcuts, { save: 'Mod+Shift+S' });
    assert.equal(stored.layout.sidebar_width, 320);
    assert.deepEqual(await must('webview_get'), { supported: false, enabled: false });
  });

  it('restores a backup file only once the user agrees to replace, naming the secret to enter again', { timeout: TIMEOUT * 3 }, async () => {
    const env = await must('environment_create', { name: 'Dev' });
    await must('environment_update', {
      id: env.id,
      name: 'Dev',
      variables: [{ name: 'token', enabled: true, secret: true, value: 's3cret' }],
    });
    const backup = await must('backup_create', { include_cookies: false });
    const file = path.join(stage.dir, backup.file_name);
    // The same environment under a new id: its secret has no value on this computer.
    const document = JSON.parse(backup.content);
    document.environments[0].id = '00000000-0000-4000-8000-0000000000aa';
    document.environments[0].name = 'Restored';
    writeFileSync(file, JSON.stringify(document));
    await must('collection_create', { name: 'Made later' });

    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-backups').click();
    await page.getByTestId('backup-file').setInputFiles(file);
    await page.getByTestId('restore-question').waitFor({ timeout: TIMEOUT });
    assert.match(await page.getByTestId('restore-question').textContent(), /Restoring replaces them with the backup's\./);
    // Nothing changed while the question is open.
    assert.deepEqual((await must('collections_list')).map((c) => c.name), ['Made later']);
    await page.getByTestId('restore-replace').click();
    await page.getByTestId('restore-missing').waitFor({ timeout: TIMEOUT });
    assert.equal((await page.getByTestId('restore-missing').textContent()).trim(), 'Restored: token');
    assert.deepEqual(await must('collections_list'), []);
    // Dev is gone; Globals is made again whenever it is asked for.
    assert.deepEqual((await must('environments_list')).filter((e) => !e.globals).map((e) => e.name), ['Restored']);
  });
});
