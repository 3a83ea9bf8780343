// The collection tree over 50,000 requests, in Chromium against the development host: only the
// rows in view are in the document; the keyboard walks into a folder six levels down and opens
// the request there; the filter finds a request by its name and shows its folders; a rename
// shows in the tree at once and is stored. The collection is imported once, as a user would.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { findDevHost, rowAction, startStage, until } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 120_000;

// 499 folders of 100 requests, and a chain of six folders holding the last 100.
const postman = () => {
  const item = [];
  for (let f = 0; f < 499; f++) {
    const requests = [];
    for (let r = 0; r < 100; r++) requests.push({ name: `Request ${f}.${r}`, request: { method: r % 3 === 0 ? 'POST' : 'GET', url: `https://api.example.com/items/${f * 100 + r}` } });
    item.push({ name: `Folder ${f}`, item: requests });
  }
  let deep = { name: 'Level 6', item: [] };
  for (let r = 0; r < 99; r++) deep.item.push({ name: `Deep ${r}`, request: { method: 'GET', url: `https://api.example.com/deep/${r}` } });
  deep.item.push({ name: 'Bottom request', request: { method: 'DELETE', url: 'https://api.example.com/bottom' } });
  for (let level = 5; level >= 1; level--) deep = { name: `Level ${level}`, item: [deep] };
  item.unshift({ name: 'Archive', item: [deep] });
  return JSON.stringify({ info: { name: 'Large', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item });
};

describe('the tree at 50,000 requests', { skip }, () => {
  let stage, devhost, browser, id;

  before(async () => {
    stage = await startStage('tree-scale');
    ({ devhost, browser } = stage);
    const view = await devhost.must('import_commit', { kind: 'postman', text: postman() });
    id = view.collection.id;
  });

  after(() => stage?.stop());

  const focusedName = (page) =>
    page.evaluate(() => {
      const tree = document.querySelector('[data-testid=collections]');
      const id = tree.getAttribute('aria-activedescendant');
      return id ? document.getElementById(id)?.querySelector('.node-name')?.textContent.trim() : null;
    });
  const waitFocused = (page, name) => until(`the highlighted row to be ${name}`, () => focusedName(page), (n) => n === name, TIMEOUT);

  it('draws only the rows in view, walks into a folder six levels down by keyboard and opens its request', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('folder').filter({ hasText: 'Archive' }).waitFor({ timeout: TIMEOUT });
    await page.getByTestId('request-node').filter({ hasText: 'Deep 0' }).first().waitFor({ timeout: TIMEOUT });
    assert.ok((await page.getByTestId('request-node').count()) < 200, 'only the rows in view are drawn');
    // The first rows show while the rest is indexed; the walk to the end needs the whole tree.
    await page.locator('[data-testid=collection][aria-busy=true]').waitFor({ state: 'detached', timeout: TIMEOUT });

    await page.getByTestId('collections').focus();
    await page.keyboard.press('Home');
    await waitFocused(page, 'Large');
    await page.keyboard.press('ArrowDown');
    await waitFocused(page, 'Archive');
    // Closed with the left arrow, opened and stepped into with the right one, level by level.
    await page.keyboard.press('ArrowLeft');
    await page.getByTestId('folder').filter({ hasText: 'Level 1' }).waitFor({ state: 'detached' });
    await page.keyboard.press('ArrowRight');
    for (let level = 1; level <= 6; level++) {
      await page.keyboard.press('ArrowRight');
      await waitFocused(page, `Level ${level}`);
    }
    await page.keyboard.press('ArrowRight');
    await waitFocused(page, 'Deep 0');
    await page.keyboard.press('End');
    await waitFocused(page, 'Request 498.99');
    // Typing the start of a name goes to the next row that starts with it, from the highlighted one.
    await page.keyboard.press('Home');
    await page.keyboard.type('bot');
    await waitFocused(page, 'Bottom request');
    await page.keyboard.press('Enter');
    await page.getByTestId('tab').filter({ hasText: 'Bottom request' }).waitFor({ timeout: TIMEOUT });
    assert.equal(await page.getByTestId('editor').last().getByTestId('url').inputValue(), 'https://api.example.com/bottom');
    await page.close();
  });

  it('filters to a request with its folders, opens it, and a rename shows at once', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('request-node').filter({ hasText: 'Deep 0' }).first().waitFor({ timeout: TIMEOUT });
    await page.keyboard.press('Control+Shift+F');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'tree-filter');
    await page.keyboard.type('request 321.42');
    const hit = page.getByTestId('filter-hit');
    await until('one match', () => hit.count(), (n) => n === 1, TIMEOUT);
    assert.equal((await hit.getByTestId('filter-hit-path').innerText()).trim(), 'Large / Folder 321');
    // The filter matches methods and addresses too.
    await page.getByTestId('tree-filter').fill('items/32142');
    await until('the match by address', () => hit.locator('.node-name').allInnerTexts(), (n) => n.join() === 'Request 321.42', TIMEOUT);
    await hit.click();
    await page.getByTestId('tab').filter({ hasText: 'Request 321.42' }).waitFor({ timeout: TIMEOUT });
    // Back in the tree, with the request opened and in view.
    assert.equal(await page.getByTestId('tree-filter').inputValue(), '');
    const opened = page.locator('[data-testid=request-node][aria-selected=true]');
    await opened.filter({ hasText: 'Request 321.42' }).waitFor({ timeout: TIMEOUT });

    // The host's answer is held back until the tree shows the new name: it shows before it.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route('**/call/node_update', async (route) => {
      await held;
      await route.continue();
    });
    await rowAction(opened, 'rename-node');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Renamed request');
    await page.keyboard.press('Enter');
    await page.getByTestId('request-node').filter({ hasText: 'Renamed request' }).waitFor({ timeout: TIMEOUT });
    release();
    const stored = async () => {
      const { collection } = await devhost.must('collection_get', { id });
      return collection.folders.find((f) => f.name === 'Folder 321').requests.find((r) => r.id && r.name.startsWith('Rename'))?.name ?? null;
    };
    await until('the stored name', stored, (n) => n === 'Renamed request', TIMEOUT);
    await page.close();
  });
});
