// The built front end inside the real desktop shell (WebKit, under a virtual display): the
// shell's start-up mark is written on the page's `interactive` call, which the page makes only
// once its main views are shown, so the mark proves the page loaded under the shell's CSP,
// reached the core through the bridge and got through its start-up.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';
import { cleanup, REPO, scratch } from './harness.mjs';

const app = ['build/san/apps/quenlade', 'build/gcc/apps/quenlade'].map((p) => path.join(REPO, p)).find((p) => existsSync(p));
const skip = !app ? 'no desktop application in build/san or build/gcc' : !existsSync('/usr/bin/xvfb-run') ? 'xvfb-run is not installed' : false;

it('the desktop shell shows the front end and hears its interactive call', { skip, timeout: 120_000 }, async () => {
  const dir = scratch('desktop');
  const mark = path.join(dir, 'mark');
  mkdirSync(path.join(dir, 'home'));
  mkdirSync(path.join(dir, 'data'));
  const env = { ...process.env, HOME: path.join(dir, 'home'), XDG_DATA_HOME: path.join(dir, 'data'), QUENLADE_STARTUP_MARK: mark, ASAN_OPTIONS: 'detect_leaks=0',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1', LIBGL_ALWAYS_SOFTWARE: '1' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn('/usr/bin/xvfb-run', ['-a', app], { env, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  try {
    const deadline = Date.now() + 90_000;
    while (!existsSync(mark) && Date.now() < deadline && child.exitCode === null) await new Promise((r) => setTimeout(r, 200));
    assert.ok(existsSync(mark), `no start-up mark; the shell said: ${stderr}`);
    assert.match(readFileSync(mark, 'utf8').trim(), /^\d{13}$/);
  } finally {
    if (child.exitCode === null) process.kill(-child.pid, 'SIGTERM');
    cleanup(dir);
  }
});
