// The window's frame in Chromium against the development host: the command palette, the status
// bar's environment switch, pane sizes and tabs kept over a reload, and a kept draft that met a
// newer saved request. With QUENLADE_SHOTS set, the frame is also photographed there in both
// themes at two window sizes.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, replaceText, seedCollection, startStage } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

// Each screen the palette reaches, by the words typed, and what shows it is there.
const SCREENS = [
  { words: 'Go to Environments', shown: '[data-testid=sidebar][data-section=environments]' },
  { words: 'Go to History', shown: '[data-testid=sidebar][data-section=history]' },
  { words: 'Go to Collection runner', shown: '[data-testid=runner]' },
  { words: 'Go to Flows', shown: '[data-testid=flows]' },
  { words: 'Go to Performance', shown: '[data-testid=perf]' },
  { words: 'Go to Mock servers', shown: '[data-testid=mocks]' },
  { words: 'Go to API documents', shown: '[data-testid=api-check]' },
  { words: 'Go to Git', shown: '[data-testid=git]' },
  { words: 'Go to Cookies and certificates', shown: '[data-testid=cookies]' },
  { words: 'Go to Backups', shown: '[data-testid=backups]' },
  { words: 'Go to Settings', shown: '[data-testid=settings]' },
  { words: 'Go to Account', shown: '[data-testid=account]' },
  // Last, so the tabs are shown again for what follows.
  { words: 'Go to Collections', shown: '[data-testid=sidebar][data-section=collections]' },
];

describe('the frame', { skip }, () => {
  let stage, devhost, browser, shop, staging;

  before(async () => {
    stage = await startStage('frame');
    ({ devhost, browser } = stage);
    shop = await seedCollection(devhost, 'Shop', [
      { name: 'List orders', url: 'http://127.0.0.1:9/orders' },
      { name: 'Get user', url: 'http://127.0.0.1:9/users/1' },
      { name: 'Delete cart', url: 'http://127.0.0.1:9/cart' },
    ]);
    staging = await devhost.must('environment_create', { name: 'Staging' });
    await devhost.must('environment_create', { name: 'Production' });
  });

  after(() => stage?.stop());

  const ready = async (page) => {
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('request-node').first().waitFor({ timeout: TIMEOUT });
    return page;
  };

  const palette = async (page, words) => {
    await page.keyboard.press('Control+k');
    const input = page.getByTestId('palette-input');
    await input.waitFor({ timeout: TIMEOUT });
    await input.fill(words);
    return page.getByTestId('palette-item');
  };

  const urlOf = (page) => page.locator('.tab-body:not([hidden]) [data-testid=url]').inputValue();

  it('opens a request by name, reaches every screen and runs an action, naming each shortcut as the sheet does', { timeout: TIMEOUT * 4 }, async () => {
    const page = await ready(await browser.page(devhost));
    // A request by part of its name, found by the store's search.
    const items = await palette(page, 'get us');
    await items.filter({ hasText: 'Get user' }).first().waitFor({ timeout: TIMEOUT });
    await page.keyboard.press('Enter');
    await page.getByTestId('tab').filter({ hasText: 'Get user' }).waitFor({ timeout: TIMEOUT });
    assert.equal(await urlOf(page), 'http://127.0.0.1:9/users/1');
    assert.equal(await page.getByTestId('palette').count(), 0);

    for (const screen of SCREENS) {
      const found = await palette(page, screen.words);
      await found.filter({ hasText: screen.words }).first().waitFor({ timeout: TIMEOUT });
      await page.keyboard.press('Enter');
      await page.waitForSelector(screen.shown, { timeout: TIMEOUT });
    }

    // An action: a new request tab, as Ctrl+T would open it.
    const before = await page.getByTestId('tab').count();
    const action = await palette(page, 'new request');
    await action.filter({ hasText: 'New request' }).first().waitFor({ timeout: TIMEOUT });
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid=tab]').length === n + 1, before, { timeout: TIMEOUT });

    // Every shortcut the palette names is on the sheet, beside the same words.
    await palette(page, '');
    const named = await page.locator('[data-testid=palette-item] .k-palette-kbd').allInnerTexts();
    assert.ok(named.length >= 5, named.join(', '));
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+/');
    await page.getByTestId('shortcut-sheet').waitFor({ timeout: TIMEOUT });
    const sheet = await page.getByTestId('shortcut-keys').allInnerTexts();
    for (const keys of named) assert.ok(sheet.includes(keys), `${keys} is not on the sheet (${sheet.join(', ')})`);
    await page.keyboard.press('Escape');
    await page.getByTestId('shortcut-sheet').waitFor({ state: 'detached', timeout: TIMEOUT });
    await page.close();
  });

  it('switches the active environment from the status bar, and the header\'s workspace menu closes as a menu does', { timeout: TIMEOUT * 2 }, async () => {
    const page = await ready(await browser.page(devhost));
    await page.getByTestId('status-environment').click();
    await page.getByTestId('status-environment-option').filter({ hasText: 'Staging' }).click();
    await page.getByTestId('status-environment-name').filter({ hasText: 'Staging' }).waitFor({ timeout: TIMEOUT });
    assert.equal(await devhost.must('environment_active'), staging.id);
    // The header's picker follows, as the whole window shares one active environment.
    await page.waitForFunction((id) => document.querySelector('[data-testid=env-picker]')?.dataset.active === id, staging.id, { timeout: TIMEOUT });
    await page.getByTestId('status-environment').click();
    await page.getByTestId('status-environment-option').filter({ hasText: 'No environment' }).click();
    await page.getByTestId('status-environment-name').filter({ hasText: 'No environment' }).waitFor({ timeout: TIMEOUT });
    assert.equal(await devhost.must('environment_active'), null);

    // The workspace menu in the header closes on Escape and on a press outside it.
    await page.getByTestId('workspace-current').click();
    await page.getByTestId('workspace-menu').waitFor({ timeout: TIMEOUT });
    await page.keyboard.press('Escape');
    await page.getByTestId('workspace-menu').waitFor({ state: 'detached', timeout: TIMEOUT });
    await page.getByTestId('workspace-current').click();
    await page.getByTestId('workspace-menu').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('workspace-empty').click({ position: { x: 5, y: 5 } });
    await page.getByTestId('workspace-menu').waitFor({ state: 'detached', timeout: TIMEOUT });
    await page.close();
  });

  it('looks at the active environment\'s variables from the status bar and the header, a secret masked', { timeout: TIMEOUT * 2 }, async () => {
    const view = await devhost.must('environment_get', { id: staging.id });
    await devhost.must('environment_update', {
      id: staging.id,
      name: view.name,
      colour: view.colour,
      protected: false,
      shared: false,
      revision: view.revision,
      variables: [
        { name: 'base_url', enabled: true, secret: false, value: 'https://staging.shop.test' },
        { name: 'api_token', enabled: true, secret: true, value: 'sk-never-on-the-page' },
        { name: 'old_host', enabled: false, secret: false, value: 'http://old.test' },
      ],
    });
    await devhost.must('environment_set_active', { id: staging.id });
    try {
      const page = await ready(await browser.page(devhost));
      const card = page.getByTestId('environment-look');
      const rows = () => card.getByTestId('environment-look-variable').evaluateAll((els) => els.map((e) => [...e.children].map((c) => c.textContent)));
      const expected = [
        ['base_url', 'https://staging.shop.test'],
        ['api_token', '••••••••', 'secret'],
        ['old_host', 'http://old.test', 'off'],
      ];
      await page.getByTestId('status-environment-name').filter({ hasText: 'Staging' }).waitFor({ timeout: TIMEOUT });
      await page.getByTestId('status-environment').click();
      await card.getByTestId('environment-look-variable').first().waitFor({ timeout: TIMEOUT });
      assert.equal(await card.locator('.k-card-title').innerText(), 'Staging');
      assert.deepEqual(await rows(), expected);
      assert.ok(!(await page.content()).includes('sk-never-on-the-page'), 'the secret reached the page');
      await page.keyboard.press('Escape');
      await card.waitFor({ state: 'detached', timeout: TIMEOUT });

      // The header's look shows the same, and leads to the environment's editor.
      await page.getByTestId('env-quick-look').click();
      await card.getByTestId('environment-look-variable').first().waitFor({ timeout: TIMEOUT });
      assert.deepEqual(await rows(), expected);
      await card.getByTestId('environment-look-edit').click();
      await card.waitFor({ state: 'detached', timeout: TIMEOUT });
      await page.getByTestId('tab').filter({ hasText: 'Staging' }).waitFor({ timeout: TIMEOUT });
      await page.close();
    } finally {
      await devhost.must('environment_set_active', { id: null });
    }
  });

  it('keeps the split panes where they were dragged over a reload', { timeout: TIMEOUT * 2 }, async () => {
    const page = await ready(await browser.page(devhost));
    const width = () => page.getByTestId('sidebar').evaluate((el) => Math.round(el.getBoundingClientRect().width));
    const before = await width();
    const bar = await page.getByTestId('sidebar-splitter').boundingBox();
    await page.mouse.move(bar.x + bar.width / 2, bar.y + 200);
    await page.mouse.down();
    await page.mouse.move(bar.x + 90, bar.y + 200, { steps: 6 });
    await page.mouse.up();
    const dragged = await width();
    assert.ok(Math.abs(dragged - (before + 90)) <= 4, `${before} -> ${dragged}`);
    await page.reload();
    await ready(page);
    assert.ok(Math.abs((await width()) - dragged) <= 1, `${dragged} after the reload: ${await width()}`);
    await page.close();
  });

  it('fades a row of tabs wider than its pane where more lie, scrolls it with the wheel and keeps the chosen tab in view', { timeout: TIMEOUT * 2 }, async () => {
    const page = await ready(await browser.page(devhost));
    // Wide enough for the response beside the request, whatever width the sidebar was left at.
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByTestId('request-node').filter({ hasText: 'List orders' }).locator('button.link').first().click();
    const list = page.getByRole('tablist', { name: 'Parts of the request' });
    await list.waitFor({ timeout: TIMEOUT });
    // The request's pane as narrow as it goes.
    const bar = await page.getByTestId('split-splitter').boundingBox();
    assert.ok(bar.height > bar.width, `the response is not beside the request: ${JSON.stringify(bar)}`);
    await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await page.mouse.down();
    await page.mouse.move(bar.x - 400, bar.y + bar.height / 2, { steps: 6 });
    await page.mouse.up();
    const fits = () => list.evaluate((el) => el.scrollWidth <= el.clientWidth);
    // Waits, a frame at a time, until the row's fade at `edge` is `shown`.
    const fade = (edge, shown) => list.evaluate((el, [name, want]) => new Promise((resolve) => {
      const check = () => (el.hasAttribute(name) === want ? resolve() : requestAnimationFrame(check));
      check();
    }), [`data-more-${edge}`, shown]);
    assert.equal(await fits(), false, 'the request\'s tabs fit its narrowest pane, so nothing here is tried');
    await fade('start', false);
    await fade('end', true);

    // The wheel scrolls the row sideways, and the fade shows at the start as well.
    const box = await list.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 120);
    await fade('start', true);
    await page.mouse.wheel(0, -2000);
    await fade('start', false);

    // The last tab, chosen from the keyboard, is scrolled into view.
    await list.getByRole('tab').first().focus();
    await page.keyboard.press('End');
    const last = list.getByRole('tab').last();
    await page.waitForFunction((el) => el.getAttribute('aria-selected') === 'true', await last.elementHandle(), { timeout: TIMEOUT });
    await fade('end', false);
    const [row, tab] = [await list.boundingBox(), await last.boundingBox()];
    assert.ok(tab.x >= row.x - 1 && tab.x + tab.width <= row.x + row.width + 1, `${JSON.stringify(tab)} in ${JSON.stringify(row)}`);
    await page.close();
  });

  it('brings back the tabs in their order, the one shown and an unsaved draft after a reload', { timeout: TIMEOUT * 2 }, async () => {
    const page = await ready(await browser.page(devhost));
    for (const name of ['Delete cart', 'List orders', 'Get user']) {
      await page.getByTestId('request-node').filter({ hasText: name }).locator('button.link').first().click();
      await page.getByTestId('tab').filter({ hasText: name }).waitFor({ timeout: TIMEOUT });
    }
    // The middle one gets an unsaved edit, and stays the one shown.
    await page.getByTestId('tab').filter({ hasText: 'List orders' }).locator('button.link').click();
    await page.locator('.tab-body:not([hidden]) [data-testid=url]').fill('http://127.0.0.1:9/orders?draft=1');
    await page.getByTestId('tab').filter({ hasText: 'List orders' }).getByTestId('tab-unsaved').waitFor({ timeout: TIMEOUT });
    await page.waitForFunction(() => localStorage.getItem('quenlade.tabs')?.includes('orders?draft=1'), null, { timeout: TIMEOUT });
    await page.reload();
    await ready(page);
    await page.getByTestId('tab').nth(2).waitFor({ timeout: TIMEOUT });
    assert.deepEqual(
      (await page.getByTestId('tab').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim()),
      ['GET Delete cart', 'GET List orders •', 'GET Get user'],
    );
    assert.equal(await page.locator('[data-testid=tab] [role=tab][aria-selected=true]').innerText().then((t) => t.includes('List orders')), true);
    assert.equal(await urlOf(page), 'http://127.0.0.1:9/orders?draft=1');
    // The draft is a draft still: the stored request is as it was.
    const stored = (await devhost.must('collection_get', { id: shop.id })).collection.requests.find((r) => r.name === 'List orders');
    assert.equal(stored.request.url, 'http://127.0.0.1:9/orders');
    await page.close();
  });

  it('shows both and asks when a kept draft is older than the saved request', { timeout: TIMEOUT * 2 }, async () => {
    const page = await ready(await browser.page(devhost));
    await page.getByTestId('request-node').filter({ hasText: 'Get user' }).locator('button.link').first().click();
    await page.locator('.tab-body:not([hidden]) [data-testid=url]').fill('http://127.0.0.1:9/users/mine');
    await page.waitForFunction(() => localStorage.getItem('quenlade.tabs')?.includes('users/mine'), null, { timeout: TIMEOUT });
    // Meanwhile the request is saved elsewhere.
    const view = await devhost.must('collection_get', { id: shop.id });
    const node = view.collection.requests.find((r) => r.name === 'Get user');
    await devhost.must('node_update', {
      collection_id: shop.id,
      revision: view.revision,
      node_id: node.id,
      patch: { kind: 'request', name: 'Get user', request: { ...node.request, url: 'http://127.0.0.1:9/users/theirs' }, auth: { type: 'inherit' }, pre_request_script: null, post_response_script: null, assertions: [] },
    });
    await page.reload();
    await ready(page);
    const choice = page.getByTestId('draft-conflict');
    await choice.waitFor({ timeout: TIMEOUT });
    assert.match(await choice.getByTestId('draft-mine').innerText(), /users\/mine/);
    assert.match(await choice.getByTestId('draft-stored').innerText(), /users\/theirs/);
    assert.match(await choice.getByTestId('draft-conflict-parts').innerText(), /URL/);
    await page.getByTestId('tab').filter({ hasText: 'Get user' }).getByTestId('tab-conflict').waitFor();
    // Nothing was laid over the saved request while the question stands.
    const now = (await devhost.must('collection_get', { id: shop.id })).collection.requests.find((r) => r.name === 'Get user');
    assert.equal(now.request.url, 'http://127.0.0.1:9/users/theirs');
    await choice.getByTestId('draft-keep-mine').click();
    await choice.waitFor({ state: 'detached', timeout: TIMEOUT });
    assert.equal(await urlOf(page), 'http://127.0.0.1:9/users/mine');
    await page.getByTestId('tab').filter({ hasText: 'Get user' }).getByTestId('tab-unsaved').waitFor();
    await page.close();
  });

  it('keeps a GraphQL draft without a question after another request of its collection was saved', { timeout: TIMEOUT * 3 }, async () => {
    const catalog = await seedCollection(devhost, 'Catalog', [{ name: 'Ping', url: 'http://127.0.0.1:9/ping' }]);
    const page = await ready(await browser.page(devhost));
    const open = (name) => page.getByTestId('request-node').filter({ hasText: name }).locator('button.link').first().click();
    // A new GraphQL request, saved into the collection from its tab: the tab's draft is what the
    // editor holds, which the store keeps in its own form (no variables for an empty text).
    await page.getByTestId('new-request').click();
    const editor = page.getByTestId('editor').last();
    await choose(page, editor.getByTestId('kind'), 'GraphQL');
    await editor.getByTestId('url').fill('http://127.0.0.1:9/graphql');
    const query = page.locator('.tab-body:not([hidden]) [data-testid=graphql-query]');
    await query.waitFor({ timeout: TIMEOUT });
    await replaceText(page, query, 'query Products { products { id } }');
    await editor.getByTestId('save').click();
    await page.getByTestId('save-as').waitFor();
    await page.getByTestId('save-as-name').fill('Products');
    await page.getByTestId('save-as-place').click();
    await page.getByRole('option', { name: 'Catalog', exact: true }).click();
    await page.getByTestId('save-as-save').click();
    await page.getByTestId('save-as').waitFor({ state: 'detached' });
    await page.getByTestId('request-node').filter({ hasText: 'Products' }).waitFor({ timeout: TIMEOUT });
    await page.getByTestId('tab').filter({ hasText: 'Products' }).getByTestId('tab-unsaved').waitFor({ state: 'detached', timeout: TIMEOUT });
    // Then edited.
    await replaceText(page, query, 'query Products { products { id name } }');
    await page.getByTestId('tab').filter({ hasText: 'Products' }).getByTestId('tab-unsaved').waitFor({ timeout: TIMEOUT });
    await page.waitForFunction(() => localStorage.getItem('quenlade.tabs')?.includes('id name'), null, { timeout: TIMEOUT });

    // Another request of the same collection is saved: the collection's revision moves on, the
    // stored query does not.
    await open('Ping');
    await page.locator('.tab-body:not([hidden]) [data-testid=url]').fill('http://127.0.0.1:9/ping?again=1');
    await page.locator('.tab-body:not([hidden]) [data-testid=save]').click();
    await page.getByTestId('tab').filter({ hasText: 'Ping' }).getByTestId('tab-unsaved').waitFor({ state: 'detached', timeout: TIMEOUT });
    const saved = (await devhost.must('collection_get', { id: catalog.id })).collection.requests.find((r) => r.name === 'Ping');
    assert.equal(saved.request.url, 'http://127.0.0.1:9/ping?again=1');

    await page.reload();
    await ready(page);
    await page.getByTestId('tab').filter({ hasText: 'Products' }).click();
    await query.waitFor({ timeout: TIMEOUT });
    assert.match(await query.locator('.cm-content').innerText(), /products \{ id name \}/);
    assert.equal(await page.getByTestId('draft-conflict').count(), 0);
    assert.equal(await page.getByTestId('tab').filter({ hasText: 'Products' }).getByTestId('tab-conflict').count(), 0);
    await page.getByTestId('tab').filter({ hasText: 'Products' }).getByTestId('tab-unsaved').waitFor({ timeout: TIMEOUT });
    await page.close();
  });

  it('photographs the frame in both themes at two window sizes', { skip: !process.env.QUENLADE_SHOTS, timeout: TIMEOUT * 4 }, async () => {
    const dir = process.env.QUENLADE_SHOTS;
    mkdirSync(dir, { recursive: true });
    const page = await ready(await browser.page(devhost));
    await page.getByTestId('request-node').filter({ hasText: 'List orders' }).locator('button.link').first().click();
    for (const [w, h] of [
      [1280, 800],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width: w, height: h });
      for (const theme of ['light', 'dark']) {
        await page.evaluate((t) => localStorage.setItem('quenlade.theme', t), theme);
        await page.reload();
        await ready(page);
        await page.getByTestId('tab').first().waitFor({ timeout: TIMEOUT });
        // The pointer rests where it raises no tooltip.
        await page.mouse.move(w - 40, h - 80);
        await page.screenshot({ path: path.join(dir, `frame-${theme}-${w}x${h}.png`) });
        await page.keyboard.press('Control+k');
        await page.getByTestId('palette-input').fill('or');
        await page.getByTestId('palette-item').first().waitFor({ timeout: TIMEOUT });
        await page.screenshot({ path: path.join(dir, `palette-${theme}-${w}x${h}.png`) });
        await page.keyboard.press('Escape');
        await page.getByTestId('open-runner').click();
        await page.getByTestId('runner').waitFor({ timeout: TIMEOUT });
        await page.mouse.move(w - 40, h - 80);
        await page.screenshot({ path: path.join(dir, `runner-${theme}-${w}x${h}.png`) });
        await page.getByTestId('open-runner').click();
      }
    }
    await page.close();
  });
});
