// The sidebar's tree at 1,000, 10,000 and 50,000 requests, in Debian's Chromium against the
// development host, beside a plain virtualised list of the same names drawn by a page of its
// own in the same run. Each collection is built as a user builds one, through import_preview and
// import_commit of a Postman file shaped as exported ones are (folders of 100 requests, each with
// headers, a body, authentication, a description and scripts: bench/shaped.mjs). A search for a
// term every request holds is typed a key at a time, each keystroke's search sent as the page
// sends it and waited on for its fifty request hits; the same term typed into the command
// palette as fast as a user types shows how many searches the page has out at once. Each run
// starts the host afresh over the same data folder, so the first rows are what a start of the
// application draws, no reading of the run before kept. A click on a row counts once the tab
// shows that request's address in its editor. Host, browser and this script run pinned to the
// same two cores. Every figure is the median of the runs, printed with its aim and "met" or
// "missed".
//
//   node bench/tree.mjs [--runs N] [--sizes 1000,10000,50000] [--cores 2,3]
//   scripts/bench tree
//
// The yardstick of collection_get is build/gcc/bench/stored_document_read (the stored document's
// bytes read from the host's database and parsed with simdjson); build it with the host.

import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_FLAGS, REPO, cleanup, scratch, startDevHost } from '../e2e/harness.mjs';
import { COMMON_TERM, requestNames, requestUrls, shapedPostman } from './shaped.mjs';

const arg = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const runs = Number(arg('runs', '3'));
const sizes = arg('sizes', '1000,10000,50000').split(',').map(Number);
const cores = arg('cores', process.env.QUENLADE_BENCH_CORES ?? '2,3');

// Pinned: this process and all it starts (the host, Chromium) share the two cores.
if (!process.env.QUENLADE_BENCH_PINNED) {
  const r = spawnSync('taskset', ['-c', cores, process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, QUENLADE_BENCH_PINNED: cores },
  });
  process.exit(r.status ?? 1);
}

const yardstick = path.join(REPO, 'build/gcc/bench/stored_document_read');
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

// The renderer with the largest resident set among this profile's Chromium processes, in MB.
const rendererRss = (profile) => {
  let best = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmd.includes('--type=renderer') || !cmd.includes(profile)) continue;
      const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
      best = Math.max(best, rss / 1024);
    } catch {
      // gone meanwhile
    }
  }
  return best;
};

// Installed before the page's own scripts: the tasks over 50 ms, and the moment the first
// row of `selector` is in the document.
const watchLoad = (selector) => {
  window.__longest = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
  }).observe({ type: 'longtask', buffered: true });
  const seen = () => {
    if (window.__drawn === undefined && document.querySelector(selector)) {
      window.__drawn = performance.now();
      return true;
    }
    return false;
  };
  new MutationObserver((_, observer) => seen() && observer.disconnect()).observe(document, { childList: true, subtree: true });
};

// Installed before the page's own scripts: how many searches the page has out, and the most at
// any moment.
const countSearches = () => {
  window.__searches = { out: 0, most: 0 };
  const fetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const searching = String(input?.url ?? input).endsWith('/call/search');
    if (searching) window.__searches.most = Math.max(window.__searches.most, ++window.__searches.out);
    try {
      return await fetch(input, init);
    } finally {
      if (searching) window.__searches.out--;
    }
  };
};

// Wheel scrolling over `selector` for about two seconds; the intervals between frames.
const wheelFrames = async (page, selector) => {
  const box = await page.locator(selector).first().boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + Math.min(box.height / 2, 200));
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    window.__rolling = true;
    const tick = (t) => {
      window.__frames.push(t - last);
      last = t;
      if (window.__rolling) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  for (let i = 0; i < 120; i++) {
    await page.mouse.wheel(0, 240);
    await page.waitForTimeout(16);
  }
  const frames = await page.evaluate(() => {
    window.__rolling = false;
    return window.__frames.slice(2);
  });
  return frames;
};

// A page of its own: the same names in a hand-made virtualised list, the yardstick of the
// browser-side figures.
const plainList = (names) => `<!doctype html><meta charset="utf-8"><style>
body{margin:0;font:13px system-ui} #s{height:860px;overflow:auto;width:280px} #sp{position:relative}
.r{position:absolute;left:0;height:24px;width:100%;white-space:nowrap}</style>
<div id="s"><div id="sp"></div></div><script>
const names = ${JSON.stringify(names)};
const s = document.getElementById('s'), sp = document.getElementById('sp');
sp.style.height = names.length * 24 + 'px';
let rows = [];
function draw() {
  const first = Math.max(0, Math.floor(s.scrollTop / 24) - 8), last = Math.min(names.length, first + Math.ceil(860 / 24) + 16);
  for (const r of rows) r.remove();
  rows = [];
  for (let i = first; i < last; i++) {
    const b = document.createElement('button'); b.className = 'r'; b.textContent = names[i]; b.style.top = i * 24 + 'px';
    b.onclick = () => { const d = document.createElement('div'); d.id = 'opened'; d.textContent = names[i]; document.body.append(d); };
    sp.append(b); rows.push(b);
  }
}
s.addEventListener('scroll', draw); draw();
</script>`;

const results = [];
const row = (what, size, figure, unit, aim, met, beside = null) => results.push({ what, size, figure, unit, aim, met, beside });

const dir = scratch('bench-tree');
mkdirSync(path.join(dir, 'data'), { recursive: true });
let devhost = await startDevHost(path.join(dir, 'data'));
const restartHost = async () => {
  await devhost.stop();
  devhost = await startDevHost(path.join(dir, 'data'));
};
const profile = path.join(dir, 'profile');
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: CHROMIUM_FLAGS,
  viewport: { width: 1400, height: 900 },
});
try {
  // One collection in the workspace at a time: each size is imported, measured and deleted.
  for (const size of sizes) {
    const text = shapedPostman(size);
    const preview = await devhost.must('import_preview', { kind: 'postman', text });
    if (preview.report.items.requests !== size) throw new Error(`the preview counted ${preview.report.items.requests} of ${size} requests`);
    const imported = await devhost.must('import_commit', { kind: 'postman', text });
    const id = imported.collection.id;
    const names = requestNames(imported.collection);
    const urls = requestUrls(imported.collection);
    if (names.length !== size) throw new Error(`the import kept ${names.length} of ${size} requests`);
    const drawn = [], longest = [], clicks = [], doms = [], rss = [], filters = [], frames = [], searches = [], atOnce = [];
    const plainDrawn = [], plainLongest = [], plainClicks = [], plainDoms = [], plainRss = [], plainFrames = [];
    for (let r = 0; r < runs; r++) {
      // The tree, drawn by a host just started.
      await restartHost();
      const page = await context.newPage();
      await page.addInitScript((base) => sessionStorage.setItem('quenlade.devHost', base), devhost.base);
      // Each run starts as the first did: the tab the run before opened is not brought back, so
      // the load draws no request tab and the click opens one.
      await page.addInitScript(() => localStorage.clear());
      await page.addInitScript(watchLoad, '[data-testid=request-node]');
      await page.addInitScript(countSearches);
      await page.goto(devhost.address);
      await page.waitForFunction(() => window.__drawn !== undefined, null, { timeout: 300_000 });
      drawn.push(await page.evaluate(() => window.__drawn));
      // Settled: the tree holds every row (no collection still read or still indexed).
      await page.waitForFunction(() => !document.querySelector('[data-testid=collection] .muted, [data-testid=collection][aria-busy=true]'), null, { timeout: 300_000 });
      longest.push(await page.evaluate(() => window.__longest));
      doms.push(await page.evaluate(() => document.getElementsByTagName('*').length));
      rss.push(rendererRss(profile));
      // The row's address is looked up here and handed in alone: handing the page every
      // request's address held its thread for hundreds of milliseconds at 50,000 requests, and
      // the frame after the click waited for that task.
      const clicked = await page.evaluate(() => document.querySelectorAll('[data-testid=request-node] button.link')[3].querySelector('.node-name').textContent);
      if (!(clicked in urls)) throw new Error(`no request is named ${clicked}`);
      clicks.push(
        await page.evaluate(async ({ name, url }) => {
          const button = [...document.querySelectorAll('[data-testid=request-node] button.link')][3];
          if (button.querySelector('.node-name').textContent !== name) throw new Error(`the fourth row is no longer ${name}`);
          const t0 = performance.now();
          button.click();
          // Open once the strip holds the tab and its editor shows the request's address.
          const shown = () => {
            if (![...document.querySelectorAll('[data-testid=tab]')].some((t) => t.textContent.includes(name))) return false;
            const field = document.querySelector('.tab-body:not([hidden]) [data-testid=url]');
            return !!field && field.value === url;
          };
          await new Promise((resolve) => {
            const check = () => (shown() ? resolve() : requestAnimationFrame(check));
            check();
          });
          await new Promise((r) => requestAnimationFrame(() => r()));
          return performance.now() - t0;
        }, { name: clicked, url: urls[clicked] }),
      );
      // The common term typed from its third letter on, each keystroke's search as the page
      // sends it; the figure is the slowest keystroke.
      searches.push(
        await page.evaluate(
          async ({ term, base, secret }) => {
            let slowest = 0;
            for (let i = 3; i <= term.length; i++) {
              const t0 = performance.now();
              const r = await fetch(`${base}/call/search`, {
                method: 'POST',
                headers: { 'content-type': 'application/json', 'x-quenlade-secret': secret },
                body: JSON.stringify({ query: term.slice(0, i) }),
              });
              const hits = await r.json();
              const requests = Array.isArray(hits) ? hits.filter((h) => h.kind === 'request').length : 0;
              if (!r.ok || requests !== 50) throw new Error(`search ${term.slice(0, i)} found ${requests} requests`);
              slowest = Math.max(slowest, performance.now() - t0);
            }
            return slowest;
          },
          { term: COMMON_TERM, base: devhost.base, secret: devhost.secret },
        ),
      );
      // The term typed into the palette a key every 30 ms: the page keeps one search out at most.
      await page.keyboard.press('Control+K');
      const box = page.getByTestId('palette').getByRole('combobox');
      await box.waitFor();
      await page.evaluate(() => (window.__searches.most = 0));
      for (const key of COMMON_TERM) {
        await box.press(key);
        await page.waitForTimeout(30);
      }
      await page.waitForFunction(() => window.__searches.out === 0 && document.querySelectorAll('[data-testid=palette] [role=option]').length > 0);
      atOnce.push(await page.evaluate(() => window.__searches.most));
      await page.keyboard.press('Escape');
      if (size === Math.max(...sizes)) {
        frames.push(await wheelFrames(page, '[data-testid=collections]'));
        // The last few keystrokes of the last request's name, each waited on until the list
        // shows as many matches as the names hold; the figure is the slowest.
        const last = names[names.length - 1];
        const keys = [];
        for (let i = last.length - 3; i <= last.length; i++) {
          const part = last.slice(0, i);
          keys.push({ part, expected: names.filter((n) => n.toLowerCase().includes(part.toLowerCase())).length });
        }
        filters.push(
          await page.evaluate(async (keys) => {
            const box = document.querySelector('[data-testid=tree-filter]');
            box.focus();
            let slowest = 0;
            for (const { part, expected } of keys) {
              const wanted = expected === 1 ? '1 request' : `${expected} requests`;
              const t0 = performance.now();
              box.value = part;
              box.dispatchEvent(new InputEvent('input', { bubbles: true }));
              await new Promise((resolve) => {
                const check = () => {
                  const count = document.querySelector('[data-testid=filter-count]')?.textContent?.trim();
                  if (count === wanted && document.querySelector('[data-testid=filter-hit]')) resolve();
                  else requestAnimationFrame(check);
                };
                check();
              });
              await new Promise((r) => requestAnimationFrame(() => r()));
              slowest = Math.max(slowest, performance.now() - t0);
            }
            return slowest;
          }, keys),
        );
      }
      await page.close();

      // The plain list of the same names.
      const plain = await context.newPage();
      await plain.route('http://plain.bench/', (route) => route.fulfill({ contentType: 'text/html', body: plainList(names) }));
      await plain.addInitScript(watchLoad, '.r');
      await plain.goto('http://plain.bench/');
      await plain.waitForFunction(() => window.__drawn !== undefined);
      plainDrawn.push(await plain.evaluate(() => window.__drawn));
      plainLongest.push(await plain.evaluate(() => window.__longest));
      plainDoms.push(await plain.evaluate(() => document.getElementsByTagName('*').length));
      plainRss.push(rendererRss(profile));
      plainClicks.push(
        await plain.evaluate(async () => {
          const t0 = performance.now();
          document.querySelectorAll('.r')[3].click();
          await new Promise((r) => requestAnimationFrame(() => r()));
          if (!document.getElementById('opened')) throw new Error('not opened');
          return performance.now() - t0;
        }),
      );
      if (size === Math.max(...sizes)) plainFrames.push(await wheelFrames(plain, '#s'));
      await plain.close();
    }
    const big = size === Math.max(...sizes);
    row('start → first request row', size, median(drawn), 'ms', big ? '≤ 1000 ms' : '—', big ? median(drawn) <= 1000 : null, median(plainDrawn));
    row('longest task while loading', size, median(longest), 'ms', big ? '≤ 50 ms' : '—', big ? median(longest) <= 50 : null, median(plainLongest));
    row('click → request tab open', size, median(clicks), 'ms', '≤ 50 ms', median(clicks) <= 50, median(plainClicks));
    row('search keystroke, common term', size, median(searches), 'ms', big ? '≤ 50 ms' : '—', big ? median(searches) <= 50 : null, null);
    row('palette: searches out at once', size, Math.max(...atOnce), '', '≤ 1', Math.max(...atOnce) <= 1, null);
    row('DOM elements', size, median(doms), '', big ? '< 5000' : '—', big ? median(doms) < 5000 : null, median(plainDoms));
    row('renderer RSS', size, median(rss), 'MB', big ? '< 400 MB' : '—', big ? median(rss) < 400 : null, median(plainRss));
    if (big) {
      const all = frames.flat();
      const plainAll = plainFrames.flat();
      row('wheel scrolling, frame median', size, median(all), 'ms', '≤ 17 ms', median(all) <= 17, median(plainAll));
      row('wheel scrolling, frame p95', size, quantile(all, 0.95), 'ms', '≤ 33 ms', quantile(all, 0.95) <= 33, quantile(plainAll, 0.95));
      row('filter keystroke → matches', size, median(filters), 'ms', '≤ 50 ms', median(filters) <= 50, null);
      // collection_get as a client sees it (curl: Node's own fetch takes longer to take in 30 MB
      // than the host takes to answer), against the stored bytes read and parsed by simdjson.
      const gets = [];
      for (let r = 0; r < Math.max(runs, 5); r++) {
        const out = execFileSync(
          'curl',
          ['-s', '-o', '/dev/null', '-w', '%{http_code} %{time_total} %{size_download}', '-X', 'POST', '-H', 'content-type: application/json',
            '-H', `origin: ${devhost.base}`, '-H', `x-quenlade-secret: ${devhost.secret}`, '--data', JSON.stringify({ id }), `${devhost.base}/call/collection_get`],
          { encoding: 'utf8' },
        ).split(' ');
        if (out[0] !== '200' || Number(out[2]) < size * 100) throw new Error(`collection_get did not answer the collection: ${out.join(' ')}`);
        gets.push(Number(out[1]) * 1000);
      }
      if (existsSync(yardstick)) {
        const out = JSON.parse(execFileSync(yardstick, [path.join(dir, 'data', findDatabase(path.join(dir, 'data'))), id, '5'], { encoding: 'utf8' }));
        if (out.requests !== size) throw new Error(`the yardstick parsed ${out.requests} of ${size} requests`);
        row('collection_get', size, median(gets), 'ms', `≤ 2 × ${out.median_ms.toFixed(1)} ms`, median(gets) <= 2 * out.median_ms, out.median_ms);
      } else {
        row('collection_get', size, median(gets), 'ms', 'yardstick not built', false, null);
      }
    }
    await devhost.must('collection_delete', { id });
  }
} finally {
  await context.close();
  await devhost.stop();
  cleanup(dir);
}

function findDatabase(data) {
  for (const f of readdirSync(data, { recursive: true })) if (String(f).endsWith('.db')) return String(f);
  throw new Error('no database in the data folder');
}

const pad = (t, n) => String(t).padEnd(n);
console.log(`tree benchmark, pinned to cores ${process.env.QUENLADE_BENCH_PINNED}, median of ${runs}`);
console.log(`${pad('what', 32)}${pad('size', 8)}${pad('figure', 12)}${pad('beside', 12)}${pad('aim', 20)}result`);
for (const r of results) {
  const fig = `${Math.round(r.figure * 10) / 10}${r.unit ? ` ${r.unit}` : ''}`;
  const beside = r.beside === null ? '—' : `${Math.round(r.beside * 10) / 10}${r.unit ? ` ${r.unit}` : ''}`;
  console.log(`${pad(r.what, 32)}${pad(r.size, 8)}${pad(fig, 12)}${pad(beside, 12)}${pad(r.aim, 20)}${r.met === null ? '' : r.met ? 'met' : 'missed'}`);
}
writeFileSync(path.join(REPO, 'build', 'bench-tree.json'), JSON.stringify(results, null, 2));
const missed = results.filter((r) => r.met === false);
console.log(missed.length === 0 ? 'missed: none' : `missed: ${missed.map((r) => `${r.what} at ${r.size}`).join(', ')}`);
process.exit(missed.length === 0 ? 0 : 1);
