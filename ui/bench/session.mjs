// A live session's log under a burst of 100,000 messages, in Debian's Chromium against the
// development host (the release build), once over WebSocket (a python3-websockets peer) and once
// over MQTT (mosquitto, fed by mosquitto_pub). Host, browser, peers and this script run pinned to
// the same two cores. While the burst runs the log's pause button is clicked again and again
// through the browser's input (an even number of times, so the log ends unpaused); each figure:
//
// - click answered: from the click's input event to the first frame after its handler, median
//   and max (aim: max within 100 ms);
// - last message on screen: from the peer's last send to the frame where the log shows message
//   100,000 (aim: within 1.5 s); beside it, for MQTT, mosquitto_sub's own last message on the
//   same burst, the broker's pace;
// - live count: the log's shown and not-shown messages while the session is still open, against
//   the 100,000 sent (aim: exact).
//
//   node bench/session.mjs [--runs N] [--cores 2,3] [--count N]
//   scripts/bench session

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { once } from 'node:events';
import path from 'node:path';
import { REPO, choose, cleanup, freePort, scratch, startBrowser, startDevHost, startPython, until } from '../e2e/harness.mjs';

const arg = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const runs = Number(arg('runs', '1'));
const COUNT = Number(arg('count', '100000'));
const cores = arg('cores', process.env.QUENLADE_BENCH_CORES ?? '2,3');
const TIMEOUT = 300_000;

if (!process.env.QUENLADE_BENCH_PINNED) {
  const r = spawnSync('taskset', ['-c', cores, process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, QUENLADE_BENCH_PINNED: cores },
  });
  process.exit(r.status ?? 1);
}
// The release host: the sanitizer build would measure the sanitizers.
process.env.QUENLADE_DEVHOST ??= path.join(REPO, 'build/gcc/apps/quenlade-devhost');
if (!existsSync(process.env.QUENLADE_DEVHOST)) {
  console.error(`bench/session.mjs: ${process.env.QUENLADE_DEVHOST} is not built`);
  process.exit(1);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// "/hold/N" sends N numbered messages as fast as it can, writes the time of the last send (ms
// since the epoch) to the file named by its second argument, and keeps the connection open.
const PEER = `
import asyncio, sys, time
import websockets
async def handler(ws, path):
    n = int(path.rsplit("/", 1)[1])
    for i in range(1, n + 1):
        await ws.send("m %d" % i)
    with open(sys.argv[2], "w") as f:
        f.write(str(int(time.time() * 1000)))
    await asyncio.Future()
async def main():
    async with websockets.serve(handler, "127.0.0.1", int(sys.argv[1]), ping_interval=None, max_queue=None):
        await asyncio.Future()
asyncio.run(main())
`;

async function startBroker(dir) {
  const port = await freePort();
  const conf = path.join(dir, 'mosquitto.conf');
  // No cap on what waits for a slow subscriber: a message the broker drops would count against
  // the page.
  writeFileSync(conf, `listener ${port} 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\nmax_inflight_messages 0\npersistence false\n`);
  const child = spawn('/usr/sbin/mosquitto', ['-c', conf], { stdio: 'ignore' });
  await until('the broker', async () => {
    const r = spawnSync('mosquitto_pub', ['-h', '127.0.0.1', '-p', String(port), '-t', 'probe', '-m', 'x']);
    return r.status;
  }, (s) => s === 0, 10_000);
  return {
    port,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await once(child, 'exit');
      }
    },
  };
}

const lines = (n) => Array.from({ length: n }, (_, i) => `m ${i + 1}`).join('\n') + '\n';

// Publishes the burst with mosquitto_pub (one message a line); answers the time its last
// message was written, taken when the publisher exits after disconnecting.
async function publish(port, topic, text) {
  const child = spawn('mosquitto_pub', ['-h', '127.0.0.1', '-p', String(port), '-t', topic, '-q', '0', '-l'], { stdio: ['pipe', 'ignore', 'inherit'] });
  child.stdin.end(text);
  const [code] = await once(child, 'exit');
  if (code !== 0) throw new Error(`mosquitto_pub failed with ${code}`);
  return Date.now();
}

// mosquitto_sub's pace on the same burst: from the publisher's end to its last message.
async function brokerPace(port, text) {
  const topic = `pace/${Math.random().toString(36).slice(2)}`;
  const sub = spawn('mosquitto_sub', ['-h', '127.0.0.1', '-p', String(port), '-t', topic, '-C', String(COUNT)], { stdio: ['ignore', 'pipe', 'inherit'] });
  let got = 0;
  let last = '';
  sub.stdout.setEncoding('utf8');
  sub.stdout.on('data', (chunk) => {
    const parts = (last + chunk).split('\n');
    last = parts.pop();
    got += parts.length;
  });
  await new Promise((r) => setTimeout(r, 300));  // subscribed
  const sent = await publish(port, topic, text);
  await once(sub, 'exit');
  const done = Date.now();
  if (got !== COUNT) throw new Error(`mosquitto_sub got ${got} of ${COUNT}`);
  return done - sent;
}

// Installed in the page: every click on the pause button timed from its input event to the next
// frame, and the moment the log first shows the last message.
const watch = (last) => {
  window.__clicks = [];
  window.__lastShown = null;
  document.addEventListener(
    'click',
    (e) => {
      if (!e.target.closest?.('[data-testid=session-pause]')) return;
      const from = e.timeStamp;
      requestAnimationFrame(() => window.__clicks.push(performance.now() - from));
    },
    true,
  );
  const seen = () => {
    if (window.__lastShown !== null) return;
    for (const p of document.querySelectorAll('[data-testid=session-payload]')) {
      if (p.textContent === last) {
        window.__lastShown = performance.timeOrigin + performance.now();
        return;
      }
    }
  };
  new MutationObserver(seen).observe(document.body, { childList: true, subtree: true, characterData: true });
};

async function measure(browser, devhost, kind, url, prepare, start) {
  const page = await browser.page(devhost);
  await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
  await page.evaluate(watch, `m ${COUNT}`);
  await page.getByTestId('new-request').click();
  const editor = page.locator('.tab-body:not([hidden])');
  await editor.getByTestId('url').fill(url);
  await choose(page, editor.getByTestId('kind'), kind);
  await editor.getByTestId('session-connect').click();
  await editor.locator('[data-testid=session-state][data-phase=open]').waitFor({ timeout: TIMEOUT });
  const pause = editor.getByTestId('session-pause');
  // Done before the clicks begin: the page has one mouse, and an action of its own beside a
  // click on the pause button can take that click's press or release elsewhere.
  await prepare(editor);
  const lastSend = start();
  let done = null;
  lastSend.then((t) => (done = t));
  let clicks = 0;
  while (done === null || clicks % 2 === 1) {
    await pause.click({ timeout: TIMEOUT });
    clicks += 1;
    await new Promise((r) => setTimeout(r, 50));
  }
  const peerEnd = await lastSend;
  const counts = async () => {
    const c = editor.getByTestId('session-counts');
    return { messages: Number(await c.getAttribute('data-messages')), dropped: Number(await c.getAttribute('data-dropped')) };
  };
  // Settled: the last message shown and every other counted, the session still open.
  let live = { messages: 0, dropped: 0 };
  try {
    live = await until('the settled counts', counts, (c) => c.messages + c.dropped >= COUNT, 30_000);
  } catch {
    live = await counts();
  }
  await page.waitForFunction(() => window.__lastShown !== null, null, { timeout: 30_000 }).catch(() => undefined);
  const phase = await editor.getByTestId('session-state').getAttribute('data-phase');
  const shownAt = await page.evaluate(() => window.__lastShown);
  const answered = await page.evaluate(() => window.__clicks);
  await editor.getByTestId('session-disconnect').click().catch(() => undefined);
  await page.close();
  return { answered, onScreen: shownAt === null ? Infinity : shownAt - peerEnd, live: live.messages + live.dropped, open: phase === 'open' };
}

const results = [];
const row = (what, figure, unit, aim, met, beside = null) => results.push({ what, figure, unit, aim, met, beside });

const dir = scratch('bench-session');
mkdirSync(path.join(dir, 'data'), { recursive: true });
const wsPort = await freePort();
const stamp = path.join(dir, 'last-send');
const peer = await startPython(dir, 'hold.py', PEER, [wsPort, stamp], [wsPort]);
const broker = await startBroker(dir);
const devhost = await startDevHost(path.join(dir, 'data'));
const browser = await startBrowser(dir);
const burst = lines(COUNT);
try {
  const sides = {
    WebSocket: { url: `ws://127.0.0.1:${wsPort}/hold/${COUNT}`, kind: 'WebSocket', start: async () => {
      await until('the peer\'s last send', () => (existsSync(stamp) ? readFileSync(stamp, 'utf8') : ''), (t) => t !== '', TIMEOUT);
      const t = Number(readFileSync(stamp, 'utf8'));
      writeFileSync(stamp, '');
      return t;
    } },
    MQTT: { url: `mqtt://127.0.0.1:${broker.port}`, kind: 'MQTT', subscribe: true, start: async () => publish(broker.port, 'bench/burst', burst) },
  };
  for (const [name, side] of Object.entries(sides)) {
    const clicks = [], onScreen = [], live = [], pace = [];
    for (let r = 0; r < runs; r++) {
      if (name === 'MQTT') pace.push(await brokerPace(broker.port, burst));
      // MQTT: subscribed before the publisher starts; the clicks begin with the burst.
      const prepare = side.subscribe
        ? async (editor) => {
            await editor.getByTestId('session-filter').fill('bench/burst');
            await editor.getByTestId('session-subscribe').click();
            await new Promise((r) => setTimeout(r, 300));
          }
        : async () => {};
      const m = await measure(browser, devhost, side.kind, side.url, prepare, side.start);
      clicks.push(...m.answered);
      onScreen.push(m.onScreen);
      live.push(m.open ? m.live : -1);
    }
    row(`${name}: click answered, median`, median(clicks), 'ms', '—', null);
    row(`${name}: click answered, max`, Math.max(...clicks), 'ms', '≤ 100 ms', Math.max(...clicks) <= 100);
    row(`${name}: last message on screen after the peer`, median(onScreen), 'ms', '≤ 1500 ms', median(onScreen) <= 1500, pace.length ? median(pace) : null);
    const worst = live.reduce((a, b) => (Math.abs(b - COUNT) > Math.abs(a - COUNT) ? b : a), COUNT);
    row(`${name}: live count of ${COUNT}`, worst, '', `= ${COUNT}`, worst === COUNT);
  }
} finally {
  await browser.stop();
  await devhost.stop();
  await broker.stop();
  await peer.stop();
  cleanup(dir);
}

const pad = (t, n) => String(t).padEnd(n);
console.log(`session benchmark, pinned to cores ${process.env.QUENLADE_BENCH_PINNED}, ${COUNT} messages, ${runs} run(s)`);
console.log(`${pad('what', 52)}${pad('figure', 12)}${pad('beside', 12)}${pad('aim', 14)}result`);
for (const r of results) {
  const fig = Number.isFinite(r.figure) ? `${Math.round(r.figure)}${r.unit ? ' ' + r.unit : ''}` : String(r.figure);
  const beside = r.beside === null ? '' : `${Math.round(r.beside)}${r.unit ? ' ' + r.unit : ''}`;
  console.log(`${pad(r.what, 52)}${pad(fig, 12)}${pad(beside, 12)}${pad(r.aim, 14)}${r.met === null ? '' : r.met ? 'met' : 'missed'}`);
}
const missed = results.filter((r) => r.met === false);
console.log(missed.length === 0 ? 'missed: none' : `missed: ${missed.map((r) => r.what).join(', ')}`);
process.exit(missed.length === 0 ? 0 : 1);
