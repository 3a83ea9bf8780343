// The import dialog in Chromium against the development host, for files with losses: a pasted
// Bruno request whose assertions the model cannot all check, a .http file with a directive it
// does not read, and a Bruno folder whose scripts use Bruno's own script objects. The preview
// lists each report line under its severity, and never says that everything came across.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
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

// A collection folder: the folder's own script and a request's tests are written for Bruno's
// objects (bru, res, test, expect), which the scripts here do not have.
const BRUNO_FOLDER = {
  'bruno.json': '{"version": "1", "name": "Shop", "type": "collection"}',
  'users/folder.bru': 'meta {\n  name: Users\n}\n\nscript:pre-request {\n  bru.setVar("page", 1);\n}\n',
  'users/list.bru': `meta {
  name: list
  seq: 1
}

get {
  url: http://127.0.0.1/users
  body: none
}

tests {
  test("lists", function () {
    expect(res.getStatus()).to.equal(200);
  });
}
`,
};

describe('the import dialog with losses', { skip }, () => {
  let stage, devhost, browser, folder;

  before(async () => {
    stage = await startStage('imports');
    ({ devhost, browser } = stage);
    folder = mkdtempSync(path.join(tmpdir(), 'quenlade-bruno-'));
    for (const [name, text] of Object.entries(BRUNO_FOLDER)) {
      mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
      writeFileSync(path.join(folder, name), text);
    }
  });

  after(() => {
    stage?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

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

  it('names the scripts of a Bruno folder that use Bruno\'s own script objects', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const dialog = await previewOf(page, 'Bruno collection', folder);
    const tail =
      "script objects of Bruno's that this build does not give a script: they are kept as written and stop with an error when they run, until they are rewritten for pm).";
    // Brought in as written, for the user to rewrite: the nearest thing there is here.
    assert.deepEqual(await lines(dialog, 'approximated'), [
      `Users/folder.bru (its scripts, which run for every request below it, use bru, ${tail}`,
      `Users (the scripts of 1 request use expect, res and test, ${tail}`,
    ]);
    assert.equal(await dialog.getByText('Everything in it comes across as it is.').count(), 0);
    await page.close();
  });
});
