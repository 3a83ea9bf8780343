// The secret file in Chromium against the development host: a file written by an independent
// Python writer (python3-argon2, python3-nacl) asks for its passphrase at start, shows the core's
// refusal as text, opens, and has its passphrase changed from the settings; starting over names
// where the old file went.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { cleanup, findDevHost, scratch, startBrowser, startDevHost } from './harness.mjs';

const host = findDevHost();
const havePython = (() => {
  try {
    execFileSync('/usr/bin/python3', ['-c', 'import nacl, argon2'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();
const skip = !host ? 'no development host binary in build/san or build/gcc (build it first)' : !havePython ? 'python3-nacl and python3-argon2 are needed' : false;
const TIMEOUT = 30_000;

// Writes a secret file, or prints the values of one, with the cheapest Argon2id cost.
const PEER = String.raw`
import json, os, sys
import nacl.bindings as na
from argon2.low_level import Type, hash_secret_raw

def key(passphrase, memory, passes, salt):
    return hash_secret_raw(passphrase.encode(), salt, time_cost=passes, memory_cost=memory,
                           parallelism=1, hash_len=32, type=Type.ID, version=19)

op, path, passphrase = sys.argv[1:4]
if op == "write":
    salt, nonce = os.urandom(16), os.urandom(24)
    header = b"QUENLADS" + bytes([1]) + (8).to_bytes(4, "little") + (1).to_bytes(4, "little") + salt + nonce
    document = json.dumps(json.loads(sys.argv[4]), separators=(",", ":"), sort_keys=True).encode()
    with open(path, "wb") as f:
        f.write(header + na.crypto_aead_xchacha20poly1305_ietf_encrypt(document, header, nonce, key(passphrase, 8, 1, salt)))
else:
    data = open(path, "rb").read()
    memory, passes = int.from_bytes(data[9:13], "little"), int.from_bytes(data[13:17], "little")
    print(na.crypto_aead_xchacha20poly1305_ietf_decrypt(data[57:], data[:57], data[33:57],
                                                        key(passphrase, memory, passes, data[17:33])).decode())
`;

describe('the secret file', { skip }, () => {
  let dir, peer;
  const running = [];

  before(() => {
    dir = scratch('secrets');
    peer = path.join(dir, 'peer.py');
    writeFileSync(peer, PEER);
  });

  after(async () => {
    for (const r of running.reverse()) await r.stop();
    cleanup(dir);
  });

  // A data folder holding a file from the Python writer, a host over it and a page.
  const start = async (name, passphrase, values) => {
    const data = path.join(dir, name);
    mkdirSync(data);
    execFileSync('/usr/bin/python3', [peer, 'write', path.join(data, 'secrets.bin'), passphrase, JSON.stringify(values)]);
    const devhost = await startDevHost(data);
    running.push(devhost);
    const browser = await startBrowser(path.join(dir, `${name}-browser`));
    running.push(browser);
    return { data, devhost, page: await browser.page(devhost) };
  };

  it('asks for the passphrase at start, refuses a wrong one as text and changes it in the settings', { timeout: TIMEOUT * 4 }, async () => {
    const { data, devhost, page } = await start('unlock', 'open sesame', { 'env/a/b': 'hello' });
    await page.getByTestId('secret-gate').waitFor({ timeout: TIMEOUT });
    await page.getByRole('heading', { name: 'Unlock your secrets' }).waitFor({ timeout: TIMEOUT });
    await page.getByTestId('gate-passphrase').fill('open sesame?');
    await page.getByTestId('gate-submit').click();
    await page.getByTestId('gate-error').waitFor({ timeout: TIMEOUT });
    assert.equal(await page.getByTestId('gate-error').textContent(), "That passphrase doesn't open the secret file. Check it and try again.");
    assert.equal((await devhost.must('secrets_status')).state, 'locked');

    await page.getByTestId('gate-passphrase').fill('open sesame');
    await page.getByTestId('gate-submit').click();
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    assert.deepEqual(await devhost.must('secrets_status'), { store: 'file', state: 'unlocked', path: path.join(data, 'secrets.bin') });

    await page.getByTestId('open-settings').click();
    await page.getByTestId('settings-secrets').waitFor({ timeout: TIMEOUT });
    assert.equal(await page.getByTestId('secrets-state').textContent(), 'Unlocked');
    assert.equal(await page.getByTestId('secrets-path').textContent(), path.join(data, 'secrets.bin'));
    // A wrong current passphrase is refused in the core's words.
    await page.getByTestId('secrets-current').fill('nope');
    await page.getByTestId('secrets-next').fill('new words');
    await page.getByTestId('secrets-confirm').fill('new words');
    await page.getByTestId('secrets-change').click();
    await page.getByTestId('secrets-error').waitFor({ timeout: TIMEOUT });
    assert.equal(await page.getByTestId('secrets-error').textContent(), "That passphrase doesn't open the secret file. Check it and try again.");
    await page.getByTestId('secrets-current').fill('open sesame');
    await page.getByTestId('secrets-change').click();
    await page.getByTestId('secrets-changed').waitFor({ timeout: TIMEOUT });
    // The Python reader opens the file under the new passphrase, with its value kept.
    const opened = execFileSync('/usr/bin/python3', [peer, 'read', path.join(data, 'secrets.bin'), 'new words']).toString();
    assert.deepEqual(JSON.parse(opened), { 'env/a/b': 'hello' });
  });

  it('starts over with an empty file and names where the old one went', { timeout: TIMEOUT * 4 }, async () => {
    const { data, devhost, page } = await start('over', 'forgotten', { 'git/1': 'token' });
    await page.getByTestId('secret-gate').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('gate-start-over').click();
    await page.getByTestId('start-over-warning').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('gate-passphrase').fill('fresh start');
    await page.getByTestId('gate-confirm').fill('fresh start');
    await page.getByTestId('gate-submit').click();
    await page.getByTestId('secret-moved').waitFor({ timeout: TIMEOUT });
    const moved = await page.getByTestId('secret-moved-path').textContent();
    assert.match(moved, new RegExp(`^${path.join(data, 'secrets.bin').replace(/[.]/g, '\\.')}\\.\\d{8}$`));
    assert.ok(readdirSync(data).includes(path.basename(moved)));
    // The old file is still the Python writer's, untouched.
    const old = execFileSync('/usr/bin/python3', [peer, 'read', moved, 'forgotten']).toString();
    assert.deepEqual(JSON.parse(old), { 'git/1': 'token' });
    await page.getByTestId('secret-moved-continue').click();
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    assert.equal((await devhost.must('secrets_status')).state, 'unlocked');
  });
});
