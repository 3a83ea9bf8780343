// Takes the README's picture of the main window: the development host over a sample workspace, a
// request of it opened and sent, its response shown. The requests name the local server through
// the environment's variable, so the picture shows no port of the run's own. Started by tools/screenshot, which builds
// what this needs; the host, nginx and the browser are the end-to-end tests' own.

import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { seedCollection, startNginx, startStage } from '../ui/e2e/harness.mjs';

const out = process.argv[2];
if (!out) throw new Error('usage: node tools/screenshot.mjs OUT.png');
const TIMEOUT = 30_000;

const stage = await startStage('screenshot', { nginx: startNginx });
let failed = false;
// A step of the sample that the front end no longer offers is named and passed over: the picture
// is of the window, whatever it has become.
const step = async (what, act) => {
  try {
    await act();
    console.log(`tools/screenshot: ${what}`);
  } catch (e) {
    console.log(`tools/screenshot: could not ${what}: ${e.message.split('\n')[0]}`);
  }
};
try {
  const { devhost, browser } = stage;
  const base = stage.peers.nginx.base;
  const must = (name, args) => devhost.must(name, args);
  const env = await must('environment_create', { name: 'Local' });
  await must('environment_update', {
    id: env.id, name: env.name, colour: env.colour, protected: false, shared: false, revision: env.revision,
    variables: [{ name: 'base', enabled: true, secret: false, value: base }],
  });
  await must('environment_set_active', { id: env.id });
  await seedCollection(devhost, 'Shop API', [
    { name: 'List products', url: "{{base}}/json" },
    { name: 'Search products', url: "{{base}}/echo?v=chair" },
    { name: 'Product page', url: "{{base}}/hostile" },
  ]);
  await seedCollection(devhost, 'Payments', [{ name: 'Health', url: "{{base}}/echo?v=ok" }]);

  const page = await browser.page(devhost);
  await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
  await step('open "List products"', () => page.getByText('List products', { exact: true }).first().click({ timeout: TIMEOUT }));
  await step('send it', () => page.getByTestId('send').first().click({ timeout: TIMEOUT }));
  await step('see its response', () => page.getByText('greeting').first().waitFor({ timeout: TIMEOUT }));
  await page.evaluate(() => document.fonts.ready);
  // The page at rest: no hover, no caret blinking into the picture.
  await page.mouse.move(0, 0);
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  mkdirSync(path.dirname(out), { recursive: true });
  await page.screenshot({ path: out });
  console.log(`tools/screenshot: wrote ${out}`);
} catch (e) {
  failed = true;
  console.error(`tools/screenshot: ${e.stack ?? e}`);
} finally {
  await stage.stop();
}
process.exit(failed ? 1 : 0);
