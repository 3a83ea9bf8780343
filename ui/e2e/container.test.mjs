// A collection's and a folder's own tab in Chromium against the development host: the
// collection's auth and the folder's variable, each saved from its tab, reach the request inside
// the folder when it is sent; a save over a collection changed elsewhere reads it again, a
// folder's save then goes through, the collection's save says so and goes through the next time.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, rowAction, seedCollection, startEcho, startStage, until } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

describe('collection and folder tabs', { skip }, () => {
  let stage, devhost, browser, echo, shop;

  before(async () => {
    stage = await startStage('container', { echo: startEcho });
    ({ devhost, browser } = stage);
    ({ echo } = stage.peers);
    shop = await seedCollection(devhost, 'Shop', [{ name: 'Item', url: `${echo.base}/{{item_path}}` }]);
    let view = await devhost.must('node_create', { collection_id: shop.id, revision: shop.revision, parent_id: null, kind: 'folder', name: 'Catalog', protocol: null });
    const folderId = view.node_id;
    view = await devhost.must('node_move', { collection_id: shop.id, revision: view.revision, node_id: shop.requests[0].id, new_parent_id: folderId, index: 0 });
    shop.folderId = folderId;
  });

  after(() => stage?.stop());

  const body = (page) => page.locator('.tab-body:not([hidden])');
  const openSettings = async (row) => {
    await rowAction(row, 'open-container');
  };
  const save = async (page) => {
    await body(page).getByTestId('container-save').click();
    await body(page).getByTestId('container-saved').waitFor({ timeout: TIMEOUT });
  };

  it("sends a request with its collection's auth and its folder's variable", { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const collectionRow = page.getByTestId('collection-node').filter({ hasText: 'Shop' }).getByTestId('node-row').first();
    await collectionRow.waitFor({ timeout: TIMEOUT });

    await openSettings(collectionRow);
    const tab = body(page);
    await tab.getByTestId('container-name').filter({ hasText: 'Shop' }).waitFor();
    await tab.getByTestId('container-auth').click();
    await choose(page, tab.getByTestId('auth-type'), 'Bearer token');
    await tab.getByTestId('auth-token').fill('coll-token');
    await tab.getByTestId('container-overview').click();
    await tab.getByTestId('container-description').fill('The shop API');
    await save(page);
    const stored = await devhost.must('collection_get', { id: shop.id });
    assert.deepEqual(stored.collection.auth, { type: 'bearer', token: 'coll-token' });
    assert.equal(stored.collection.description, 'The shop API');

    const folderRow = page.getByTestId('folder').filter({ hasText: 'Catalog' }).getByTestId('node-row').first();
    await openSettings(folderRow);
    await body(page).getByTestId('container-name').filter({ hasText: 'Catalog' }).waitFor();
    await body(page).getByTestId('container-variables').click();
    // The table's last row is the one to type a new variable into.
    await body(page).locator('[data-testid=container-variables] .k-kv-row').last().locator('input.k-kv-name').fill('item_path');
    await body(page).locator('[data-testid=container-variables] .k-kv-row').first().locator('input.value').fill('from-folder');
    await save(page);

    // The tree is one flat list: the folder's requests are the rows below it once it is open.
    const folder = page.getByTestId('folder').filter({ hasText: 'Catalog' });
    if ((await folder.getAttribute('aria-expanded')) !== 'true') await folder.locator('.twisty').first().click();
    await page.getByTestId('request-node').filter({ hasText: 'Item' }).locator('button.link').click();
    const before = echo.received.length;
    await body(page).getByTestId('send').click();
    await until('the send', () => echo.received.length, (n) => n === before + 1);
    const got = echo.received.at(-1);
    assert.equal(got.url, '/from-folder');
    assert.equal(got.headers.authorization, 'Bearer coll-token');
    await page.close();
  });

  it('reads a collection changed elsewhere again: a folder saves at once, the collection on the next try', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const folderRow = page.getByTestId('folder').filter({ hasText: 'Catalog' }).getByTestId('node-row').first();
    await folderRow.waitFor({ timeout: TIMEOUT });
    await openSettings(folderRow);
    await body(page).getByTestId('container-name').filter({ hasText: 'Catalog' }).waitFor();

    // Another writer changes the collection; the page still holds the older revision.
    let view = await devhost.must('collection_get', { id: shop.id });
    view = await devhost.must('collection_rename', { id: shop.id, revision: view.revision, name: 'Shop' });
    await body(page).getByTestId('container-description').fill('Everything we sell');
    await save(page);
    const folder = (await devhost.must('collection_get', { id: shop.id })).collection.folders.find((f) => f.name === 'Catalog');
    assert.equal(folder.description, 'Everything we sell');
    assert.deepEqual(folder.variables, [['item_path', { kind: 'text', value: 'from-folder' }]]);

    const collectionRow = page.getByTestId('collection-node').filter({ hasText: 'Shop' }).getByTestId('node-row').first();
    await openSettings(collectionRow);
    await body(page).getByTestId('container-name').filter({ hasText: 'Shop' }).waitFor();
    view = await devhost.must('collection_get', { id: shop.id });
    await devhost.must('collection_rename', { id: shop.id, revision: view.revision, name: 'Shop' });
    await body(page).getByTestId('container-description').fill('The shop API, second edition');
    await body(page).getByTestId('container-save').click();
    await body(page).getByTestId('container-error').waitFor({ timeout: TIMEOUT });
    await save(page);
    assert.equal((await devhost.must('collection_get', { id: shop.id })).collection.description, 'The shop API, second edition');
    await page.close();
  });
});
