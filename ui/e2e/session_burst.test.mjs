// A live session that takes a burst of 100,000 WebSocket messages: the screen keeps the last
// ones in its log, in order, and counts every other message as not shown, those the page never
// received included; the session reopened from history shows the same from its transcript.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, freePort, startPython, startStage, until } from './harness.mjs';

const host = findDevHost();
const websockets = existsSync('/usr/lib/python3/dist-packages/websockets');
const skip = !host ? 'no development host binary in build/san or build/gcc (build it first)' : !websockets ? 'python3-websockets is not installed' : false;
const TIMEOUT = 120_000;
const BURST = 100_000;

// "/burst/N" sends N numbered messages as fast as it can, then closes.
const PEER = `
import asyncio, sys
import websockets
async def handler(ws, path):
    n = int(path.rsplit("/", 1)[1])
    for i in range(1, n + 1):
        await ws.send("m %d" % i)
    await ws.close(1000, "that was all")
async def main():
    async with websockets.serve(handler, "127.0.0.1", int(sys.argv[1]), ping_interval=None, max_queue=None):
        await asyncio.Future()
asyncio.run(main())
`;

async function startBurst(dir) {
  const port = await freePort();
  const peer = await startPython(dir, 'burst.py', PEER, [port], [port]);
  return { port, stop: peer.stop };
}

describe('a burst of session messages', { skip }, () => {
  let stage, devhost, browser, burst;

  before(async () => {
    stage = await startStage('session-burst', { burst: startBurst });
    ({ devhost, browser } = stage);
    ({ burst } = stage.peers);
  });

  after(() => stage?.stop());

  // The log scrolled to its top shows message `first` first, and scrolled to its end `last` last.
  const showsEnds = async (scope, first, last) => {
    const log = scope.getByTestId('session-log');
    const number = async (row) => Number((await row.getByTestId('session-payload').innerText()).replace(/^m /, ''));
    const at = async (end) => {
      const rows = scope.getByTestId('session-message');
      return (await rows.count()) === 0 ? null : number(end === 'first' ? rows.first() : rows.last());
    };
    await log.evaluate((el) => (el.scrollTop = 0));
    await until('the top of the log', () => at('first'), (n) => n === first);
    await log.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await until('the end of the log', () => at('last'), (n) => n === last);
    await scope.getByTestId('session-closed').waitFor();
  };
  const counts = async (scope) => {
    const c = scope.getByTestId('session-counts');
    return { messages: Number(await c.getAttribute('data-messages')), dropped: Number(await c.getAttribute('data-dropped')) };
  };

  it('shows the last messages of 100,000 and counts the rest, live and reopened from history', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-request').click();
    // The whole tab: the editor, and the session's log on the response's side.
    const editor = page.locator('.tab-body:not([hidden])');
    await editor.getByTestId('url').fill(`ws://127.0.0.1:${burst.port}/burst/${BURST}`);
    await choose(page, editor.getByTestId('kind'), 'WebSocket');
    await editor.getByTestId('session-connect').click();
    await editor.locator('[data-testid=session-state][data-phase=ended]').waitFor({ timeout: TIMEOUT });

    // Every message is either shown or counted, and the shown ones are the last, in order.
    const live = await until('the settled counts', () => counts(editor), (c) => c.messages + c.dropped === BURST, TIMEOUT);
    assert.ok(live.messages >= 998 && live.messages <= 1000, JSON.stringify(live));
    await showsEnds(editor, BURST - live.messages + 1, BURST);
    assert.match(await editor.getByTestId('session-counts').innerText(), new RegExp(`${live.dropped} not shown`));

    // The history keeps the conversation; reopened, it shows the same.
    await page.getByTestId('open-history').click();
    await page.getByTestId('history-item').filter({ hasText: `/burst/${BURST}` }).first().locator('button').click();
    const reopened = page.locator('.tab-body:not([hidden])');
    await reopened.locator('[data-testid=session-state][data-phase=ended]').waitFor({ timeout: TIMEOUT });
    const again = await counts(reopened);
    assert.equal(again.messages + again.dropped, BURST);
    await showsEnds(reopened, BURST - again.messages + 1, BURST);
    await page.close();
  });

  it('reopens a short session from history with every message it held', { timeout: TIMEOUT }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-request').click();
    // The whole tab: the editor, and the session's log on the response's side.
    const editor = page.locator('.tab-body:not([hidden])');
    await editor.getByTestId('url').fill(`ws://127.0.0.1:${burst.port}/burst/5`);
    await choose(page, editor.getByTestId('kind'), 'WebSocket');
    await editor.getByTestId('session-connect').click();
    await editor.locator('[data-testid=session-state][data-phase=ended]').waitFor({ timeout: TIMEOUT });

    await page.getByTestId('open-history').click();
    await page.getByTestId('history-item').filter({ hasText: '/burst/5' }).first().locator('button').click();
    const reopened = page.locator('.tab-body:not([hidden])');
    await reopened.getByTestId('session-closed').waitFor({ timeout: TIMEOUT });
    // The reopened tab draws its log a frame or more after its bar, and until the new tab is
    // shown the one before it (which ended the same way) can stand in its place.
    const texts = ['m 1', 'm 2', 'm 3', 'm 4', 'm 5'];
    await until('the reopened messages', () => reopened.getByTestId('session-payload').allInnerTexts(), (t) => JSON.stringify(t) === JSON.stringify(texts), TIMEOUT);
    assert.match(await reopened.getByTestId('session-closed').innerText(), /that was all/);
    assert.deepEqual(await counts(reopened), { messages: 5, dropped: 0 });
    await page.close();
  });
});
