// The API documents screen in Chromium against the development host: a Swagger 2 document linted
// (its missing host is the no-servers finding, and the severity filter hides it), two versions
// compared (a removed operation shown as breaking and counted), a collection exported as OpenAPI
// with the export's warnings, and a Swagger 2 document imported as folders per tag.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, startStage, tick } from './harness.mjs';

const host = findDevHost();
const skip = !host ? 'no development host binary in build/san or build/gcc (build it first)' : false;
const TIMEOUT = 30_000;

const SWAGGER = JSON.stringify({
  swagger: '2.0',
  info: { title: 'Pets', version: '1' },
  paths: {
    '/pets': { get: { operationId: 'listPets', summary: 'List', tags: ['pets'], responses: { 200: { description: 'ok' } } } },
    '/pets/{id}': {
      delete: { operationId: 'deletePet', summary: 'Delete', tags: ['pets'], parameters: [{ name: 'id', in: 'path', type: 'string' }], responses: { 204: { description: 'gone' } } },
    },
  },
});

const HEAD = `swagger: "2.0"
info: {title: Pets, version: "2"}
paths:
  /pets:
    get: {operationId: listPets, summary: List, tags: [pets], responses: {"200": {description: ok}}}
`;

describe('the API documents screen', { skip }, () => {
  let stage, devhost, browser;

  before(async () => {
    stage = await startStage('api-check');
    ({ devhost, browser } = stage);
  });

  after(() => stage?.stop());

  it('lints a Swagger 2 document and filters its findings by severity', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-api-check').click();
    // The document comes from a file the way a user keeps it.
    await page.getByTestId('lint-file').setInputFiles({ name: 'petstore.json', mimeType: 'application/json', buffer: Buffer.from(SWAGGER) });
    await page.waitForFunction((text) => document.querySelector('[data-testid=lint-document]')?.value === text, SWAGGER, { timeout: TIMEOUT });
    await page.getByTestId('lint-run').click();
    const finding = page.getByTestId('lint-finding').filter({ has: page.locator('[data-rule=no-servers]') });
    await finding.waitFor({ timeout: TIMEOUT });
    assert.match(await finding.textContent(), /the document names no server/);
    assert.equal(await finding.locator('[data-rule]').getAttribute('data-severity'), 'warning');
    await tick(page.getByTestId('lint-show-warning'), false);
    await page.waitForFunction(() => !document.querySelector('[data-testid=lint-finding] [data-severity=warning]'), null, { timeout: TIMEOUT });

    // A rule configuration that turns the rule off leaves no such finding.
    await tick(page.getByTestId('lint-show-warning'));
    await tick(page.getByTestId('lint-use-rules'));
    await page.getByTestId('lint-rules').fill('rules: {no-servers: off}');
    await page.getByTestId('lint-run').click();
    await page.waitForFunction(() => !document.querySelector('[data-testid=lint-finding] [data-rule=no-servers]'), null, { timeout: TIMEOUT });
    await page.getByTestId('lint-rules').fill('version: 1');
    await page.getByTestId('lint-run').click();
    await page.getByTestId('lint-error').waitFor({ timeout: TIMEOUT });
    assert.match(await page.getByTestId('lint-error').textContent(), /rule set number 1, quoted/);
  });

  it('compares two versions and counts the removed operation as breaking', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-api-check').click();
    await page.getByTestId('api-mode-compare').click();
    await page.getByTestId('compare-before').fill(SWAGGER);
    await page.getByTestId('compare-head').fill(HEAD);
    await page.getByTestId('compare-run').click();
    const group = page.getByTestId('compare-group-breaking');
    await group.waitFor({ timeout: TIMEOUT });
    assert.match(await group.textContent(), /DELETE deletePet.*the operation was removed/);
    assert.equal(await page.getByTestId('compare-breaking').textContent(), '1 change fails the check.');
    await choose(page, page.getByTestId('compare-fail-on'), 'Nothing');
    await page.getByTestId('compare-run').click();
    await page.waitForFunction(
      () => document.querySelector('[data-testid=compare-breaking]')?.textContent === 'Nothing fails the check.',
      null,
      { timeout: TIMEOUT },
    );
  });

  it('exports a collection as OpenAPI and shows its warnings', { timeout: TIMEOUT * 2 }, async () => {
    const made = await devhost.call('collection_create', { name: 'Shop' });
    assert.ok(made.ok, JSON.stringify(made.error));
    const collection = made.value.collection;
    const node = await devhost.call('node_create', {
      collection_id: collection.id,
      revision: made.value.revision,
      parent_id: null,
      kind: 'request',
      name: 'List orders',
    });
    assert.ok(node.ok, JSON.stringify(node.error));
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-api-check').click();
    await page.getByTestId('api-mode-export').click();
    await page.getByTestId('export-run').click();
    await page.getByTestId('export-file').waitFor({ timeout: TIMEOUT });
    assert.equal(await page.getByTestId('export-file').textContent(), 'Shop.openapi.json');
    assert.deepEqual(await page.getByTestId('export-note').allTextContents(), [
      'List orders: its URL has no server and path to write.',
    ]);
    assert.match(await page.getByTestId('export-content').getAttribute('data-content'), /"openapi": "3.0.3"/);
  });

  it('imports a pasted Swagger 2 document as one folder per tag and commits it', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const document = JSON.stringify({
      swagger: '2.0',
      info: { title: 'Kennel', version: '1' },
      host: 'api.test',
      basePath: '/v1',
      schemes: ['https'],
      paths: {
        '/pets': { get: { summary: 'List pets', tags: ['pets'], responses: { 200: { description: 'ok' } } } },
        '/owners/{id}': {
          get: { summary: 'Get owner', tags: ['owners'], parameters: [{ name: 'id', in: 'path', required: true, type: 'string' }], responses: { 200: { description: 'ok' } } },
        },
      },
    });
    await page.getByTestId('open-import').click();
    const dialog = page.getByTestId('import-dialog');
    await dialog.waitFor({ timeout: TIMEOUT });
    await choose(page, dialog.getByTestId('import-kind'), 'OpenAPI or Swagger');
    await dialog.getByTestId('import-text').fill(document);
    await dialog.getByTestId('import-preview-button').click();
    await dialog.getByTestId('import-preview').waitFor({ timeout: TIMEOUT });
    assert.equal((await dialog.getByTestId('import-counts').textContent()).trim(), 'Kennel: 2 folders, 2 requests');
    await dialog.getByTestId('import-commit').click();
    await dialog.waitFor({ state: 'detached', timeout: TIMEOUT });
    const collection = page.getByTestId('collection').filter({ hasText: 'Kennel' });
    await collection.waitFor({ timeout: TIMEOUT });
    // The tree is one flat list: the collection's rows carry its id.
    const id = await collection.getAttribute('data-collection');
    const rows = page.locator(`[data-collection="${id}"]`);
    for (const name of ['pets', 'owners', 'List pets', 'Get owner']) await rows.getByText(name, { exact: true }).first().waitFor({ timeout: TIMEOUT });
    await page.close();
  });
});
