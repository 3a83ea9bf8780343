// The day-one walk in the real desktop window (the release build scripts/run starts, under a
// virtual display), steered through WebKit's own WebDriver. The shell lets a driver in only when
// QUENLADE_AUTOMATION=1 is in its environment; the driver starts the shell with the environment
// it was given itself. Each state's screenshot is kept as a PNG and its path printed.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { cleanup, freePort, REPO, scratch, startNginx } from './harness.mjs';

const DRIVER = '/usr/bin/WebKitWebDriver';
// The checked build first, as the other desktop test: it is the one built before these tests run,
// so a release build left from an earlier run is never what is walked.
const app = ['build/san/apps/quenlade', 'build/gcc/apps/quenlade'].map((p) => path.join(REPO, p)).find((p) => existsSync(p));
const skip = !app
  ? 'no desktop application in build/san or build/gcc'
  : !existsSync('/usr/bin/xvfb-run')
    ? 'xvfb-run is not installed'
    : !existsSync(DRIVER)
      ? 'WebKitWebDriver is not installed (scripts/setup test installs webkit2gtk-driver)'
      : false;
const WAIT_MS = 30_000;
// The key WebDriver types for Enter.
const ENTER = '\uE007';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// `fetch` and its JSON body, given up after `ms`. The timer is raced rather than left to the
// request's abort alone: under Debian's Node 18 an aborted request to a driver that holds its
// answer back neither answers nor fails, and the test then waited without end.
async function fetchWithin(ms, url, options = {}) {
  const controller = new AbortController();
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => {
      const e = new Error(`no answer from ${url} within ${ms} ms`);
      controller.abort(e);
      reject(e);
    }, ms);
  });
  const asking = (async () => {
    const r = await fetch(url, { ...options, signal: controller.signal });
    return { r, answer: await r.json() };
  })();
  // The request may still fail after the timer won; that is no longer anyone's to hear.
  asking.catch(() => {});
  try {
    return await Promise.race([asking, late]);
  } finally {
    clearTimeout(timer);
  }
}

// One WebDriver session over HTTP; a command the driver refuses throws with its error.
const isStale = (e) => /stale element reference/.test(String(e?.message));

class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async command(base, method, route, body) {
    const { r, answer } = await fetchWithin(WAIT_MS, `${base}${route}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!r.ok) throw new Error(`${method} ${route}: ${r.status} ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  static async start(base, capabilities) {
    const value = await Session.command(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new Session(base, value.sessionId);
  }

  send(method, route, body) {
    return Session.command(this.base, method, `/session/${this.id}${route}`, body);
  }

  script(source, ...args) {
    return this.send('POST', '/execute/sync', { script: source, args });
  }

  // Waits for `source` (a function body run in the page) to give an element or a truthy value.
  async until(what, source, ...args) {
    const deadline = Date.now() + WAIT_MS;
    let last;
    while (Date.now() < deadline) {
      try {
        last = await this.script(source, ...args);
      } catch (e) {
        // The element the script found was drawn anew before the driver could hand it back.
        if (!isStale(e)) throw e;
        last = null;
      }
      if (last) return last;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`${what} did not come within ${WAIT_MS} ms (last answer: ${JSON.stringify(last)})`);
  }

  click(element) {
    return this.send('POST', `/element/${element[ELEMENT]}/click`, {});
  }

  // Waits for the element as `until` does and clicks it, finding it again when the page drew it
  // anew between the two (the tree redraws its rows as the rest of a collection arrives).
  async clickUntil(what, source, ...args) {
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      const element = await this.until(what, source, ...args);
      try {
        return await this.click(element);
      } catch (e) {
        if (!isStale(e) || Date.now() > deadline) throw e;
      }
    }
  }

  async type(element, text) {
    await this.send('POST', `/element/${element[ELEMENT]}/clear`, {});
    await this.send('POST', `/element/${element[ELEMENT]}/value`, { text });
  }

  async screenshot(file) {
    writeFileSync(file, Buffer.from(await this.send('GET', '/screenshot'), 'base64'));
  }

  end() {
    return this.send('DELETE', '');
  }
}

// The tree's collection node named `name`, and the request node named `request` in it.
const COLLECTION = `return [...document.querySelectorAll('[data-testid=collection-node]')]
  .find((n) => n.querySelector('.node-name')?.textContent.trim() === arguments[0]) ?? null;`;
// The tree is one flat list of rows: a collection's rows carry its id.
const REQUEST = `const collection = [...document.querySelectorAll('[data-testid=collection]')]
  .find((c) => c.querySelector('[data-testid=collection-node] .node-name')?.textContent.trim() === arguments[0]);
const id = collection?.dataset.collection;
return [...document.querySelectorAll('[data-testid=request-node]')]
  .find((n) => n.dataset.collection === id && n.textContent.includes(arguments[1]))?.querySelector('button.link') ?? null;`;
const LAST = (testId, inside = 'document') =>
  `const all = ${inside}.querySelectorAll('[data-testid=${testId}]'); return all[all.length - 1] ?? null;`;
const IN_EDITOR = (testId) => `const editors = document.querySelectorAll('[data-testid=editor]');
return editors[editors.length - 1]?.querySelector('[data-testid=${testId}]') ?? null;`;
const IN_RESPONSE = (selector) => `const responses = document.querySelectorAll('[data-testid=response]');
return responses[responses.length - 1]?.querySelector('${selector}') ?? null;`;

// WebKitWebDriver on a virtual display of its own, over `dir`'s home and data folders; the
// shell it starts gets this environment, with QUENLADE_AUTOMATION only when `automation`.
async function startDriver(dir, { automation }) {
  mkdirSync(path.join(dir, 'home'), { recursive: true });
  mkdirSync(path.join(dir, 'data'), { recursive: true });
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: path.join(dir, 'home'),
    XDG_DATA_HOME: path.join(dir, 'data'),
    ASAN_OPTIONS: 'detect_leaks=0',
    // Compositing stays on: WebKit takes its screenshots from the composited layers, and
    // without them the screenshot command never answers.
    LIBGL_ALWAYS_SOFTWARE: '1',
  };
  delete env.QUENLADE_AUTOMATION;
  if (automation) env.QUENLADE_AUTOMATION = '1';
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn('/usr/bin/xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', DRIVER, `--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const base = `http://127.0.0.1:${port}`;
  const stop = async () => {
    if (child.exitCode === null) {
      process.kill(-child.pid, 'SIGTERM');
      await Promise.race([once(child, 'exit'), new Promise((r) => setTimeout(r, 5000))]);
    }
  };
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    // Each ask on its own bound: a driver that took the connection and has not answered yet is
    // asked again rather than waited on past the deadline.
    const ready = await fetchWithin(2000, `${base}/status`).then(({ answer }) => answer, () => null);
    if (ready?.value?.ready) break;
    if (child.exitCode !== null || Date.now() > deadline) {
      await stop();
      throw new Error(`WebKitWebDriver did not start: ${stderr}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return { base, stop, capabilities: { 'webkitgtk:browserOptions': { binary: app, args: [] } } };
}

describe('the walk in the desktop window', { skip }, () => {
  let dir, shots, nginx, driver, session;

  before(async () => {
    dir = scratch('desktop-walk');
    // Kept after the test, so the printed paths can be opened.
    shots = scratch('desktop-walk-shots');
    nginx = await startNginx(path.join(dir, 'nginx'));
    driver = await startDriver(dir, { automation: true });
    session = await Session.start(driver.base, driver.capabilities);
  });

  after(async () => {
    await session?.end().catch(() => {});
    await driver?.stop();
    await nginx?.stop();
    if (dir) cleanup(dir);
  });

  it('creates a collection and a request, sends it, saves it and finds it after a reload', { timeout: 180_000 }, async (t) => {
    const shot = async (name) => {
      const file = path.join(shots, `${name}.png`);
      await session.screenshot(file);
      t.diagnostic(`screenshot ${name}: ${file}`);
    };
    await session.until('the application', `return document.querySelector('[data-testid=app]')`);
    assert.match(await session.script('return location.href'), /^quenlade:\/\/localhost\//);
    await shot('1-started');

    await session.type(await session.until('the new collection field', LAST('new-collection')), `Shop${ENTER}`);
    const collection = await session.until('the collection', COLLECTION, 'Shop');
    await shot('2-collection');

    const addRequest = await session.until('its add-request button', `const row = arguments[0].closest('[data-testid=collection]');
row.dispatchEvent(new MouseEvent('mouseenter'));
return row.querySelector('[data-testid=add-request]')`, collection);
    await session.click(addRequest);
    await session.type(await session.until('the request name field', LAST('node-name-input')), `List items${ENTER}`);
    await session.until('the request in the tree', REQUEST, 'Shop', 'List items');
    const url = `${nginx.base}/json`;
    await session.type(await session.until('the URL field', IN_EDITOR('url')), url);
    await shot('3-request');

    await session.clickUntil('the send button', IN_EDITOR('send'));
    const status = await session.until('the status', IN_RESPONSE('[data-testid=status]'));
    assert.match(await session.send('GET', `/element/${status[ELEMENT]}/text`), /^200/);
    const body = await session.until('the pretty body', `const all = document.querySelectorAll('[data-testid=response]');
const text = all[all.length - 1]?.querySelector('[data-testid=body] .cm-content')?.textContent ?? '';
return text.includes('greeting') ? text : null;`);
    assert.match(body, /"greeting": "hello",/);
    await shot('4-response');

    await session.clickUntil('the save button', IN_EDITOR('save'));
    await session.until('the saved tab', `const tab = document.querySelector('[data-testid=tab]'); return tab && !tab.textContent.includes('•');`);
    await shot('5-saved');

    await session.send('POST', '/refresh', {});
    await session.until('the application after the reload', `return document.querySelector('[data-testid=app]')`);
    await session.clickUntil('the saved request after the reload', REQUEST, 'Shop', 'List items');
    const field = await session.until('the URL field after the reload', IN_EDITOR('url'));
    assert.equal(await session.send('GET', `/element/${field[ELEMENT]}/property/value`), url);
    await shot('6-reloaded');
  });
});

describe('a normal start of the desktop window', { skip }, () => {
  it('gives a driver no session', { timeout: 90_000 }, async (t) => {
    const dir = scratch('desktop-no-automation');
    const started = Date.now();
    const driver = await startDriver(dir, { automation: false });
    t.diagnostic(`the driver answered after ${Date.now() - started} ms`);
    try {
      // A shell that allows automation answers within a second or two; one that does not never
      // does, so a bounded wait tells them apart.
      const answer = await fetchWithin(10_000, `${driver.base}/session`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ capabilities: { alwaysMatch: driver.capabilities } }),
      }).then(({ answer: a }) => a, (e) => ({ aborted: e.message }));
      t.diagnostic(`the driver's answer to a session: ${JSON.stringify(answer)}`);
      assert.equal(answer.value?.sessionId, undefined, JSON.stringify(answer));
    } finally {
      await driver.stop();
      cleanup(dir);
    }
  });
});
