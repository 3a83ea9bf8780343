// An update installed from the settings in Chromium against the development host and a Python
// update server. The test makes a minisign key, signs a manifest and a tar.gz of a new version
// with it and gives the host the server, the key and a scratch installation: the update section
// checks, shows the offer, installs it with the download's progress reaching its end, and the new
// version's files replace the installation's.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { findDevHost, freePort, startPython, startStage, until } from './harness.mjs';

const host = findDevHost();
const skip = !host
  ? 'no development host binary in build/san or build/gcc (build it first)'
  : !existsSync('/usr/bin/minisign')
    ? 'minisign is not installed'
    : false;
const TIMEOUT = 30_000;
const CHUNK = 32 * 1024;

// The site's files as they are; the archive in pieces of CHUNK bytes a tenth of a second apart,
// so the download is seen arriving.
const SERVER = `
import http.server, os, sys, time
site = sys.argv[2]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=site, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        if self.path != '/app.tar.gz':
            return super().do_GET()
        data = open(os.path.join(site, 'app.tar.gz'), 'rb').read()
        self.send_response(200)
        self.send_header('Content-Type', 'application/gzip')
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        for at in range(0, len(data), ${CHUNK}):
            self.wfile.write(data[at:at + ${CHUNK}])
            self.wfile.flush()
            time.sleep(0.1)
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
`;

// The new version: its version file, a stand-in program and the random bytes of the file named
// second, which gzip cannot shrink.
const ARCHIVE = `
import io, sys, tarfile
payload = open(sys.argv[2], 'rb').read()
with tarfile.open(sys.argv[1], 'w:gz') as t:
    for name, data, mode in [('version', b'0.2.0\\n', 0o644), ('quenlade', b'#!/bin/sh\\n', 0o755),
                             ('share/payload.bin', payload, 0o644)]:
        info = tarfile.TarInfo(name)
        info.size = len(data)
        info.mode = mode
        t.addfile(info, io.BytesIO(data))
`;

// The Base64 of the minisign signature file of `file`, as the update server publishes it.
function sign(dir, file) {
  execFileSync('/usr/bin/minisign', ['-S', '-s', path.join(dir, 'update.key'), '-m', file, '-x', `${file}.minisig`], { stdio: 'ignore' });
  return readFileSync(`${file}.minisig`).toString('base64');
}

// Keys, the signed site and the old installation in `dir`, then the server over the site.
async function startUpdateServer(dir) {
  const site = path.join(dir, 'site');
  mkdirSync(site);
  execFileSync('/usr/bin/minisign', ['-G', '-W', '-f', '-p', path.join(dir, 'update.pub'), '-s', path.join(dir, 'update.key')], { stdio: 'ignore' });
  const archive = path.join(site, 'app.tar.gz');
  const payload = randomBytes(256 * 1024);
  writeFileSync(path.join(dir, 'payload.bin'), payload);
  writeFileSync(path.join(dir, 'archive.py'), ARCHIVE);
  execFileSync('/usr/bin/python3', [path.join(dir, 'archive.py'), archive, path.join(dir, 'payload.bin')]);
  const port = await freePort();
  const base = `http://127.0.0.1:${port}/`;
  const manifest = JSON.stringify({
    version: '0.2.0',
    notes: 'Sends are faster.',
    pub_date: '2026-12-14T08:20:33Z',
    channel: 'stable',
    rollout: 100,
    platforms: { 'linux-x86_64': { url: `${base}app.tar.gz`, signature: sign(dir, archive) } },
  });
  writeFileSync(path.join(site, 'stable.json'), manifest);
  writeFileSync(path.join(site, 'stable.json.sig'), sign(dir, path.join(site, 'stable.json')));

  const installation = path.join(dir, 'apps', 'quenlade');
  mkdirSync(installation, { recursive: true });
  writeFileSync(path.join(installation, 'version'), '0.1.0\n');
  writeFileSync(path.join(installation, 'only-in-the-old-version'), 'old');

  const server = await startPython(dir, 'update_server.py', SERVER, [port, site], [port]);
  return {
    ...server,
    base,
    archive,
    payload,
    installation,
    key: readFileSync(path.join(dir, 'update.pub')).toString('base64'),
  };
}

describe('updates', { skip }, () => {
  let stage, devhost, browser, updates;

  before(async () => {
    stage = await startStage(
      'updates',
      { updates: startUpdateServer },
      {
        hostArgs: ({ updates: u }) => ['--update-base', u.base, '--update-key', u.key, '--update-installation', u.installation],
      },
    );
    ({ devhost, browser } = stage);
    updates = stage.peers.updates;
  });

  after(() => stage?.stop());

  it('checks, offers and installs a signed update with its progress into the installation', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('open-settings').click();
    await page.getByTestId('settings-updates').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('update-check').click();
    const offer = page.getByTestId('update-offer');
    await offer.waitFor({ timeout: TIMEOUT });
    assert.match(await offer.textContent(), /Quenlade 0\.2\.0 is available \(published [^)]+ago\)\.\s*Sends are faster\./);

    // Every state the progress bar shows, as its attributes say (the value property clamps to
    // the maximum, which is 1 until the size is known).
    await page.evaluate(() => {
      window.__progress = [];
      const record = () => {
        const bar = document.querySelector('[data-testid="update-progress"]');
        if (!bar) return;
        const seen = { value: Number(bar.getAttribute('value')), max: bar.getAttribute('max') };
        const last = window.__progress[window.__progress.length - 1];
        if (!last || last.value !== seen.value || last.max !== seen.max) window.__progress.push(seen);
      };
      new MutationObserver(record).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await page.getByTestId('update-install').click();

    const size = readFileSync(updates.archive).length;
    assert.ok(size > 4 * CHUNK, `the archive is ${size} bytes`);
    const seen = await until(
      'the progress',
      () => page.evaluate(() => window.__progress),
      (p) => p.length > 0 && p[p.length - 1].value === size,
    );
    assert.ok(seen.length > 2, `the download was seen arriving: ${JSON.stringify(seen)}`);
    for (let i = 1; i < seen.length; i++) assert.ok(seen[i].value >= seen[i - 1].value, JSON.stringify(seen));
    assert.equal(seen[seen.length - 1].max, String(size));

    // Where the desktop application would start the new version, the host says so.
    await until('the host\'s output', () => devhost.output(), (out) => out.includes(`restart: ${updates.installation}\n`));
    assert.equal(readFileSync(path.join(updates.installation, 'version'), 'utf8'), '0.2.0\n');
    assert.ok(readFileSync(path.join(updates.installation, 'share', 'payload.bin')).equals(updates.payload));
    assert.deepEqual(readdirSync(updates.installation).sort(), ['quenlade', 'share', 'version']);
    // Nothing of the download or the staging is left beside it.
    assert.deepEqual(readdirSync(path.dirname(updates.installation)), ['quenlade']);
    await page.close();
  });
});
