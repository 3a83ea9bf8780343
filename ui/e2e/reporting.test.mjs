// Crash and usage reports in Chromium against the development host and a stand-in report intake
// (libs/test-support/peers/report_intake.py): an error the page does not catch becomes a crash
// report that, with crash reports off, is offered whole at the next start and reaches the intake
// only once the user sends it; the settings' reporting section turns usage on, lists what waits,
// clears it, and shows the diagnostics.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { REPO, findDevHost, freePort, startPython, startStage, tick } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;
const INTAKE = readFileSync(path.join(REPO, 'libs/test-support/peers/report_intake.py'), 'utf8');

describe('crash and usage reports', { skip }, () => {
  let stage, devhost, browser, intakePort;

  before(async () => {
    intakePort = await freePort();
    // The host takes its intake from the environment it is started with.
    process.env.QUENLADE_REPORT_URL = `http://127.0.0.1:${intakePort}/reports`;
    stage = await startStage('reporting', {
      intake: (dir) => startPython(dir, 'report_intake.py', INTAKE, [intakePort], [intakePort]),
    });
    ({ devhost, browser } = stage);
  });

  after(() => stage?.stop());

  const received = async () => (await fetch(`http://127.0.0.1:${intakePort}/_control/received`)).json();

  const until = async (what, check) => {
    const end = Date.now() + TIMEOUT;
    for (;;) {
      const value = await what();
      if (check(value)) return value;
      if (Date.now() > end) assert.fail(`still ${JSON.stringify(value)}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };

  it('offers the crash report of an uncaught error whole at the next start and sends it when asked', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    // An error nothing in the page catches, thrown from a named function.
    browser.allowPageError(/explodeOnPurpose/);
    await page.evaluate(() => {
      setTimeout(function explodeOnPurpose() {
        throw new TypeError('the list at https://example.test/a is gone');
      });
    });
    const view = await until(() => devhost.must('reporting_get'), (v) => v.reports.length === 1);
    const report = view.reports[0];
    assert.equal(report.event.kind, 'crash');
    assert.equal(report.event.source, 'ui');
    assert.equal(report.event.errorKind, 'TypeError');
    assert.equal(report.event.message, '', 'a report never carries the page\'s message');
    assert.ok(report.event.frames.includes('explodeOnPurpose'), JSON.stringify(report.event.frames));
    assert.deepEqual(await received(), [], 'with crash reports off nothing leaves by itself');

    await page.reload();
    const offer = page.getByTestId('crash-offer');
    await offer.waitFor({ timeout: TIMEOUT });
    assert.deepEqual(JSON.parse(await page.getByTestId('crash-offer-text').textContent()), report);
    await page.getByTestId('crash-offer-send').click();
    await offer.waitFor({ state: 'detached', timeout: TIMEOUT });

    const posts = await received();
    assert.equal(posts.length, 1);
    assert.equal(posts[0].content_type, 'application/json');
    assert.deepEqual(posts[0].body.reports, [report]);
    assert.equal(posts[0].body.installation, view.installation);
    assert.deepEqual((await devhost.must('reporting_get')).reports, []);

    // The offer is made once: the page's question at start is answered with nothing to offer.
    const asked = page.waitForResponse((r) => r.url().endsWith('/call/report_offer'), { timeout: TIMEOUT });
    await page.reload();
    assert.equal(await (await asked).json(), null);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    assert.equal(await offer.count(), 0);
    await page.close();
  });

  it('turns usage on in the settings, lists the waiting reports, clears them and shows diagnostics', { timeout: TIMEOUT * 3 }, async () => {
    await devhost.must('report_crash', { name: 'RangeError', stack: 'load@index.js:1:1', component_stack: '' });
    // A failed command is what the diagnostics keep, with its words redacted.
    await devhost.call('collection_get', { id: 'not an id' });
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    // The crash just handed in is offered; it can wait in the queue.
    await page.getByTestId('crash-offer-later').click();
    await page.getByTestId('open-settings').click();
    const section = page.getByTestId('settings-reporting');
    await section.waitFor({ timeout: TIMEOUT });
    // The queue is read after the section shows.
    await until(() => page.getByTestId('report-item').count(), (n) => n === 1);
    assert.match(await page.getByTestId('report-item').textContent(), /Crash \(interface\): RangeError/);

    await tick(page.getByTestId('setting-usage-reports'));
    await until(() => devhost.must('reporting_get'), (v) => v.usage === true);
    await page.reload();
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-settings').click();
    await section.waitFor({ timeout: TIMEOUT });
    assert.equal(await page.getByTestId('setting-usage-reports').isChecked(), true);
    assert.equal(await page.getByTestId('setting-crash-reports').isChecked(), false);
    // The session's usage report follows the queued crash.
    await until(() => page.getByTestId('report-item').count(), (n) => n === 2);
    assert.match(await page.getByTestId('report-item').nth(1).textContent(), /Usage: /);

    await page.getByTestId('reports-clear').click();
    await until(() => devhost.must('reporting_get'), (v) => v.reports.every((r) => r.event.kind === 'usage'));
    assert.equal((await received()).length, 1, 'clearing sends nothing');

    await page.getByTestId('diagnostics-show').click();
    const diagnostics = JSON.parse(await page.getByTestId('diagnostics').textContent());
    assert.equal(diagnostics.appVersion, '0.1.0');
    assert.equal(diagnostics.os, 'linux');
    const failure = diagnostics.recentErrors.find((e) => e.command === 'collection_get');
    assert.ok(failure, JSON.stringify(diagnostics));
    assert.equal(failure.kind, 'invalid');
    await page.close();
  });
});
