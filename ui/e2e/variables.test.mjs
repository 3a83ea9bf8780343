// `{{variable}}` references in Chromium against the development host: the URL, header rows and
// the body mark each reference as known, secret or unknown, say on hover what it resolves to
// (never a secret's value), and complete the names of the active environment and the globals.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { findDevHost, startStage, tick } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;
const SECRET = 's3cret-value-never-shown';

describe('variables in the editor', { skip }, () => {
  let stage, devhost, browser;

  before(async () => {
    stage = await startStage('variables');
    ({ devhost, browser } = stage);
    const must = (name, args) => devhost.must(name, args);
    const update = (view, variables) =>
      must('environment_update', { id: view.id, name: view.name, colour: view.colour, protected: false, shared: false, variables, revision: view.revision });
    const dev = await must('environment_create', { name: 'Dev' });
    await update(dev, [
      { name: 'host', enabled: true, secret: false, value: 'http://api.test' },
      { name: 'token', enabled: true, secret: true, value: SECRET },
      { name: 'switched_off', enabled: false, secret: false, value: 'x' },
    ]);
    await must('environment_set_active', { id: dev.id });
    await update(await must('environment_globals', {}), [{ name: 'region', enabled: true, secret: false, value: 'eu' }]);
  });

  after(() => stage?.stop());

  const marks = (scope, kind) => scope.locator(`mark.var-${kind}`).allInnerTexts();

  it('marks references by kind in the URL, tells what they resolve to, and completes names', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-request').click();
    const url = page.getByTestId('url');
    await url.fill('{{host}}/items?r={{region}}&t={{token}}&x={{nope}}&y={{switched_off}}');
    const field = page.locator('.var-field-url');
    await page.waitForFunction(() => document.querySelectorAll('.var-field-url mark.var-known').length === 2, null, { timeout: TIMEOUT });
    assert.deepEqual(await marks(field, 'known'), ['{{host}}', '{{region}}']);
    assert.deepEqual(await marks(field, 'secret'), ['{{token}}']);
    assert.deepEqual(await marks(field, 'unknown'), ['{{nope}}', '{{switched_off}}']);
    // Under the pointer each reference shows its card: the value (a secret's masked) and its scope.
    const card = page.getByTestId('var-card');
    const cardOf = async (text) => {
      const box = await field.locator('mark').filter({ hasText: text }).first().boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await card.filter({ hasText: text }).waitFor({ timeout: TIMEOUT });
      return card.evaluate((c) => [...c.querySelectorAll('.k-ref-card-state, dd')].map((e) => e.textContent));
    };
    assert.deepEqual(await cardOf('{{host}}'), ['Defined', 'http://api.test', 'Environment “Dev”']);
    assert.deepEqual(await cardOf('{{region}}'), ['Defined', 'eu', 'Globals']);
    assert.deepEqual(await cardOf('{{token}}'), ['Secret', '••••••••', 'Environment “Dev”']);
    assert.deepEqual(await cardOf('{{nope}}'), ['Not defined']);
    await page.mouse.move(5, 5);
    await card.waitFor({ state: 'detached' });
    // A screen reader hears the same, from the field's description.
    const said = await url.evaluate((e) => document.getElementById(e.getAttribute('aria-describedby')).textContent);
    assert.deepEqual(said.split('\n'), [
      '{{host}} = http://api.test (from the environment “Dev”)',
      '{{region}} = eu (from the globals)',
      '{{token}} is a secret from the environment “Dev”',
      '{{nope}} is not defined in the active scopes and is sent as written',
      '{{switched_off}} is not defined in the active scopes and is sent as written',
    ]);
    assert.ok(!(await page.content()).includes(SECRET), 'the secret value reached the page');

    // Typing "{{" offers the names; Enter takes the first, the arrows choose another.
    await url.fill('');
    await url.pressSequentially('{{ho');
    const menu = page.getByTestId('var-completions');
    await menu.waitFor();
    assert.deepEqual(await page.getByTestId('var-completion').locator('.var-name').allInnerTexts(), ['host']);
    await url.press('Enter');
    assert.equal(await url.inputValue(), '{{host}}');
    await menu.waitFor({ state: 'detached' });
    await url.pressSequentially('/x?q={{');
    assert.deepEqual(await page.getByTestId('var-completion').locator('.var-name').allInnerTexts(), ['host', 'region', 'token']);
    await url.press('ArrowDown');
    await url.press('Tab');
    assert.equal(await url.inputValue(), '{{host}}/x?q={{region}}');
    // Escape puts the list away and leaves the text as typed.
    await url.pressSequentially('&s={{t');
    await menu.waitFor();
    await url.press('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.equal(await url.inputValue(), '{{host}}/x?q={{region}}&s={{t');
    await page.close();
  });

  it('marks and completes in header rows and in the body, with the value on hover', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-request').click();
    const editor = page.locator('.tab-body:not([hidden])');
    await editor.getByTestId('pane-headers').click();
    const row = editor.getByTestId('headers').locator('.k-kv-row').first();
    await row.locator('input.k-kv-name').fill('Authorization');
    await row.locator('input.value').pressSequentially('Bearer {{tok');
    await page.getByTestId('var-completions').waitFor();
    await row.locator('input.value').press('Enter');
    assert.equal(await row.locator('input.value').inputValue(), 'Bearer {{token}}');
    assert.deepEqual(await marks(row, 'secret'), ['{{token}}']);

    await editor.getByTestId('pane-body').click();
    await tick(editor.getByTestId('body-kind-json'));
    const body = editor.getByTestId('body-text').locator('.cm-content');
    await body.click();
    await page.keyboard.type('{"region": "{{reg');
    const option = page.locator('.cm-tooltip-autocomplete li').filter({ hasText: 'region' });
    await option.waitFor({ timeout: TIMEOUT });
    // The editor takes Enter as a newline, not as the choice, for the first 75 ms the list is
    // open (CodeMirror's interaction delay); a loaded machine can press it sooner than that.
    await page.waitForTimeout(200);
    await page.keyboard.press('Enter');
    await page.keyboard.type('", "x": "{{missing}}"}');
    await page.waitForFunction(() => document.querySelector('.tab-body:not([hidden]) [data-testid=body-text] .cm-content')?.textContent === '{"region": "{{region}}", "x": "{{missing}}"}');
    const known = editor.locator('.cm-var-known');
    assert.deepEqual(await known.allInnerTexts(), ['{{region}}']);
    assert.deepEqual(await editor.locator('.cm-var-unknown').allInnerTexts(), ['{{missing}}']);
    await known.hover();
    const tip = page.locator('.cm-var-tip');
    await tip.waitFor({ timeout: TIMEOUT });
    assert.deepEqual(await tip.locator('.k-ref-card-state, dd').allInnerTexts(), ['Defined', 'eu', 'Globals']);
    await page.close();
  });
});
