// Answers by their content, in Chromium against nginx: a picture opens as a picture with no
// warning about its bytes, bytes that are not text as a summary and a hex dump, and a search marks
// every hit and steps through them both ways.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { findDevHost, startNginx, startStage, until as settled } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

describe('answers by their content', { skip }, () => {
  let stage, devhost, browser, nginx;

  before(async () => {
    stage = await startStage('responses', { nginx: startNginx });
    ({ devhost, browser } = stage);
    ({ nginx } = stage.peers);
  });

  after(() => stage?.stop());

  it('shows a PNG as a picture, binary as its size, type and dump, and steps through three hits', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-request').click();
    const editor = page.getByTestId('editor').last();
    const response = page.getByTestId('response').last();
    const send = async (url) => {
      await editor.getByTestId('url').fill(url);
      await editor.getByTestId('send').click();
    };

    await send(`${nginx.base}/dot.png`);
    const image = response.getByTestId('body-image');
    await image.waitFor({ timeout: TIMEOUT });
    await page.waitForFunction(() => document.querySelector('[data-testid=body-image]')?.naturalWidth === 1);
    assert.equal(await response.getByTestId('body-mode-preview').isChecked(), true);
    assert.equal(await response.getByText(/not valid UTF-8/).count(), 0);

    await send(`${nginx.base}/bytes.bin`);
    const summary = response.getByTestId('body-binary');
    await summary.waitFor({ timeout: TIMEOUT });
    assert.equal(await summary.locator('p').innerText(), 'Binary body, 256 B, application/octet-stream.');
    await summary.getByTestId('body-binary-save').waitFor();
    const hex = response.getByTestId('body-hex').locator('.cm-line');
    await hex.nth(15).waitFor({ timeout: TIMEOUT });
    // Beside the request the pane is too narrow for rows of 16 and their text: rows of 8 keep the
    // text column whole; a wide pane has rows of 16.
    const wide = async () => (await response.getByTestId('body-hex').boundingBox()).width >= 640;
    const dumpFits = () =>
      page.evaluate(() => {
        const scroller = document.querySelector('[data-testid=body-hex] .cm-scroller');
        return scroller.scrollWidth <= scroller.clientWidth;
      });
    assert.equal(await wide(), false);
    assert.equal(await hex.first().textContent(), '00000000  00 01 02 03  04 05 06 07  |........|');
    assert.equal(await hex.nth(8).textContent(), '00000040  40 41 42 43  44 45 46 47  |@ABCDEFG|');
    assert.ok(await dumpFits(), 'the text column of the dump is not cut');
    await page.setViewportSize({ width: 2200, height: 900 });
    await page.waitForFunction(() => document.querySelector('[data-testid=body-hex] .cm-line')?.textContent.endsWith('|................|'), null, { timeout: TIMEOUT });
    assert.equal(await hex.first().textContent(), '00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|');
    assert.equal(await hex.nth(4).textContent(), '00000040  40 41 42 43 44 45 46 47  48 49 4a 4b 4c 4d 4e 4f  |@ABCDEFGHIJKLMNO|');
    assert.ok(await dumpFits(), 'the text column of the dump is not cut');
    await page.setViewportSize({ width: 1400, height: 900 });
    assert.equal(await response.getByTestId('body').count(), 0);
    assert.equal(await response.getByText(/not valid UTF-8/).count(), 0);

    await send(`${nginx.base}/echo?v=tea+and+more+tea+and+TEA`);
    await response.getByTestId('body').locator('.cm-line').filter({ hasText: 'tea' }).waitFor({ timeout: TIMEOUT });
    await response.getByTestId('body-search').fill('tea');
    await response.getByTestId('body-search').press('Enter');
    const count = response.getByTestId('match-count');
    const at = async () => {
      const hits = response.locator('.cm-hit');
      await page.waitForFunction(() => document.querySelectorAll('.cm-hit').length === 3);
      return hits.evaluateAll((els) => els.findIndex((e) => e.classList.contains('cm-hit-current')));
    };
    await until(count, '1 of 3');
    assert.equal(await at(), 0);
    await response.getByTestId('match-next').click();
    await until(count, '2 of 3');
    assert.equal(await at(), 1);
    await response.getByTestId('match-prev').click();
    await response.getByTestId('match-prev').click();
    await until(count, '3 of 3');
    assert.equal(await at(), 2);
    // Enter in the field steps on, round to the first.
    await response.getByTestId('body-search').press('Enter');
    await until(count, '1 of 3');
    await page.close();
  });

  it('puts the response below its request when the window narrows, as at start, so the editor keeps every tab', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-request').click();
    const split = page.locator('.request-tab').last();
    await split.waitFor({ timeout: TIMEOUT });
    const panes = () => split.locator(':scope > .v-pane').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()));
    const beside = async () => {
      const [a, b] = await panes();
      return b.left >= a.right - 1;
    };
    assert.equal(await beside(), true);
    // The request bar spans both panes above them, and a long address is read whole.
    const url = page.getByTestId('editor').last().getByTestId('url');
    await url.fill('https://api.example.com/v1/shops/{{shop_id}}/orders?status=open&sort=created&limit={{page_size}}');
    const spans = async () => {
      const [a, b] = await panes();
      const bar = await page.getByTestId('request-bar').last().evaluate((e) => e.getBoundingClientRect().toJSON());
      return bar.left <= Math.min(a.left, b.left) + 1 && bar.right >= Math.max(a.right, b.right) - 1 && bar.bottom <= Math.min(a.top, b.top) + 1;
    };
    // The tab's editor and response are drawn a frame or two after its bar: the panes settle then.
    await settled('the request bar above both panes', spans, (v) => v === true);
    assert.equal(await url.evaluate((e) => e.scrollWidth <= e.clientWidth), true);
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.waitForFunction(() => document.querySelector('.request-tab.k-split-vertical') !== null);
    assert.equal(await beside(), false);
    await settled('the request bar above both panes', spans, (v) => v === true);
    // The editor's last pane tab ends inside the editor.
    const editor = page.getByTestId('request-panes').last();
    const [box, last] = await Promise.all([editor.boundingBox(), editor.getByTestId('pane-assertions').boundingBox()]);
    assert.ok(last.x + last.width <= box.x + box.width + 1, `the tabs end at ${last.x + last.width}, the editor at ${box.x + box.width}`);
    await page.close();
  });
});

async function until(locator, text) {
  await locator.filter({ hasText: new RegExp(`^${text}$`) }).waitFor({ timeout: TIMEOUT });
}
