// The screens that work on one collection (git, runner, mocks, performance) opened while there is
// none yet: the first collection made afterwards becomes theirs, as it would have been had it
// existed when they opened. The window shows its screens before the collection list has loaded,
// so a screen opened at once met the same empty list.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { findDevHost, startStage } from './harness.mjs';

const host = findDevHost();
const skip = !host ? 'no development host binary in build/san or build/gcc (build it first)' : false;
const TIMEOUT = 30_000;

// Each screen's sign that it has a collection to work on.
const SCREENS = [
  { open: 'open-git', ready: (page) => page.getByTestId('git-collection').filter({ hasText: 'Shop' }).waitFor({ timeout: TIMEOUT }) },
  { open: 'open-runner', ready: (page) => page.waitForSelector('[data-testid=runner-start]:not([disabled])', { timeout: TIMEOUT }) },
  { open: 'open-mocks', ready: (page) => page.waitForSelector('[data-testid=mock-start]:not([disabled])', { timeout: TIMEOUT }) },
  {
    open: 'open-perf',
    ready: (page) => page.getByTestId('perf-folder').getByText('Whole collection').waitFor({ state: 'attached', timeout: TIMEOUT }),
  },
];

describe('a screen opened before any collection exists', { skip }, () => {
  let stage, devhost, browser;

  before(async () => {
    stage = await startStage('screens');
    ({ devhost, browser } = stage);
  });

  after(() => stage?.stop());

  for (const screen of SCREENS) {
    it(`${screen.open} takes the first collection made`, { timeout: TIMEOUT * 3 }, async () => {
      for (const c of await devhost.must('collections_list', {})) await devhost.must('collection_delete', { id: c.id });
      const page = await browser.page(devhost);
      try {
        await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
        await page.getByTestId(screen.open).click();
        await page.getByTestId('new-collection').fill('Shop');
        await page.getByTestId('new-collection').press('Enter');
        await screen.ready(page);
        const made = await devhost.must('collections_list', {});
        assert.deepEqual(
          made.map((c) => c.name),
          ['Shop'],
        );
      } finally {
        await page.close();
      }
    });
  }
});
