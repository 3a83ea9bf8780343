// The everyday editor in Chromium against the development host: what is typed reaches the
// server as typed, and what is saved comes back after a reload.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, freePort, rowAction, startEcho, startStage, tick } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

describe('the everyday editor', { skip }, () => {
  let stage, echo, devhost, browser;

  before(async () => {
    stage = await startStage('editor', { echo: startEcho });
    ({ devhost, browser } = stage);
    ({ echo } = stage.peers);
  });

  after(() => stage?.stop());

  const ready = async (page) => {
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    return page;
  };

  const newCollection = async (page, name) => {
    await page.getByTestId('new-collection').fill(name);
    await page.getByTestId('new-collection').press('Enter');
    const collection = page.getByTestId('collection-node').filter({ hasText: name });
    await collection.waitFor();
    return collection;
  };

  const addRequest = async (page, parent, name) => {
    await parent.hover();
    await parent.getByTestId('add-request').first().click();
    await page.getByTestId('node-name-input').fill(name);
    await page.getByTestId('node-name-input').press('Enter');
    const editor = page.getByTestId('editor').last();
    await page.waitForFunction((n) => [...document.querySelectorAll('[data-testid=request-name]')].some((e) => e.value === n), name);
    return editor;
  };

  const saved = (page) => page.waitForFunction(() => ![...document.querySelectorAll('[data-testid=tab]')].some((t) => t.textContent.includes('•')));

  it('sends form rows encoded as a browser encodes a form, and keeps them as rows over a reload', { timeout: TIMEOUT * 2 }, async () => {
    const page = await ready(await browser.page(devhost));
    const collection = await newCollection(page, 'Forms');
    const editor = await addRequest(page, collection, 'Post form');
    await choose(page, editor.getByTestId('method'), 'POST');
    await editor.getByTestId('url').fill(`${echo.base}/form`);
    await editor.getByTestId('pane-body').click();
    await tick(editor.getByTestId('body-kind-form'));
    const rows = [['q', 'a&b=c d'], ['name', 'ü'], ['token', '1+1 %']];
    // The table's last row is the blank one a new row is typed into.
    for (const [i, [name, value]] of rows.entries()) {
      const row = editor.getByTestId('form-rows').locator('.k-kv-row').nth(i);
      await row.locator('input.k-kv-name').fill(name);
      await row.locator('input.value').fill(value);
    }
    await editor.getByTestId('save').click();
    await saved(page);
    await editor.getByTestId('send').click();
    await page.getByTestId('response').last().getByTestId('status').waitFor({ timeout: TIMEOUT });
    const got = echo.received.at(-1);
    assert.equal(got.method, 'POST');
    assert.equal(got.headers['content-type'], 'application/x-www-form-urlencoded');
    assert.deepEqual(got.body, Buffer.from('q=a%26b%3Dc+d&name=%C3%BC&token=1%2B1+%25'));

    await page.reload();
    await ready(page);
    await page.getByTestId('request-node').filter({ hasText: 'Post form' }).locator('button.link').click();
    const again = page.getByTestId('editor').last();
    await again.getByTestId('pane-body').click();
    assert.equal(await again.getByTestId('body-kind-form').isChecked(), true);
    const back = [];
    for (const row of await again.getByTestId('form-rows').locator('.k-kv-row').all()) {
      back.push([await row.locator('input.k-kv-name').inputValue(), await row.locator('input.value').inputValue()]);
    }
    assert.deepEqual(back, [...rows, ['', '']]);
    await page.close();
  });
});

describe('nothing lost', { skip }, () => {
  let stage, echo, devhost, browser;

  before(async () => {
    stage = await startStage('unsaved', { echo: startEcho });
    ({ devhost, browser } = stage);
    ({ echo } = stage.peers);
  });

  after(() => stage?.stop());

  const ready = async (page) => {
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    return page;
  };
  const tree = (page) => page.getByTestId('collections');
  // The shown tab's: after a reload the kept tabs are back beside the one opened.
  const urlOf = (page) => page.locator('.tab-body:not([hidden])').getByTestId('url').inputValue();
  const openStored = async (page, name) => {
    await tree(page).getByTestId('request-node').filter({ hasText: name }).locator('button.link').click();
    await page.waitForFunction((n) => [...document.querySelectorAll('[data-testid=request-name]')].some((e) => e.value === n), name);
  };

  it('focuses each inline field as it appears, so typing goes straight in, and Escape puts it away', { timeout: TIMEOUT * 2 }, async () => {
    const page = await ready(await browser.page(devhost));
    await page.getByTestId('new-collection').fill('Work');
    await page.getByTestId('new-collection').press('Enter');
    const collection = page.getByTestId('collection-node').filter({ hasText: 'Work' });
    await collection.waitFor();
    await rowAction(collection, 'add-folder');
    await page.keyboard.type('Drafts');
    await page.keyboard.press('Enter');
    const folder = page.getByTestId('folder').filter({ hasText: 'Drafts' });
    await folder.waitFor();
    await folder.hover();
    await folder.getByTestId('add-request').first().click();
    await page.keyboard.type('Ping');
    await page.keyboard.press('Enter');
    await page.getByTestId('request-node').filter({ hasText: 'Ping' }).waitFor();
    // Escape cancels an add and a rename without a change.
    await collection.hover();
    await collection.getByTestId('add-request').first().click();
    await page.keyboard.type('Never');
    await page.keyboard.press('Escape');
    assert.equal(await page.getByTestId('node-name-input').count(), 0);
    await rowAction(folder, 'rename-node');
    await page.keyboard.type('Scrap');
    await page.keyboard.press('Escape');
    assert.equal(await page.getByTestId('rename-folder').count(), 0);
    assert.equal(await folder.getByTestId('node-name').first().innerText(), 'Drafts');
    // A new row's name field and a new variable's name field take the focus too.
    await page.getByTestId('open-environments').click();
    await page.getByTestId('new-environment').fill('Stage');
    await page.getByTestId('new-environment').press('Enter');
    await page.getByTestId('variable-add').click();
    await page.keyboard.type('base');
    assert.equal(await page.getByTestId('variable-row').last().locator('input.name').inputValue(), 'base');
    await page.getByTestId('open-collections').click();
    await openStored(page, 'Ping');
    const editor = page.getByTestId('editor').last();
    // Typing into the headers' blank row makes it a header and keeps the focus there.
    await editor.getByTestId('pane-headers').click();
    await editor.getByTestId('headers').locator('.k-kv-row').last().locator('input.k-kv-name').click();
    await page.keyboard.type('X-Trace');
    const headerRows = editor.getByTestId('headers').locator('.k-kv-row');
    assert.equal(await headerRows.count(), 2);
    assert.equal(await headerRows.first().locator('input.k-kv-name').inputValue(), 'X-Trace');
    assert.equal(await page.evaluate(() => document.activeElement?.value), 'X-Trace');
    await page.close();
  });

  it('renames a folder, and the name stays after a reload', { timeout: TIMEOUT * 2 }, async () => {
    const page = await ready(await browser.page(devhost));
    const folder = page.getByTestId('folder').filter({ hasText: 'Drafts' });
    await rowAction(folder, 'rename-node');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Kept');
    await page.keyboard.press('Enter');
    await page.getByTestId('folder').filter({ hasText: 'Kept' }).waitFor();
    await page.reload();
    await ready(page);
    const renamed = page.getByTestId('folder').filter({ hasText: 'Kept' });
    await renamed.waitFor();
    assert.equal(await renamed.getByTestId('node-name').first().innerText(), 'Kept');
    // The rename touched the name only: the request inside is still there.
    await page.getByTestId('request-node').filter({ hasText: 'Ping' }).waitFor();
    await page.close();
  });

  it('asks before closing a tab with unsaved edits: Cancel keeps it, Save saves it, Discard drops the edits', { timeout: TIMEOUT * 3 }, async () => {
    const page = await ready(await browser.page(devhost));
    await openStored(page, 'Ping');
    const editor = page.getByTestId('editor').last();
    await editor.getByTestId('url').fill(`${echo.base}/saved`);
    await page.getByTestId('tab-close').click();
    await page.getByTestId('question').waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await page.getByTestId('question').count(), 0);
    assert.equal(await page.getByTestId('tab').count(), 1);
    await page.getByTestId('tab-close').click();
    await page.getByTestId('answer-save').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=tab]').length === 0);

    await openStored(page, 'Ping');
    assert.equal(await urlOf(page), `${echo.base}/saved`);
    await page.getByTestId('editor').last().getByTestId('url').fill(`${echo.base}/dropped`);
    await page.keyboard.press('Control+w');
    await page.getByTestId('answer-discard').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=tab]').length === 0);

    await page.reload();
    await ready(page);
    await openStored(page, 'Ping');
    assert.equal(await urlOf(page), `${echo.base}/saved`);
    // Unsaved edits outlive the page: after a reload the tab is back with them, still unsaved.
    await page.getByTestId('editor').last().getByTestId('url').fill(`${echo.base}/unsaved`);
    await page.waitForFunction(() => localStorage.getItem('quenlade.tabs')?.includes('/unsaved'));
    await page.reload();
    await ready(page);
    await page.getByTestId('tab').filter({ hasText: 'Ping' }).getByTestId('tab-unsaved').waitFor();
    assert.equal(await urlOf(page), `${echo.base}/unsaved`);
    await page.getByTestId('tab-close').click();
    await page.getByTestId('answer-discard').click();
    await page.close();
  });

  it('deletes a folder or a collection only once the user confirms', { timeout: TIMEOUT * 2 }, async () => {
    const page = await ready(await browser.page(devhost));
    await page.getByTestId('new-collection').fill('Doomed');
    await page.getByTestId('new-collection').press('Enter');
    const doomed = page.getByTestId('collection-node').filter({ hasText: 'Doomed' });
    await doomed.waitFor();
    const folder = page.getByTestId('folder').filter({ hasText: 'Kept' });
    await rowAction(folder, 'delete-node');
    assert.match(await page.getByTestId('question').innerText(), /Delete the folder “Kept”\?/);
    await page.getByTestId('answer-cancel').click();
    await folder.waitFor();
    await rowAction(doomed, 'delete-node');
    // The focus is on Cancel, so Enter does not delete.
    await page.keyboard.press('Enter');
    assert.equal(await doomed.count(), 1);
    await rowAction(doomed, 'delete-node');
    await page.getByTestId('answer-delete').click();
    await page.waitForFunction(() => ![...document.querySelectorAll('[data-testid=collection-node]')].some((c) => c.textContent.includes('Doomed')));
    await page.reload();
    await ready(page);
    await page.getByTestId('folder').filter({ hasText: 'Kept' }).waitFor();
    assert.equal(await page.getByTestId('collection-node').filter({ hasText: 'Doomed' }).count(), 0);
    await page.close();
  });

  it('saves a new tab and a history entry into a chosen collection and folder', { timeout: TIMEOUT * 3 }, async () => {
    const page = await ready(await browser.page(devhost));
    await page.getByTestId('new-request').click();
    await page.getByTestId('editor').last().getByTestId('url').fill(`${echo.base}/new`);
    await page.keyboard.press('Control+s');
    await page.getByTestId('save-as').waitFor();
    await page.keyboard.type('From a new tab');
    await page.getByTestId('save-as-place').click();
    await page.getByRole('option', { name: 'Work / Kept' }).click();
    await page.getByTestId('save-as-save').click();
    await page.getByTestId('request-node').filter({ hasText: 'From a new tab' }).waitFor();
    await page.getByTestId('save-as').waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('tab').first().innerText().then((t) => t.includes('•')), false);

    await page.getByTestId('editor').last().getByTestId('send').click();
    await page.getByTestId('response').last().getByTestId('status').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-history').click();
    await page.getByTestId('history-item').first().click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=tab]').length === 2);
    await page.getByTestId('editor').last().getByTestId('save').click();
    await page.getByTestId('save-as-name').fill('From history');
    await page.getByTestId('save-as-place').click();
    await page.getByRole('option', { name: 'Work', exact: true }).click();
    await page.getByTestId('save-as-name').press('Enter');
    await page.getByTestId('save-as').waitFor({ state: 'detached' });

    await page.reload();
    await ready(page);
    await openStored(page, 'From a new tab');
    assert.equal(await urlOf(page), `${echo.base}/new`);
    await openStored(page, 'From history');
    assert.equal(await urlOf(page), `${echo.base}/new`);
    await page.close();
  });
});

describe('where the page finds its host', { skip }, () => {
  it('works when served on a chosen port and as localhost, with nothing kept in the session', { timeout: TIMEOUT * 2 }, async () => {
    const stage = await startStage('origin', {}, { port: await freePort() });
    const { devhost, browser } = stage;
    try {
      // Start-up asks the host only what it answers.
      for (const [name, address] of [
        ['Chosen port', devhost.address],
        ['Localhost', devhost.address.replace('//127.0.0.1:', '//localhost:')],
      ]) {
        const page = await browser.context.newPage();
        const refused = [];
        page.on('console', (m) => m.type() === 'error' && refused.push(m.text()));
        await page.goto(address);
        await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
        await page.getByTestId('new-collection').fill(name);
        await page.getByTestId('new-collection').press('Enter');
        await page.getByTestId('collection-node').filter({ hasText: name }).waitFor();
        // Nothing refused: no call blocked, no command the host lacks, no missing file.
        assert.deepEqual(refused, []);
        await page.close();
      }
      const listed = await devhost.call('collections_list');
      assert.deepEqual(listed.value.map((c) => c.name).sort(), ['Chosen port', 'Localhost']);
    } finally {
      await stage.stop();
    }
  });
});

describe('a readable editor', { skip }, () => {
  let stage, echo, devhost, browser;

  before(async () => {
    stage = await startStage('readable', { echo: startEcho });
    ({ devhost, browser } = stage);
    ({ echo } = stage.peers);
  });

  after(() => stage?.stop());

  it('marks invalid JSON in the body, keeps Tab in the editor, names timeline phases in words, copies and previews bodies, and draws icons', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-collection').fill('Looks');
    await page.getByTestId('new-collection').press('Enter');
    await page.getByTestId('collection-node').filter({ hasText: 'Looks' }).waitFor();
    await page.getByTestId('new-request').click();
    const editor = page.getByTestId('editor').last();
    await choose(page, editor.getByTestId('method'), 'POST');
    await editor.getByTestId('url').fill(`${echo.base}/json`);
    await editor.getByTestId('pane-body').click();
    await tick(editor.getByTestId('body-kind-json'));
    const body = editor.getByTestId('body-text').locator('.cm-content');
    await body.click();
    await page.keyboard.type('{"a": 1,}');
    await editor.getByTestId('json-error').waitFor();
    assert.match(await editor.getByTestId('json-error').innerText(), /line 1, column 9/);
    assert.equal(await editor.locator('.invalid-json').count(), 1);
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('}');
    await editor.getByTestId('json-error').waitFor({ state: 'detached' });
    // Tab indents instead of leaving the editor.
    await page.keyboard.press('Home');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('cm-content')), true);

    // A plain HTTP request has the method and every HTTP pane, and no protocol badge.
    assert.equal(await editor.getByTestId('protocol-badge').count(), 0);
    for (const p of ['params', 'headers', 'body', 'auth', 'settings', 'scripts', 'assertions']) assert.equal(await editor.getByTestId(`pane-${p}`).count(), 1, p);
    await editor.getByTestId('send').click();
    const response = page.getByTestId('response').last();
    await response.getByTestId('status').waitFor({ timeout: TIMEOUT });
    // The status line: the status by its class, the time, the size, the protocol and its version.
    assert.equal(await response.getByTestId('status').innerText(), '200 OK');
    assert.equal(await response.getByTestId('status').getAttribute('data-class'), '2xx');
    assert.match(await response.getByTestId('time').innerText(), /^(< )?\d+(\.\d+)? (ms|s)$/);
    assert.match(await response.getByTestId('size').innerText(), /^\d+ B$/);
    // The version names the protocol: "HTTP" is not said again before it.
    assert.equal(await response.getByTestId('protocol').count(), 0);
    assert.equal(await response.getByTestId('http-version').innerText(), 'HTTP/1.1');
    await response.getByTestId('rpane-timeline').click();
    const names = await response.locator('.tl-name').allInnerTexts();
    assert.ok(names.length > 0);
    for (const n of names) assert.doesNotMatch(n, /_|^other$/);
    assert.match(names.join('|'), /TCP connect|Waiting for the server/);

    // Copy puts the body as shown on the clipboard.
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: devhost.base });
    await response.getByTestId('rpane-body').click();
    await response.getByTestId('body-copy').click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '{\n  "a": 1\n}');

    // HTML previews in a frame where its scripts do not run.
    await editor.getByTestId('url').fill(`${echo.base}/page?type=text/html`);
    await tick(editor.getByTestId('body-kind-text'));
    await body.click();
    await page.keyboard.press('Control+a');
    await page.keyboard.type('<b id="in-frame">bold</b><script>parent.__pwned = 1; document.title = "ran"</script>');
    await editor.getByTestId('send').click();
    await tick(response.getByTestId('body-mode-preview'));
    const frame = page.frameLocator('[data-testid=body-preview]');
    assert.equal(await frame.locator('#in-frame').innerText(), 'bold');
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    assert.equal(await response.getByTestId('body-preview').getAttribute('sandbox'), '');

    // A one-line XML reply is laid out a tag a line; Raw shows it as it came.
    await editor.getByTestId('url').fill(`${echo.base}/doc?type=application/xml`);
    await body.click();
    await page.keyboard.press('Control+a');
    await page.keyboard.type('<order id="7"><item>tea</item><item>cake</item></order>');
    await editor.getByTestId('send').click();
    const lines = response.getByTestId('body').locator('.cm-line');
    await lines.nth(3).waitFor({ timeout: TIMEOUT });
    assert.deepEqual(await lines.allTextContents(), ['<order id="7">', '  <item>tea</item>', '  <item>cake</item>', '</order>']);
    await tick(response.getByTestId('body-mode-raw'));
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=body] .cm-line').length === 1);

    // Icons are drawn, not glyphs the font may lack; the tab shows the request's method colour.
    const tree = page.getByTestId('collection-node').filter({ hasText: 'Looks' });
    await tree.hover();
    assert.ok((await tree.locator('button svg').count()) >= 3);
    const glyphs = await page.evaluate(() => [...document.querySelectorAll('button')].map((b) => b.textContent).filter((t) => /[✕⧉↑↓▾▸↳✎]/.test(t)));
    assert.deepEqual(glyphs, []);
    const tabMethod = page.getByTestId('tab').last().locator('.method');
    assert.equal(await tabMethod.innerText(), 'POST');
    const colours = await tabMethod.evaluate((el) => [getComputedStyle(el).color, getComputedStyle(document.body).color]);
    assert.notEqual(colours[0], colours[1]);
    await page.close();
  });
});

describe('the window layout', { skip }, () => {
  it('keeps the dragged sidebar width and editor split across a reload', { timeout: TIMEOUT * 2 }, async () => {
    const stage = await startStage('layout');
    const { devhost, browser } = stage;
    try {
      const page = await browser.page(devhost);
      await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
      const width = () => page.getByTestId('sidebar').evaluate((el) => Math.round(el.getBoundingClientRect().width));
      const before = await width();
      const bar = await page.getByTestId('sidebar-splitter').boundingBox();
      await page.mouse.move(bar.x + bar.width / 2, bar.y + 100);
      await page.mouse.down();
      await page.mouse.move(bar.x + 120, bar.y + 100, { steps: 5 });
      await page.mouse.up();
      const dragged = await width();
      assert.ok(Math.abs(dragged - (before + 120)) <= 4, `${before} -> ${dragged}`);

      await page.getByTestId('new-request').click();
      const editorWidth = () => page.getByTestId('request-panes').last().evaluate((el) => el.getBoundingClientRect().width);
      const even = await editorWidth();
      await page.getByTestId('split-splitter').last().focus();
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      const wider = await editorWidth();
      assert.ok(wider > even + 20, `${even} -> ${wider}`);

      await page.reload();
      await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
      assert.equal(await width(), dragged);
      await page.getByTestId('new-request').click();
      assert.ok(Math.abs((await editorWidth()) - wider) <= 2);
      await page.close();
    } finally {
      await stage.stop();
    }
  });
});
