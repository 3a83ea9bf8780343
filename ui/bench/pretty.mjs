// Times, in Chromium, the first pretty page of a 1 MiB JSON body beside
// JSON.stringify(JSON.parse(text), null, 2). The aim: within three times of it.
//
//   node bench/pretty.mjs [--runs N]

import { build } from 'vite';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM_FLAGS } from '../e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const runsAt = process.argv.indexOf('--runs');
const runs = runsAt > 0 ? Number(process.argv[runsAt + 1]) : 30;

const bundle = await build({
  configFile: false,
  logLevel: 'silent',
  build: {
    write: false,
    minify: true,
    lib: { entry: path.join(here, '../src/model/pretty.ts'), formats: ['iife'], name: 'Pretty', fileName: 'pretty' },
  },
});
const code = (Array.isArray(bundle) ? bundle[0] : bundle).output[0].code;

const profile = mkdtempSync(path.join(tmpdir(), 'quenlade-bench-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: CHROMIUM_FLAGS,
});
try {
  const page = await context.newPage();
  await page.addScriptTag({ content: code });
  const result = await page.evaluate((runs) => {
    const items = [];
    let text = '[]';
    for (let i = 0; text.length < 1024 * 1024; i++) {
      items.push({ id: i, name: `item ${i}`, tags: ['a', 'b', 'c'], price: i * 1.25, nested: { ok: i % 2 === 0, note: null } });
      if (i % 256 === 0) text = JSON.stringify(items);
    }
    text = JSON.stringify(items);
    const time = (fn) => {
      const samples = [];
      for (let r = 0; r < runs; r++) {
        const t0 = performance.now();
        fn();
        samples.push(performance.now() - t0);
      }
      samples.sort((a, b) => a - b);
      return samples[Math.floor(samples.length / 2)];
    };
    let sink = 0;
    const pretty = time(() => {
      sink += window.Pretty.prettyFirstPage(text, 2000).text.length;
    });
    const whole = time(() => {
      sink += JSON.stringify(JSON.parse(text), null, 2).length;
    });
    return { bytes: text.length, pretty, whole, sink };
  }, runs);
  const ratio = result.pretty / result.whole;
  console.log(`body ${result.bytes} bytes, median of ${runs} runs`);
  console.log(`first pretty page (2000 lines): ${result.pretty.toFixed(3)} ms`);
  console.log(`JSON.stringify(JSON.parse(text), null, 2): ${result.whole.toFixed(3)} ms`);
  console.log(`ratio ${ratio.toFixed(3)} (aim: at most 3)`);
  if (ratio > 3) process.exitCode = 1;
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
