// The git panel in Chromium against the development host and a bare repository on disk: a
// collection linked to a new folder cloned from the bare remote, committed and pushed; a
// conflicting commit made at the remote by the git command line; the pull that stops on the
// conflict, the field-by-field view of base, mine and theirs, and the choice that settles it.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { findDevHost, seedCollection, startStage } from './harness.mjs';

const host = findDevHost();
const skip = !host ? 'no development host binary in build/san or build/gcc (build it first)' : false;
const TIMEOUT = 30_000;

function git(cwd, ...args) {
  return execFileSync('git', ['-c', 'user.name=Other', '-c', 'user.email=other@example.test', '-c', 'protocol.file.allow=always', ...args], {
    cwd,
    encoding: 'utf8',
  });
}

describe('the git panel', { skip }, () => {
  let stage, devhost, browser;

  before(async () => {
    stage = await startStage('git');
    ({ devhost, browser } = stage);
  });

  after(() => stage?.stop());

  it('links, commits, pushes, pulls a conflict and settles it', { timeout: TIMEOUT * 4 }, async () => {
    const remote = path.join(stage.dir, 'remote.git');
    git(stage.dir, 'init', '-q', '--bare', '-b', 'main', remote);
    const seeded = await seedCollection(devhost, 'Shop', [{ name: 'List', url: 'http://127.0.0.1/list' }]);

    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-git').click();
    await page.getByTestId('git-link-form').waitFor({ timeout: TIMEOUT });

    // A relative folder is refused before anything happens.
    await page.getByTestId('git-folder').fill('work');
    await page.getByTestId('git-link').click();
    await page.getByTestId('git-error').getByText("Enter the folder's full path.").waitFor({ timeout: TIMEOUT });

    const work = path.join(stage.dir, 'work');
    await page.getByTestId('git-folder').fill(work);
    await page.getByTestId('git-remote').fill(`file://${remote}`);
    await page.getByTestId('git-link').click();
    await page.getByTestId('git-status').waitFor({ timeout: TIMEOUT });
    assert.equal(await page.getByTestId('git-status-branch').textContent(), 'main');
    assert.equal(await page.getByTestId('git-status-changes').textContent(), '0');
    assert.equal(await page.getByTestId('git-status-ahead-behind').textContent(), '1 / 0');
    assert.match(git(work, 'log', '--format=%s'), /^Add Shop\n$/);

    await page.getByTestId('git-push').click();
    await page.getByTestId('git-status-ahead-behind').getByText('0 / 0').waitFor({ timeout: TIMEOUT });
    assert.equal(git(remote, 'rev-parse', 'main'), git(work, 'rev-parse', 'HEAD'));

    // Someone else renames the collection at the remote.
    const other = path.join(stage.dir, 'other');
    git(stage.dir, 'clone', '-q', `file://${remote}`, other);
    const file = path.join(other, 'collection.json');
    const theirs = JSON.parse(readFileSync(file, 'utf8'));
    theirs.name = 'Shop (theirs)';
    writeFileSync(file, `${JSON.stringify(theirs, null, 2)}\n`);
    git(other, 'commit', '-q', '-am', 'Rename there');
    git(other, 'push', '-q', 'origin', 'main');

    // Here it is renamed too, and committed from the panel.
    await devhost.must('collection_rename', { id: seeded.id, revision: seeded.revision, name: 'Shop (mine)' });
    await page.getByTestId('git-refresh').click();
    await page.getByTestId('git-status-changes').getByText('1').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('git-message').fill('Rename here');
    await page.getByTestId('git-commit').click();
    await page.getByTestId('git-status-changes').getByText('0').waitFor({ timeout: TIMEOUT });

    await page.getByTestId('git-pull').click();
    const open = page.getByTestId('git-conflict-open');
    await open.waitFor({ timeout: TIMEOUT });
    assert.match(await open.textContent(), /Collection Shop \(mine\)/);
    await open.click();
    const view = page.getByTestId('conflict-view');
    await view.waitFor({ timeout: TIMEOUT });
    const field = view.getByTestId('conflict-field').first();
    assert.equal(await field.getByTestId('conflict-place').textContent(), 'The document');
    assert.equal(await field.getByTestId('conflict-base').textContent(), 'Shop');
    assert.equal(await field.getByTestId('conflict-mine').textContent(), 'Shop (mine)');
    assert.equal(await field.getByTestId('conflict-theirs').textContent(), 'Shop (theirs)');

    await view.getByTestId('conflict-theirs-choice').click();
    await page.waitForFunction(() => !document.querySelector('[data-testid=conflict-view]'), null, { timeout: TIMEOUT });
    await page.getByTestId('git-status-ahead-behind').getByText('2 / 0').waitFor({ timeout: TIMEOUT });
    assert.equal(await page.getByTestId('git-conflicts').count(), 0);
    const log = git(work, 'log', '-1', '--format=%P|%s');
    assert.match(log, /^[0-9a-f]{40} [0-9a-f]{40}\|Merge origin\/main\n$/);
    const stored = await devhost.must('collection_get', { id: seeded.id });
    assert.equal(stored.collection.name, 'Shop (theirs)');
  });
});
