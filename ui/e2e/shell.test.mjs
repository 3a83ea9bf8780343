// The front end inside a stand-in for the desktop shell's bridge: the built page from ui/dist,
// with `window.__quenlade__` answering from a table, so the start-up order, the passphrase gate
// and the cancel on closing a tab are seen as the shell would see them.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { cleanup, DIST, scratch, startBrowser } from './harness.mjs';

const TIMEOUT = 20_000;
const index = path.join(DIST, 'index.html');
const skip = existsSync(index) ? false : 'ui/dist is not built';

// Runs in the page before its scripts: a bridge whose answers come from `window.__answers`.
function installBridge(answers) {
  const calls = [];
  window.__calls = calls;
  window.__answers = answers;
  window.__pending = [];
  Object.defineProperty(window, '__quenlade__', {
    value: Object.freeze({
      invoke(command, args) {
        calls.push(command === 'call' ? args.name : command);
        window.__args = window.__args || {};
        if (command === 'call') (window.__args[args.name] = window.__args[args.name] || []).push(args.args);
        if (command !== 'call') return Promise.resolve(null);
        const answer = window.__answers[args.name];
        if (answer === 'hang') return new Promise((resolve) => window.__pending.push(resolve));
        if (answer && answer.reject) return Promise.reject(answer.reject);
        if (Array.isArray(answer) && answer.length > 0 && answer[0] && answer[0].sequence) {
          const next = answer.shift();
          return next.reject ? Promise.reject(next.reject) : Promise.resolve(next.value);
        }
        if (answer === undefined) {
          return Promise.reject({ kind: 'invalid', message: `The command ${args.name} is not available in this build of Quenlade.` });
        }
        return Promise.resolve(answer);
      },
      listen() {
        return Promise.resolve(() => {});
      },
      // The shell asks this guard when the window is to close, as `window.__mayClose()` does here.
      guardClose(guard) {
        window.__guard = guard;
        return Promise.resolve(() => {
          if (window.__guard === guard) window.__guard = null;
        });
      },
    }),
  });
}

const normal = {
  startup_error: null,
  secrets_status: { store: 'keychain' },
  session_close_all: null,
  collections_list: [],
  environments_list: [],
  environment_active: null,
  history_list: [],
  cookies_list: [],
};

describe('inside the shell', { skip }, () => {
  let dir, browser;
  before(async () => {
    dir = scratch('shell');
    browser = await startBrowser(dir);
  });
  after(async () => {
    await browser?.stop();
    if (dir) cleanup(dir);
  });

  const open = async (answers) => {
    const page = await browser.context.newPage();
    await page.addInitScript(installBridge, answers);
    // The built page is a graph of modules, which a browser loads from an origin of its own but
    // not from files: its files are served at a loopback address (a secure origin, as the shell's
    // scheme is) that no host answers.
    await page.route('http://localhost:9/**', (route) => route.fulfill({ path: path.join(DIST, new URL(route.request().url()).pathname) }));
    await page.goto('http://localhost:9/index.html');
    return page;
  };

  it('starts in order: start-up error, secrets, sessions closed, then interactive once', { timeout: TIMEOUT }, async () => {
    const page = await open(normal);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.waitForFunction(() => window.__calls.includes('interactive'));
    const calls = await page.evaluate(() => window.__calls);
    assert.deepEqual(calls.slice(0, 3), ['startup_error', 'secrets_status', 'session_close_all']);
    assert.ok(calls.indexOf('interactive') > calls.indexOf('session_close_all'));
    assert.equal(calls.filter((c) => c === 'interactive').length, 1);
    const args = await page.evaluate(() => window.__args);
    assert.deepEqual(args.startup_error, [{}]);
    assert.deepEqual(args.session_close_all, [{}]);
    await page.close();
  });

  it('a start-up error text replaces the application: no gate, no main views', { timeout: TIMEOUT }, async () => {
    const page = await open({ ...normal, startup_error: 'The local database could not be opened: file is not a database.' });
    await page.getByTestId('startup-failure').waitFor({ timeout: TIMEOUT });
    assert.equal(await page.getByTestId('startup-message').innerText(), 'The local database could not be opened: file is not a database.');
    assert.equal(await page.getByTestId('app').count(), 0);
    assert.deepEqual(await page.evaluate(() => window.__calls), ['startup_error']);
    await page.close();
  });

  it('a locked secret file asks for the passphrase, shows a failure at the field, then opens', { timeout: TIMEOUT }, async () => {
    const page = await open({
      ...normal,
      secrets_status: [
        { sequence: 1, value: { store: 'file', state: 'locked' } },
        { sequence: 1, value: { store: 'file', state: 'unlocked' } },
      ],
      secrets_unlock: [
        { sequence: 1, reject: { kind: 'denied', message: 'The passphrase is not right.' } },
        { sequence: 1, value: null },
      ],
    });
    const field = page.locator('input[type=password]');
    await field.waitFor({ timeout: TIMEOUT });
    await field.fill('wrong');
    await field.press('Enter');
    await page.getByText('The passphrase is not right.').waitFor();
    assert.equal(await page.getByTestId('app').count(), 0);
    await field.fill('right');
    await field.press('Enter');
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const args = await page.evaluate(() => window.__args.secrets_unlock);
    assert.deepEqual(args, [{ passphrase: 'wrong' }, { passphrase: 'right' }]);
    await page.close();
  });

  it('closing a tab while its send runs cancels that send by its id', { timeout: TIMEOUT }, async () => {
    const page = await open({ ...normal, send: 'hang', cancel: true });
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-request').click();
    await page.getByTestId('url').fill('https://example.test/slow');
    await page.getByTestId('url').press('Control+Enter');
    await page.getByTestId('sending').waitFor();
    // The typed request was never saved: the tab asks first, and closes on Discard.
    await page.getByTestId('tab-close').click();
    await page.getByTestId('answer-discard').click();
    await page.waitForFunction(() => (window.__args.cancel || []).length === 1);
    const { send, cancel } = await page.evaluate(() => window.__args);
    assert.equal(send.length, 1);
    assert.match(send[0].send_id, /^[0-9a-f-]{36}$/);
    assert.deepEqual(cancel, [{ send_id: send[0].send_id }]);
    assert.equal(send[0].protocol, null);
    assert.deepEqual(send[0].assertions, []);
    await page.close();
  });

  it('the window closes at once without unsaved edits; with them it asks, and Cancel keeps it open', { timeout: TIMEOUT }, async () => {
    const page = await open(normal);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.waitForFunction(() => typeof window.__guard === 'function');
    // The page's answer to the shell, asked as the shell asks when the window is to close.
    const mayClose = () => page.evaluate(() => window.__guard().then((agreed) => (window.__agreed = agreed)));
    assert.equal(await mayClose(), true);
    assert.equal(await page.getByTestId('question').count(), 0);

    await page.getByTestId('new-request').click();
    await page.getByTestId('url').fill('https://example.test/unsaved');
    for (const [answer, agreed] of [['cancel', false], ['discard', true]]) {
      await page.evaluate(() => {
        window.__agreed = undefined;
        void window.__guard().then((a) => (window.__agreed = a));
      });
      const question = page.getByTestId('question');
      await question.waitFor();
      assert.match(await question.innerText(), /Save the changes before closing\?/);
      // The choice that loses nothing has the focus, so Enter never discards.
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'answer-save');
      await page.getByTestId(`answer-${answer}`).click();
      await page.waitForFunction(() => window.__agreed !== undefined);
      assert.equal(await page.evaluate(() => window.__agreed), agreed, answer);
    }
    // Discarding closes the window, not the tabs: the page stays as it was until the window goes.
    assert.equal(await page.getByTestId('tab').count(), 1);
    await page.close();
  });

  it('a send with a protected active environment waits for confirmation; a skip for today is recorded by its key', { timeout: TIMEOUT }, async () => {
    const prod = { id: '6f1c2d3e-0000-4000-8000-000000000009', name: 'Production', colour: 'red', protected: true, shared: false, globals: false };
    const result = { request: { method: 'GET', url: 'https://x/', headers: [], body: '' }, response: null, outcome: 'not_sent', tests: [], console: [], error: 'Nothing was sent: no.', history_id: '6f1c2d3e-0000-4000-8000-00000000000a', timeline: null };
    const page = await open({ ...normal, environments_list: [prod], environment_active: prod.id, environment_skips: [], environment_skip_send: null, send: result });
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-request').click();
    await page.getByTestId('url').fill('https://x/');
    await page.getByTestId('url').press('Control+Enter');
    await page.getByTestId('confirm-send').waitFor();
    assert.equal((await page.evaluate(() => window.__args.send)) ?? null, null);
    await page.getByText("Send, and don't ask again today").click();
    await page.getByTestId('outcome').waitFor();
    const args = await page.evaluate(() => window.__args);
    assert.deepEqual(args.environment_skip_send, [{ key: prod.id }]);
    assert.equal(args.send.length, 1);
    await page.close();
  });
});
