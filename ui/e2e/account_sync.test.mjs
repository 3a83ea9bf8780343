// Sync conflicts, sharing, the service status and support in Chromium, against the development
// host and the stand-in organisation server: a conflict the server answered is opened from the
// sync badge and kept both ways ("(my copy)"), a collection is shared with a candidate, the status
// banner shows a degraded service, and a support request with its diagnostics reaches the server.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { REPO, controlOf, findDevHost, freePort, seedCollection, startPython, startStage, tick, until } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;
const ACME = '6f1c2a3e-0000-4000-8000-0000000000a1';
const REMOTE = '6f1c2a3e-0000-4000-8000-00000000c001';
const SERVER = readFileSync(path.join(REPO, 'libs/test-support/peers/org_server.py'), 'utf8');

describe('sync conflicts, sharing, the service status and support', { skip }, () => {
  let stage, devhost, browser, server, control;

  before(async () => {
    const port = await freePort();
    server = `http://127.0.0.1:${port}`;
    control = controlOf(server);
    stage = await startStage('account_sync', { org: (dir) => startPython(dir, 'org_server.py', SERVER, [port], [port]) });
    ({ devhost, browser } = stage);
    await control('POST', '/_control/config', {
      workspaces: { [ACME]: [{ id: REMOTE, name: 'Payments', permissions: ['collection:write'] }] },
    });
    // Signed in as the account screen does it, the browser's part taken by a plain request.
    const started = await devhost.must('account_sign_in', { server });
    const finishing = devhost.must('account_sign_in_finish');
    await fetch(started.url);
    await finishing;
    const list = await devhost.must('workspaces_list');
    const payments = list.workspaces.find((w) => w.name === 'Payments');
    await devhost.must('workspace_switch', { id: payments.id });
  });

  after(() => stage?.stop());

  const serverState = () => control('GET', `/_control/sync/state?workspace=${REMOTE}`);

  it('keeps both sides of a conflict, shares, shows the status and sends a support request', { timeout: TIMEOUT * 8 }, async () => {
    const seeded = await seedCollection(devhost, 'Orders', [{ name: 'List orders', url: 'https://api.example.test/orders' }]);
    const key = `collection/${seeded.id}`;
    // The whole seeded collection is on the server, and nothing is left to send.
    const pushed = await until('the first push', serverState, (s) =>
      JSON.stringify(s.documents[key] ?? {}).includes('https://api.example.test/orders'),
    );
    await until('the outbox', () => devhost.must('sync_status'), (s) => s.pending.length === 0);

    // The server answers the next edit with a conflict, then takes an edit of its own.
    const next = pushed.documents[key].revision + 1;
    await control('POST', '/_control/script', {
      method: 'POST',
      path: `/api/v1/organisations/${ACME}/sync/${REMOTE}/push`,
      status: 200,
      body: { results: [{ key: { kind: 'collection', id: seeded.id }, revision: next, outcome: 'conflict', conflicts: null }] },
    });
    const view = await devhost.must('collection_get', { id: seeded.id });
    const node = view.collection.requests[0];
    await devhost.must('node_update', {
      collection_id: seeded.id,
      revision: view.revision,
      node_id: node.id,
      patch: {
        kind: 'request',
        name: node.name,
        request: { ...node.request, url: 'https://api.example.test/orders?mine=1' },
        auth: { type: 'inherit' },
        pre_request_script: null,
        post_response_script: null,
        assertions: [],
      },
    });
    await until('the conflict', () => devhost.must('sync_conflicts'), (list) => list.length === 1);
    const theirs = JSON.parse(
      JSON.stringify(pushed.documents[key].document).replace('https://api.example.test/orders', 'https://api.example.test/orders?server=1'),
    );
    await control('POST', '/_control/sync/change', { workspace: REMOTE, key: { kind: 'collection', id: seeded.id }, document: theirs });
    await until(
      "the server's copy",
      () => devhost.must('sync_conflict_get', { kind: 'collection', id: seeded.id }),
      (v) => v.arrived && v.revision === next && v.fields.length > 0,
    );

    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('sync-conflict-count').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('sync-state').click();
    await page.getByTestId('sync-conflict').filter({ hasText: 'Orders' }).click();
    const panel = page.getByTestId('conflict-view');
    await panel.waitFor({ timeout: TIMEOUT });
    assert.match(await panel.getByTestId('conflict-mine').first().textContent(), /mine=1/);
    assert.match(await panel.getByTestId('conflict-theirs').first().textContent(), /server=1/);
    await panel.getByTestId('conflict-both-choice').click();
    await until(
      'the collections',
      () => page.getByTestId('collection').allTextContents(),
      (names) => names.some((n) => n.includes('Orders (my copy)')),
    );
    await until('the conflicts', () => devhost.must('sync_conflicts'), (list) => list.length === 0);
    // The copy goes to the server as a new document.
    await until('the server copy', serverState, (s) =>
      Object.values(s.documents).some((d) => d.document?.name === 'Orders (my copy)'),
    );

    // Sharing the collection with a candidate shows the share the server now holds.
    await page.getByTestId('workspace-current').click();
    await page.getByTestId('open-sharing').click();
    const dialog = page.getByTestId('share-dialog');
    await dialog.waitFor({ timeout: TIMEOUT });
    // A list opened inside the dialog is found by its text, not its role: the dialog may mark what
    // lies outside it hidden from the accessibility tree while the list is drawn over it. Each list
    // is gone before the next opens, as a click while one closes only closes it.
    const pick = async (trigger, label) => {
      await trigger.click({ timeout: TIMEOUT });
      await page.locator('.k-listbox .k-option').filter({ has: page.locator('.k-option-label', { hasText: label }) }).first().click({ timeout: TIMEOUT });
      await trigger.filter({ hasText: label }).waitFor({ timeout: TIMEOUT });
      await page.locator('.k-listbox').waitFor({ state: 'detached', timeout: TIMEOUT });
    };
    await dialog.getByTestId('share-list').waitFor({ timeout: TIMEOUT });
    await pick(dialog.getByTestId('share-object'), 'Orders (collection)');
    await dialog.getByTestId('share-list').waitFor({ timeout: TIMEOUT });
    await pick(dialog.getByTestId('share-candidate'), 'Bob <bob@example.com>');
    await pick(dialog.getByTestId('share-access'), 'Can edit');
    await dialog.getByTestId('share-add').click();
    await until('the shares', () => dialog.getByTestId('share-entry').allTextContents(), (t) => t.some((x) => x.includes('Bob: can edit')));
    await dialog.getByTestId('share-close').click();

    // A degraded service shows its banner once the page reads the status again.
    await control('POST', '/_control/config', {
      status: { status: 'degraded', page: 'https://status.example.test/', incidents: [{ id: 'i-1', title: 'Slow sync', impact: 'degraded' }] },
    });
    await page.reload();
    await page.getByTestId('service-banner').waitFor({ timeout: TIMEOUT });
    assert.match(await page.getByTestId('service-banner').textContent(), /Slow sync/);

    // Support: the diagnostics are shown before sending; the server receives the request.
    await page.getByTestId('open-account').click();
    await page.getByTestId('support-subject').fill('Sync question');
    await page.getByTestId('support-message').fill('How do conflicts work?');
    await page.getByTestId('support-email').fill('   ');
    await tick(page.getByTestId('support-diagnostics'));
    await page.getByTestId('support-diagnostics-shown').waitFor({ timeout: TIMEOUT });
    assert.match(await page.getByTestId('support-diagnostics-shown').textContent(), /appVersion/);
    await page.getByTestId('support-send').click();
    await page.getByTestId('support-sent').waitFor({ timeout: TIMEOUT });
    const received = await control('GET', '/_control/support');
    assert.equal(received.length, 1);
    assert.equal(received[0].body.subject, 'Sync question');
    assert.equal(received[0].body.email, null);
    assert.equal(received[0].body.diagnostics.appVersion, '0.1.0');
    assert.match(received[0].authorization, /^Bearer /);
    await page.close();
  });
});
