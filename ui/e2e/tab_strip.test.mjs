// The tab strip in Chromium against the development host: with twelve tabs open the shown one
// stays in view, the list of open tabs reaches any of them, and a tab's menu closes others, those
// to its right, itself, and duplicates it. And a new host address pasted into an open tab takes
// effect without a reload.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { findDevHost, startStage } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

describe('the tab strip', { skip }, () => {
  let stage, devhost, browser;

  before(async () => {
    stage = await startStage('tab-strip');
    ({ devhost, browser } = stage);
  });

  after(() => stage?.stop());

  // Whether the tab is wholly inside the strip's visible box.
  const inView = (tab) =>
    tab.evaluate((el) => {
      const strip = el.closest('[data-testid=tabs]').getBoundingClientRect();
      const box = el.getBoundingClientRect();
      return box.left >= strip.left - 1 && box.right <= strip.right + 1;
    });

  it('keeps the shown one of twelve tabs in view and closes tabs through its menu', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    for (let i = 0; i < 12; i++) await page.getByTestId('new-request').click();
    const tabs = page.getByTestId('tab');
    assert.equal(await tabs.count(), 12);
    const active = page.locator('[data-testid=tab].on');
    assert.ok(await inView(active), 'the newest tab is in view');

    // The list of open tabs names every one and shows the first again.
    await page.getByTestId('tab-list').click();
    const entries = page.getByTestId('tab-list-entry');
    assert.equal(await entries.count(), 12);
    await entries.first().click();
    await page.waitForFunction(() => document.querySelector('[data-testid=tab]')?.classList.contains('on'), null, { timeout: TIMEOUT });
    assert.ok(await inView(tabs.first()));

    // Right-click the fourth: the tabs to its right close, then the others, then it duplicates.
    await tabs.nth(3).click({ button: 'right' });
    await page.getByTestId('tab-menu-close-right').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=tab]').length === 4, null, { timeout: TIMEOUT });
    await tabs.nth(1).click({ button: 'right' });
    await page.getByTestId('tab-menu-close-others').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=tab]').length === 1, null, { timeout: TIMEOUT });
    await tabs.first().click({ button: 'right' });
    await page.getByTestId('tab-menu-duplicate').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=tab]').length === 2, null, { timeout: TIMEOUT });
    assert.match(await tabs.nth(1).innerText(), /New request copy/);
    await tabs.nth(1).click({ button: 'right' });
    await page.getByTestId('tab-menu-close').click();
    // The copy holds unsaved edits: closing it asks first.
    await page.getByRole('button', { name: 'Discard' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=tab]').length === 1, null, { timeout: TIMEOUT });
    await page.close();
  });
});

describe('the host secret of an open tab', { skip }, () => {
  let stage, devhost, browser;

  before(async () => {
    stage = await startStage('new-secret');
    ({ devhost, browser } = stage);
  });

  after(() => stage?.stop());

  it('takes a new #k= address pasted into the open tab without a reload', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    // A secret the host does not hold: the page's calls are refused from now on.
    await page.evaluate(() => { location.hash = `k=${'0'.repeat(64)}`; });
    await page.getByTestId('open-runner').click();
    await page.getByTestId('runner-error').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('runner-close').click();
    // The host's own address again, pasted into the same tab: the calls go through, no reload.
    const marker = await page.evaluate(() => (window.__stillHere = Math.random()));
    await page.evaluate((k) => { location.hash = `k=${k}`; }, devhost.secret);
    await page.getByTestId('open-runner').click();
    await page.getByTestId('runner-past').waitFor({ timeout: TIMEOUT });
    assert.equal(await page.getByTestId('runner-error').count(), 0);
    assert.equal(await page.evaluate(() => window.__stillHere), marker);
    await page.close();
  });
});
