// The front end in Chromium against the development host and nginx.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { choose, cleanup, findDevHost, rowAction, scratch, startBrowser, startDevHost, startNginx, startStage } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

// The body's editor comes with the editor kit, loaded the first time an editor shows: its text
// arrives a moment after the status.
async function bodyText(response) {
  const body = response.getByTestId('body');
  await body.locator('.cm-content').waitFor({ timeout: TIMEOUT });
  return body.innerText();
}

describe('the front end', { skip }, () => {
  let stage, dir, nginx, devhost, browser;

  before(async () => {
    stage = await startStage('app', { nginx: (d) => startNginx(path.join(d, 'nginx')) });
    ({ dir, devhost, browser } = stage);
    ({ nginx } = stage.peers);
  });

  after(() => stage?.stop());

  const ready = async (page) => {
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    return page;
  };

  const newRequestTab = async (page, url) => {
    await page.getByTestId('new-request').click();
    const editor = page.getByTestId('editor').last();
    await editor.getByTestId('url').fill(url);
    return editor;
  };

  it("takes the host's secret from its address, out of the address bar, and a page without it is refused", { timeout: TIMEOUT * 2 }, async () => {
    const page = await ready(await browser.page(devhost));
    assert.equal(new URL(page.url()).hash, '');
    assert.ok(!page.url().includes(devhost.secret));
    // The secret lives only in this session's storage; a fresh session opened at the plain
    // address cannot call the host.
    const stranger = await browser.context.newPage();
    await stranger.addInitScript((base) => sessionStorage.setItem('quenlade.devHost', base), devhost.base);
    await stranger.goto(`${devhost.base}/`);
    const status = await stranger.evaluate(async (base) => {
      const r = await fetch(`${base}/call/collection_create`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: '{"name":"From a stranger"}',
      });
      return r.status;
    }, devhost.base);
    assert.equal(status, 403);
    const listed = await devhost.call('collections_list');
    assert.ok(listed.ok && !JSON.stringify(listed.value).includes('From a stranger'));
    await stranger.close();
    await page.close();
  });

  it('builds a collection with a folder and a request, saves it, and finds it after a reload', { timeout: TIMEOUT * 2 }, async () => {
    const page = await ready(await browser.page(devhost));
    await page.getByTestId('new-collection').fill('Shop');
    await page.getByTestId('new-collection').press('Enter');
    const collection = page.getByTestId('collection-node').filter({ hasText: 'Shop' });
    await collection.waitFor();
    await rowAction(collection, 'add-folder');
    await page.getByTestId('node-name-input').fill('Orders');
    await page.getByTestId('node-name-input').press('Enter');
    const folder = page.getByTestId('folder').filter({ hasText: 'Orders' });
    await folder.waitFor();
    await folder.hover();
    await folder.getByTestId('add-request').first().click();
    await page.getByTestId('node-name-input').fill('List orders');
    await page.getByTestId('node-name-input').press('Enter');
    const editor = page.getByTestId('editor').last();
    await editor.getByTestId('url').fill(`${nginx.base}/json?page=2`);
    await editor.getByTestId('save').click();
    await page.waitForFunction(() => !document.querySelector('[data-testid=tab]')?.textContent?.includes('•'));
    await page.reload();
    await ready(page);
    const again = page.getByTestId('request-node').filter({ hasText: 'List orders' });
    await again.locator('button.link').click();
    assert.equal(await page.getByTestId('editor').last().getByTestId('url').inputValue(), `${nginx.base}/json?page=2`);
    await page.getByTestId('editor').last().getByTestId('pane-params').click();
    assert.equal(await page.getByTestId('params').locator('input.value').first().inputValue(), '2');
    // Sent as the stored request it is, located by its collection and id.
    await page.getByTestId('editor').last().getByTestId('send').click();
    const status = page.getByTestId('response').last().getByTestId('status');
    await status.waitFor({ timeout: TIMEOUT });
    assert.match(await status.innerText(), /^200/);
    await page.close();
  });

  it('sends a GET with an environment variable in the URL on Ctrl+Enter and shows status, time, size, headers and pretty JSON', { timeout: TIMEOUT * 2 }, async () => {
    const env = await devhost.call('environment_create', { name: 'Local' });
    assert.ok(env.ok, JSON.stringify(env));
    const saved = await devhost.call('environment_update', {
      id: env.value.id,
      name: 'Local',
      variables: [{ name: 'base', enabled: true, secret: false, value: nginx.base }],
      revision: env.value.revision,
    });
    assert.ok(saved.ok, JSON.stringify(saved));
    const page = await ready(await browser.page(devhost));
    await choose(page, page.getByTestId('active-environment'), 'Local');
    await page.waitForFunction(() => document.querySelector('[data-testid=env-picker]').dataset.active !== '');
    const editor = await newRequestTab(page, '{{base}}/json');
    await editor.getByTestId('url').press('Control+Enter');
    const response = page.getByTestId('response').last();
    await response.getByTestId('status').waitFor({ timeout: TIMEOUT });
    assert.match(await response.getByTestId('status').innerText(), /^200/);
    assert.match(await response.getByTestId('time').innerText(), /^(< )?\d+(\.\d)? ms$/);
    assert.match(await response.getByTestId('size').innerText(), /\d+ B$/);
    const body = await bodyText(response);
    assert.match(body, /"greeting": "hello",/);
    assert.match(body, /"nested": \{/);
    await response.getByTestId('rpane-headers').click();
    assert.match(await response.getByTestId('response-headers').innerText(), /content-type\s+application\/json/i);
    await page.close();
  });

  it('cancels a slow download with Escape', { timeout: TIMEOUT * 2 }, async () => {
    const page = await ready(await browser.page(devhost));
    const editor = await newRequestTab(page, `${nginx.base}/slow`);
    await editor.getByTestId('send').click();
    await page.getByTestId('sending').last().waitFor();
    await page.keyboard.press('Escape');
    const outcome = page.getByTestId('response').last().getByTestId('outcome');
    await outcome.waitFor({ timeout: TIMEOUT });
    assert.equal(await outcome.innerText(), 'Cancelled.');
    await page.close();
  });

  it('pages and searches a 12 MB body', { timeout: TIMEOUT * 3 }, async () => {
    const page = await ready(await browser.page(devhost));
    const editor = await newRequestTab(page, `${nginx.base}/big.txt`);
    await editor.getByTestId('send').click();
    const response = page.getByTestId('response').last();
    await response.getByTestId('status').waitFor({ timeout: TIMEOUT * 2 });
    await response.getByTestId('page-next').click();
    await page.waitForFunction(() => /of 11\.\d MB/.test(document.querySelector('[data-testid=body-range]')?.textContent ?? ''));
    await response.getByTestId('body-search').fill('needle-in-the-haystack');
    await response.getByTestId('body-search').press('Enter');
    // The page read around the one hit holds it, marked: the count says which it is.
    await response.getByTestId('match-count').filter({ hasText: /^1 of 1$/ }).waitFor({ timeout: TIMEOUT });
    await page.waitForFunction(() => document.querySelector('[data-testid=body]')?.textContent?.includes('needle-in-the-haystack'));
    assert.equal(await response.locator('.cm-hit-current').innerText(), 'needle-in-the-haystack');
    await page.close();
  });

  it('draws the timeline as bars with their facts on hover', { timeout: TIMEOUT * 2 }, async () => {
    const page = await ready(await browser.page(devhost));
    const editor = await newRequestTab(page, `${nginx.base}/json`);
    await editor.getByTestId('send').click();
    const response = page.getByTestId('response').last();
    await response.getByTestId('status').waitFor({ timeout: TIMEOUT });
    await response.getByTestId('rpane-timeline').click();
    const bars = response.getByTestId('timeline-bar');
    assert.ok((await bars.count()) > 0);
    assert.match((await bars.first().getAttribute('title')) ?? '', /ms/);
    await page.close();
  });

  it('pages history past one page and reopens an entry', { timeout: TIMEOUT * 4 }, async () => {
    await devhost.call('history_clear');
    for (let i = 0; i < 105; i++) {
      const sent = await devhost.call('send', {
        request: { name: `h${i}`, url: `${nginx.base}/json?n=${i}`, method: 'GET' },
        send_id: crypto.randomUUID(),
        protocol: null,
        assertions: [],
      });
      assert.ok(sent.ok, JSON.stringify(sent));
    }
    const page = await ready(await browser.page(devhost));
    await page.getByTestId('open-history').click();
    const items = page.getByTestId('history-item');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=history-item]').length === 100);
    await page.getByTestId('history-more').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=history-item]').length === 105);
    assert.equal(await page.getByTestId('history-more').count(), 0);
    await items.last().click();
    const url = await page.getByTestId('editor').last().getByTestId('url').inputValue();
    assert.equal(url, `${nginx.base}/json?n=0`);
    await page.close();
  });

  it('keeps the theme over a reload', { timeout: TIMEOUT }, async () => {
    const page = await ready(await browser.page(devhost));
    await page.getByTestId('theme').click();
    await page.getByTestId('theme-dark').click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await page.reload();
    // appearance.js runs before the first paint, before the application's own script.
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await ready(page);
    await page.getByTestId('theme').click();
    // The menu marks the theme in use.
    await page.getByTestId('theme-dark').locator('svg').waitFor();
    assert.equal(await page.getByTestId('theme-light').locator('svg').count(), 0);
    await page.getByTestId('theme-light').click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    await page.close();
  });

  it('shows a hostile body and header as text, making no element of them', { timeout: TIMEOUT * 2 }, async () => {
    const page = await ready(await browser.page(devhost));
    const editor = await newRequestTab(page, `${nginx.base}/hostile`);
    await editor.getByTestId('send').click();
    const response = page.getByTestId('response').last();
    await response.getByTestId('status').waitFor({ timeout: TIMEOUT });
    assert.match(await bodyText(response), /<img src="x" id="pwn-img"/);
    await response.getByTestId('rpane-headers').click();
    assert.match(await response.getByTestId('response-headers').innerText(), /<img src=x id=pwn-header/);
    const made = await page.evaluate(() => ({
      elements: document.querySelectorAll('#pwn-img, #pwn-b, #pwn-header').length,
      pwned: window.__pwned ?? null,
    }));
    assert.deepEqual(made, { elements: 0, pwned: null });
    await page.close();
  });
});

describe('start-up failure', { skip }, () => {
  it('shows the failure screen for a corrupt database, and never the application', { timeout: TIMEOUT * 2 }, async () => {
    const dir = scratch('corrupt');
    const data = path.join(dir, 'data');
    mkdirSync(data);
    writeFileSync(path.join(data, 'quenlade.db'), 'this is not a database '.repeat(200));
    const devhost = await startDevHost(data);
    const browser = await startBrowser(dir);
    try {
      const page = await browser.page(devhost);
      await page.getByTestId('startup-failure').waitFor({ timeout: TIMEOUT });
      assert.notEqual((await page.getByTestId('startup-message').innerText()).trim(), '');
      assert.equal(await page.getByTestId('app').count(), 0);
    } finally {
      await browser.stop();
      await devhost.stop();
      cleanup(dir);
    }
  });
});
