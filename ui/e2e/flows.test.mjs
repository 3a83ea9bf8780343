// The flow screen in Chromium against the development host and nginx: a flow built in the
// editor (a login request keeping two values, an if on one of them, a loop over the other whose
// body sends a request per item, and a variable of the flow's own), saved, run with each step
// streamed in, a request row opened to its whole result, and the run exported as HTML.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { choose, cleanup, findDevHost, scratch, startBrowser, startDevHost, startNginx } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

describe('the flow screen', { skip }, () => {
  let dir, nginx, devhost, browser;

  before(async () => {
    dir = scratch('flows');
    nginx = await startNginx(dir);
    mkdirSync(path.join(dir, 'data'));
    devhost = await startDevHost(path.join(dir, 'data'));
    browser = await startBrowser(dir);
    const must = async (command, args) => {
      const answer = await devhost.call(command, args);
      assert.ok(answer.ok, `${command}: ${JSON.stringify(answer.error)}`);
      return answer.value;
    };
    let view = await must('collection_create', { name: 'Auth' });
    const id = view.collection.id;
    for (const [name, url] of [['Login', `${nginx.base}/json`], ['Item', `${nginx.base}/json?item={{item}}`]]) {
      view = await must('node_create', { collection_id: id, revision: view.revision, parent_id: null, kind: 'request', name, protocol: null });
      const node = view.collection.requests.find((n) => n.id === view.node_id);
      view = await must('node_update', {
        collection_id: id,
        revision: view.revision,
        node_id: view.node_id,
        patch: {
          kind: 'request',
          name,
          request: { ...node.request, url },
          auth: { type: 'inherit' },
          pre_request_script: null,
          post_response_script: null,
          assertions: [{ target: 'status', property: '', comparator: 'equals', expected: '200' }],
        },
      });
    }
  });

  after(async () => {
    await browser?.stop();
    await devhost?.stop();
    await nginx?.stop();
    if (dir) cleanup(dir);
  });

  it('builds, saves, runs and exports a login, extract, if and for-each flow', { timeout: TIMEOUT * 4 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-flows').click();
    const flows = page.getByTestId('flows');
    await flows.getByTestId('flows-new-name').fill('Sign in');
    await flows.getByTestId('flows-create').click();
    const editor = flows.getByTestId('flow-editor');
    await editor.waitFor({ timeout: TIMEOUT });

    // The flow's own variable.
    await editor.getByTestId('flow-add-variable').click();
    await editor.getByTestId('flow-variable-name').fill('who');
    await editor.getByTestId('flow-variable-name').blur();
    await editor.getByTestId('flow-variable-value').fill('ada');
    await editor.getByTestId('flow-variable-value').blur();

    const top = '[data-testid=flow-top]';
    const add = (list, kind) => editor.locator(`${list} > [data-testid=flow-add] [data-testid=flow-add-${kind}]`).click();
    const step = (list, n) => editor.locator(`${list} > [data-testid=flow-step]`).nth(n);
    const pick = async (where, request) => {
      await choose(page, where.getByTestId('flow-request-collection').first(), 'Auth');
      await choose(page, where.getByTestId('flow-request-pick').first(), request);
      await where.getByTestId('flow-request-name').first().filter({ hasText: request }).waitFor({ timeout: TIMEOUT });
    };

    // 1. The login, keeping the greeting and the list of items.
    await add(top, 'request');
    const login = step(top, 0);
    await pick(login, 'Login');
    for (const [variable, pointer] of [['greeting', '/greeting'], ['items', '/items']]) {
      await login.getByTestId('flow-add-extract').click();
      await login.getByTestId('flow-extract-variable').last().fill(variable);
      await login.getByTestId('flow-extract-pointer').last().fill(pointer);
    }

    // 2. A loop over the items, added before the if and moved after it below.
    await add(top, 'for-each');
    const loop = step(top, 1);
    await loop.getByTestId('flow-loop-over').fill('items');
    await loop.getByTestId('flow-loop-item').fill('item');
    await add(`${top} > [data-testid=flow-step] [data-testid=flow-loop-body]`, 'request');
    await pick(loop.getByTestId('flow-loop-body'), 'Item');

    // 3. An if on the greeting that sets a variable, and a stray delay that is removed again.
    await add(top, 'if');
    const branch = step(top, 2);
    await branch.getByTestId('flow-if-variable').fill('greeting');
    await choose(page, branch.getByTestId('flow-if-op'), 'equals');
    await branch.getByTestId('flow-if-value').fill('hello');
    await add(`${top} > [data-testid=flow-step] [data-testid=flow-then]`, 'set-variable');
    await branch.getByTestId('flow-then').getByTestId('flow-set-name').fill('greeted');
    await branch.getByTestId('flow-then').getByTestId('flow-set-value').fill('{{who}}');
    await add(top, 'delay');
    await step(top, 3).getByTestId('flow-step-remove').click();
    await step(top, 2).getByTestId('flow-step-up').first().click();
    assert.deepEqual(
      await editor.locator(`${top} > [data-testid=flow-step]`).evaluateAll((els) => els.map((e) => e.dataset.kind)),
      ['request', 'if', 'for-each'],
    );

    await editor.getByTestId('flow-save').click();
    await editor.getByTestId('flow-saved').waitFor({ timeout: TIMEOUT });
    const listed = await devhost.call('flows_list', {});
    const stored = await devhost.call('flow_get', { id: listed.value[0].id });
    assert.deepEqual(stored.value.variables, { who: 'ada' });
    assert.equal(stored.value.steps[1].then[0].value, '{{who}}');

    // The run streams each step; the loop's body sends one request per item.
    await editor.getByTestId('flow-run').click();
    await editor.getByTestId('flow-status').filter({ hasText: 'passed' }).waitFor({ timeout: TIMEOUT });
    const rows = editor.getByTestId('flow-trace-row');
    assert.deepEqual(
      await rows.evaluateAll((els) => els.map((e) => e.dataset.key.split(':')[1])),
      ['request', 'branch', 'set', 'loop', 'item', 'request', 'item', 'request', 'item', 'request'],
    );
    assert.match(await rows.nth(1).textContent(), /If greeting equals hello → Then \(hello\)/);
    assert.match(await rows.nth(2).textContent(), /Set greeted = \{\{who\}\}/);
    assert.match(await rows.nth(8).textContent(), /Item 3: item = 3/);

    // A request row opens the whole stored result, which its step view left out.
    await rows.nth(0).click();
    await editor.getByTestId('flow-detail-body').filter({ hasText: '"greeting":"hello"' }).waitFor({ timeout: TIMEOUT });

    const [download] = await Promise.all([page.waitForEvent('download'), editor.getByTestId('flow-export-html').click()]);
    assert.equal(download.suggestedFilename(), 'Sign in flow run.html');
    const where = path.join(dir, 'report.html');
    await download.saveAs(where);
    const html = readFileSync(where, 'utf8');
    assert.match(html, /<h1>Sign in<\/h1>/);
    assert.match(html, /4 passed · 0 failed · no environment/);
    assert.match(html, /For each item in items/);
    assert.ok(!/<script/i.test(html));

    await page.waitForFunction(() => document.querySelectorAll('[data-testid=flow-past-run]').length === 1, null, { timeout: TIMEOUT });
    const pastRun = editor.getByTestId('flow-past-run').first();
    assert.deepEqual(await pastRun.locator('td').evaluateAll((cells) => cells.slice(1, 4).map((c) => c.textContent)), ['Sign in', 'Passed', '4 passed, 0 failed']);
  });
});
