// The everyday editor in Chromium against the development host: what is typed reaches the
// server as typed, and what is saved comes back after a reload.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { cleanup, findDevHost, scratch, startBrowser, startDevHost, startEcho } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

describe('the everyday editor', { skip }, () => {
  let dir, echo, devhost, browser;

  before(async () => {
    dir = scratch('editor');
    echo = await startEcho();
    mkdirSync(path.join(dir, 'data'));
    devhost = await startDevHost(path.join(dir, 'data'));
    browser = await startBrowser(dir);
  });

  after(async () => {
    await browser?.stop();
    await devhost?.stop();
    await echo?.stop();
    if (dir) cleanup(dir);
  });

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
    await editor.getByTestId('method').selectOption('POST');
    await editor.getByTestId('url').fill(`${echo.base}/form`);
    await editor.getByTestId('pane-body').click();
    await editor.getByTestId('body-kind-form').check();
    const rows = [['q', 'a&b=c d'], ['name', 'ü'], ['token', '1+1 %']];
    for (const [i, [name, value]] of rows.entries()) {
      await editor.getByTestId('form-rows-add').click();
      const row = editor.getByTestId('form-rows-row').nth(i);
      await row.locator('input.name').fill(name);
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
    for (const row of await again.getByTestId('form-rows-row').all()) {
      back.push([await row.locator('input.name').inputValue(), await row.locator('input.value').inputValue()]);
    }
    assert.deepEqual(back, rows);
    await page.close();
  });
});
