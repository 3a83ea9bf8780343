// The collection tree and the tab strip in Chromium against the development host: a single
// request is deleted only once the user confirms, requests and folders move by drag and drop,
// and tabs reorder by drag; what moved is read back from the store and after a reload.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { findDevHost, rowAction, startStage } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

describe('the tree and the tabs', { skip }, () => {
  let stage, devhost, browser;

  before(async () => {
    stage = await startStage('tree');
    ({ devhost, browser } = stage);
  });

  after(() => stage?.stop());

  const must = (name, args) => devhost.must(name, args);

  // A collection made straight through the host: folders and requests at its top level.
  const collection = async (name, { folders = [], requests = [] }) => {
    let view = await must('collection_create', { name });
    const id = view.collection.id;
    const ids = {};
    for (const [kind, names] of [['folder', folders], ['request', requests]]) {
      for (const n of names) {
        view = await must('node_create', { collection_id: id, revision: view.revision, parent_id: null, kind, name: n, protocol: null });
        ids[n] = view.node_id;
      }
    }
    return { id, ids };
  };

  // The names of a folder's children in their order, folders first, as the store keeps them.
  const layout = async (id) => {
    const { collection: c } = await must('collection_get', { id });
    const sorted = (list = []) => [...list].sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
    const walk = (f) => [...sorted(f.folders).map((x) => ({ [x.name]: walk(x) })), ...sorted(f.requests).map((r) => r.name)];
    return walk(c);
  };

  const ready = async (page) => {
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    return page;
  };

  const row = (page, name) =>
    page.getByTestId('node-row').filter({ has: page.locator('.node-name', { hasText: new RegExp(`^${name}$`) }) });

  // Drops at a height of the target row: 0.1 is its upper edge, 0.9 its lower.
  const drag = async (page, from, to, at) => {
    const target = row(page, to);
    // The tree draws again after each move; the row has no box for that moment.
    let box = null;
    for (const deadline = Date.now() + TIMEOUT; !box && Date.now() < deadline; ) {
      await target.waitFor();
      box = await target.boundingBox();
    }
    await row(page, from).dragTo(target, { targetPosition: { x: box.width / 3, y: box.height * at } });
  };

  // Waits until the store holds the expected layout; a drop's move answers asynchronously.
  const until = async (id, expected) => {
    const deadline = Date.now() + TIMEOUT;
    let seen;
    while (Date.now() < deadline) {
      seen = await layout(id);
      if (JSON.stringify(seen) === JSON.stringify(expected)) return;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(seen, expected);
  };

  it('deletes a single request only once the user confirms, with the focus on Cancel', { timeout: TIMEOUT * 2 }, async () => {
    const { id } = await collection('Deleting', { requests: ['Keep me', 'Drop me'] });
    const page = await ready(await browser.page(devhost));
    const doomed = page.getByTestId('request-node').filter({ hasText: 'Drop me' });
    await rowAction(doomed, 'delete-request');
    const question = page.getByTestId('question');
    assert.match(await question.innerText(), /Delete the request “Drop me”\?/);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'answer-cancel');
    await page.keyboard.press('Enter');
    await question.waitFor({ state: 'detached' });
    await rowAction(doomed, 'delete-request');
    await page.keyboard.press('Escape');
    await question.waitFor({ state: 'detached' });
    assert.deepEqual(await layout(id), ['Keep me', 'Drop me']);
    await rowAction(doomed, 'delete-request');
    await page.getByTestId('answer-delete').click();
    await until(id, ['Keep me']);
    await page.reload();
    await ready(page);
    await row(page, 'Keep me').waitFor();
    assert.equal(await row(page, 'Drop me').count(), 0);
    await page.close();
  });

  it('opens a row\'s actions on a right click, the same as its menu', { timeout: TIMEOUT * 2 }, async () => {
    const { id } = await collection('Pressing', { requests: ['upper', 'lower'] });
    const page = await ready(await browser.page(devhost));
    await row(page, 'upper').click({ button: 'right' });
    const menu = page.getByTestId('node-context-menu');
    await menu.waitFor({ timeout: TIMEOUT });
    assert.deepEqual(await menu.locator('.k-menu-label').allTextContents(), ['Rename', 'Duplicate', 'Move up', 'Move down', 'Delete']);
    await menu.getByText('Move down', { exact: true }).click();
    await until(id, ['lower', 'upper']);
    // A collection's row offers what belongs to a collection.
    await page.getByTestId('collection-node').filter({ hasText: 'Pressing' }).click({ button: 'right' });
    await menu.getByText('Collection settings', { exact: true }).waitFor({ timeout: TIMEOUT });
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached', timeout: TIMEOUT });
    // The keys its menu names: F2 renames the highlighted row, Delete asks before deleting it.
    await page.getByTestId('collections').focus();
    await page.keyboard.press('End');
    await page.keyboard.press('F2');
    await page.getByTestId('rename-request').waitFor({ timeout: TIMEOUT });
    await page.keyboard.press('Escape');
    await page.getByTestId('rename-request').waitFor({ state: 'detached', timeout: TIMEOUT });
    await page.getByTestId('collections').focus();
    await page.keyboard.press('Delete');
    const question = page.getByTestId('question');
    assert.match(await question.innerText(), /Delete the request “upper”\?/);
    await page.keyboard.press('Escape');
    await question.waitFor({ state: 'detached', timeout: TIMEOUT });
    await page.close();
  });

  it('moves requests and folders by drag and drop, refusing a folder into itself', { timeout: TIMEOUT * 3 }, async () => {
    const { id } = await collection('Dragging', { folders: ['Alpha', 'Beta'], requests: ['one', 'two', 'three'] });
    const page = await ready(await browser.page(devhost));
    await row(page, 'three').waitFor();
    // The upper half of a request drops before it, the lower half after it.
    await drag(page, 'three', 'one', 0.1);
    await until(id, [{ Alpha: [] }, { Beta: [] }, 'three', 'one', 'two']);
    await drag(page, 'three', 'two', 0.9);
    await until(id, [{ Alpha: [] }, { Beta: [] }, 'one', 'two', 'three']);
    // Most of a folder's row drops into it; its upper edge drops beside it.
    await drag(page, 'two', 'Alpha', 0.75);
    await until(id, [{ Alpha: ['two'] }, { Beta: [] }, 'one', 'three']);
    await drag(page, 'Beta', 'Alpha', 0.1);
    await until(id, [{ Beta: [] }, { Alpha: ['two'] }, 'one', 'three']);
    await drag(page, 'Beta', 'Alpha', 0.75);
    await until(id, [{ Alpha: [{ Beta: [] }, 'two'] }, 'one', 'three']);
    // A folder dropped into a folder inside it, or on itself, moves nothing.
    const { revision } = await must('collection_get', { id });
    await drag(page, 'Alpha', 'Beta', 0.75);
    await drag(page, 'Alpha', 'Alpha', 0.75);
    // Out again, onto the collection's own row.
    await drag(page, 'two', 'Dragging', 0.5);
    await until(id, [{ Alpha: [{ Beta: [] }] }, 'one', 'three', 'two']);
    assert.equal((await must('collection_get', { id })).revision, revision + 1, 'only the last drop changed the collection');
    assert.equal(await page.getByTestId('notice').count(), 0);
    await page.reload();
    await ready(page);
    await row(page, 'two').waitFor();
    // The tree is one flat list: a collection's rows carry its id.
    const names = await page.locator(`[data-collection="${id}"] .node-name`).allInnerTexts();
    assert.deepEqual(names.map((n) => n.trim()), ['Dragging', 'Alpha', 'Beta', 'one', 'three', 'two']);
    await page.close();
  });

  it('reorders tabs by dragging one onto another', { timeout: TIMEOUT * 2 }, async () => {
    await collection('Tabs', { requests: ['first', 'second', 'third'] });
    const page = await ready(await browser.page(devhost));
    for (const n of ['first', 'second', 'third']) await row(page, n).locator('button.link').click();
    const titles = async () => (await page.getByTestId('tab').allInnerTexts()).map((t) => t.replace(/^GET\s*/, '').trim());
    assert.deepEqual(await titles(), ['first', 'second', 'third']);
    const tab = (n) => page.getByTestId('tab').filter({ hasText: n });
    const box = await tab('first').boundingBox();
    await tab('third').dragTo(tab('first'), { targetPosition: { x: 4, y: box.height / 2 } });
    assert.deepEqual(await titles(), ['third', 'first', 'second']);
    const right = await tab('second').boundingBox();
    await tab('third').dragTo(tab('second'), { targetPosition: { x: right.width - 4, y: right.height / 2 } });
    assert.deepEqual(await titles(), ['first', 'second', 'third']);
    // The active tab stays the one the user had, and its editor still shows its request.
    await tab('second').locator('button.link').click();
    await tab('second').dragTo(tab('first'), { targetPosition: { x: 4, y: box.height / 2 } });
    assert.deepEqual(await titles(), ['second', 'first', 'third']);
    assert.equal(await page.locator('.tab-body:not([hidden]) [data-testid=request-name]').inputValue(), 'second');
    await page.close();
  });
});
