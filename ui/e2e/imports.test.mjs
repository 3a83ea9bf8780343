// The import dialog in Chromium against the development host, for files with losses: a pasted
// Bruno request whose assertions the model cannot all check, and a .http file with a directive
// it does not read. The preview lists each report line under its severity, and never says that
// everything came across.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, startStage } from './harness.mjs';

const host = findDevHost();
const skip = !host ? 'no development host binary in build/san or build/gcc (build it first)' : false;
const TIMEOUT = 30_000;

const BRU = `meta {
  name: remove
}

delete {
  url: http://127.0.0.1/items/7
  body: none
}

assert {
  res.status: eq 204
  res.body.id: isNumber
  ~res.responseTime: lt 500
}
`;

const HTTP = `### login
# @no-redirect
# @timeout 5
POST http://127.0.0.1/login
`;

describe('the import dialog with losses', { skip }, () => {
  let stage, devhost, browser;

  before(async () => {
    stage = await startStage('imports');
    ({ devhost, browser } = stage);
  });

  after(() => stage?.stop());

  const previewOf = async (page, kind, text) => {
    await page.getByTestId('open-import').click();
    const dialog = page.getByTestId('import-dialog');
    await dialog.waitFor({ timeout: TIMEOUT });
    await choose(page, dialog.getByTestId('import-kind'), kind);
    await dialog.getByTestId('import-text').fill(text);
    await dialog.getByTestId('import-preview-button').click();
    await dialog.getByTestId('import-preview').waitFor({ timeout: TIMEOUT });
    return dialog;
  };
  const lines = async (dialog, severity) =>
    (await dialog.getByTestId(`import-warnings-${severity}`).getByTestId('import-warning').allTextContents()).map((t) => t.trim());

  it('shows each line of the report under its severity', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });

    let dialog = await previewOf(page, 'Bruno collection', BRU);
    assert.deepEqual(await lines(dialog, 'lost'), [
      'Assert res.body.id (the operator isNumber is not one this build checks, so the assertion was left out).',
    ]);
    assert.deepEqual(await lines(dialog, 'skipped'), ['Assert ~res.responseTime (a disabled assertion, which was left out).']);
    assert.equal(await dialog.getByText('Everything in it comes across as it is.').count(), 0);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached', timeout: TIMEOUT });

    dialog = await previewOf(page, '.http file', HTTP);
    assert.deepEqual(await lines(dialog, 'skipped'), ['Login: # @timeout 5 (a request directive this build does not read).']);
    assert.equal(await dialog.getByText('Everything in it comes across as it is.').count(), 0);
    await page.close();
  });
});
