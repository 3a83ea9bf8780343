// What the end-to-end tests start: nginx and the development host on loopback ports they pick,
// and Chromium from the system (never a downloaded browser), each in a fresh directory.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const REPO = path.resolve(UI_DIR, '..');
export const DIST = path.join(UI_DIR, 'dist');

const WAIT_MS = 15_000;

export function scratch(name) {
  return mkdtempSync(path.join(tmpdir(), `quenlade-e2e-${name}-`));
}

// A port for a peer that binds it itself, so the port is free again between this call and the
// peer's bind. It is taken below the kernel's ephemeral range, where no listen on port 0 (the
// host's, the browser's) and no outgoing connection's source port can land in that gap, and it is
// reserved with a file naming this process, as test files run side by side and each asks here.
const PORT_DIR = path.join(tmpdir(), 'quenlade-e2e-ports');
const PORT_SPAN = 8192;
const reservedPorts = [];
process.on('exit', () => {
  for (const file of reservedPorts) rmSync(file, { force: true });
});

function ephemeralLow() {
  try {
    const low = Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]);
    if (Number.isInteger(low) && low > PORT_SPAN + 1024) return low;
  } catch {
    // Not Linux, or no /proc: the usual range's start.
  }
  return 32768;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

// True when this process now holds the port's file; a file left by a process that is gone (a run
// killed midway) is taken over.
function reservePort(port) {
  const file = path.join(PORT_DIR, String(port));
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      writeFileSync(file, String(process.pid), { flag: 'wx' });
      reservedPorts.push(file);
      return true;
    } catch (e) {
      if (e.code !== 'EEXIST') throw e;
    }
    let text;
    try {
      text = readFileSync(file, 'utf8');
    } catch (e) {
      // Its owner let it go this moment.
      if (e.code === 'ENOENT') continue;
      throw e;
    }
    const owner = Number.parseInt(text, 10);
    // An empty file is one being written this moment.
    if (!Number.isInteger(owner) || alive(owner)) return false;
    rmSync(file, { force: true });
  }
  return false;
}

async function bindable(port) {
  const server = net.createServer();
  const ok = await new Promise((resolve) => {
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => resolve(true));
  });
  if (ok) {
    server.close();
    await once(server, 'close');
  }
  return ok;
}

let nextPort = -1;

export async function freePort() {
  mkdirSync(PORT_DIR, { recursive: true });
  const low = ephemeralLow() - PORT_SPAN;
  // Each process starts its walk at its own place, so files side by side seldom meet.
  if (nextPort < 0) nextPort = (process.pid * 7919) % PORT_SPAN;
  for (let tried = 0; tried < PORT_SPAN; tried++) {
    const port = low + nextPort;
    nextPort = (nextPort + 1) % PORT_SPAN;
    if (!reservePort(port)) continue;
    if (await bindable(port)) return port;
  }
  throw new Error(`no free port between ${low} and ${low + PORT_SPAN - 1}`);
}

async function waitForPort(port, child, what) {
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`${what} exited with status ${child.exitCode}`);
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1');
      s.once('connect', () => {
        s.destroy();
        resolve(true);
      });
      s.once('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${what} did not listen on ${port} within ${WAIT_MS} ms`);
}

// The host binary from the sanitized build, else the release build; QUENLADE_DEVHOST overrides.
export function findDevHost() {
  if (process.env.QUENLADE_DEVHOST) return process.env.QUENLADE_DEVHOST;
  for (const build of ['build/san', 'build/gcc']) {
    const dir = path.join(REPO, build, 'apps');
    if (!existsSync(dir)) continue;
    const stack = [dir];
    while (stack.length > 0) {
      const d = stack.pop();
      for (const entry of readdirSync(d, { withFileTypes: true })) {
        const p = path.join(d, entry.name);
        if (entry.isDirectory()) stack.push(p);
        else if (/^quenlade[-_]devhost$/.test(entry.name) && statSync(p).mode & 0o111) return p;
      }
    }
  }
  return null;
}

// On a port the system picks, unless the test chooses one; `args` follow the harness's own.
export async function startDevHost(dataDir, { port: chosen = 0, args = [] } = {}) {
  const binary = findDevHost();
  if (!binary) throw new Error('no development host binary (build it first)');
  // The browser agent listens on a port the system picks, never on the desktop application's.
  const child = spawn(binary, ['--data-dir', dataDir, '--port', String(chosen), '--ui', DIST, '--agent-ports', '0', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=0' },
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  // The host prints its port, then the page's address with its secret in the fragment; the
  // page is opened at that address and direct calls carry the secret as the page does.
  let out = '';
  const { port, address } = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the host printed no address: ${stderr}`)), WAIT_MS);
    child.stdout.on('data', (d) => {
      out += d;
      const lines = out.split('\n');
      if (lines.length >= 3) {
        clearTimeout(timer);
        resolve({ port: Number(lines[0].trim()), address: lines[1].trim() });
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the host exited with ${code}: ${stderr}`));
    });
  });
  const secret = new URL(address).hash.match(/^#k=([0-9a-f]{64})$/)?.[1];
  if (!secret) throw new Error(`the host printed no secret in its address: ${address}`);
  const base = `http://127.0.0.1:${port}`;
  if (!address.startsWith(`${base}/#`)) throw new Error(`the host printed ${address} for port ${port}`);
  return {
    base,
    port,
    address,
    secret,
    // Everything the host has printed on its standard output so far.
    output: () => out,
    async call(name, args = {}) {
      const r = await fetch(`${base}/call/${name}`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', origin: base, 'x-quenlade-secret': secret },
        body: JSON.stringify(args),
      });
      const value = await r.json();
      return r.ok ? { ok: true, value } : { ok: false, error: value };
    },
    // The command's answer; a refusal fails the test with the host's error.
    async must(name, args = {}) {
      const answer = await this.call(name, args);
      if (!answer.ok) throw new Error(`${name}: ${JSON.stringify(answer.error)}`);
      return answer.value;
    },
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await Promise.race([once(child, 'exit'), new Promise((r) => setTimeout(r, 5000))]);
        if (child.exitCode === null) child.kill('SIGKILL');
      }
    },
  };
}

// A collection of top-level requests ({ name, url, assertions }) made through the host's
// commands: its id, its last revision and each request's node id and stored request.
export async function seedCollection(devhost, name, requests) {
  let view = await devhost.must('collection_create', { name });
  const id = view.collection.id;
  const made = [];
  for (const r of requests) {
    view = await devhost.must('node_create', { collection_id: id, revision: view.revision, parent_id: null, kind: 'request', name: r.name, protocol: null });
    const node = view.collection.requests.find((n) => n.id === view.node_id);
    const request = { ...node.request, url: r.url };
    view = await devhost.must('node_update', {
      collection_id: id,
      revision: view.revision,
      node_id: view.node_id,
      patch: { kind: 'request', name: r.name, request, auth: { type: 'inherit' }, pre_request_script: null, post_response_script: null, assertions: r.assertions ?? [] },
    });
    made.push({ id: node.id, request });
  }
  return { id, revision: view.revision, requests: made };
}

// A Python peer from its source text, written into `dir` as `file` and run by Debian's python3
// with `args` after the script; ready once it listens on every port of `ports`.
export async function startPython(dir, file, source, args, ports) {
  const script = path.join(dir, file);
  writeFileSync(script, source);
  const child = spawn('/usr/bin/python3', [script, ...args.map(String)], { stdio: 'ignore' });
  try {
    for (const port of ports) await waitForPort(port, child, file);
  } catch (e) {
    child.kill('SIGKILL');
    throw e;
  }
  return {
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await Promise.race([once(child, 'exit'), new Promise((r) => setTimeout(r, 5000))]);
      }
    },
  };
}

// A WebSocket peer that sends back what it gets (python3-websockets): its port.
const WS_ECHO = `
import asyncio, sys
import websockets
async def echo(ws, path):
    async for m in ws:
        await ws.send(m)
async def main():
    async with websockets.serve(echo, "127.0.0.1", int(sys.argv[1]), ping_interval=None):
        await asyncio.Future()
asyncio.run(main())
`;
export async function startWsEcho(dir) {
  const port = await freePort();
  const peer = await startPython(dir, 'ws_echo.py', WS_ECHO, [port], [port]);
  return { port, stop: peer.stop };
}

export async function startNginx(dir) {
  const port = await freePort();
  const root = path.join(dir, 'www');
  mkdirSync(root, { recursive: true });
  writeFileSync(path.join(root, 'data.json'), JSON.stringify({ greeting: 'hello', items: [1, 2, 3], nested: { ok: true } }));
  // 12 MB of numbered lines with one marker near the end, for paging and search.
  const line = (i) => `line ${String(i).padStart(8, '0')} ${'x'.repeat(40)}\n`;
  const lines = [];
  let size = 0;
  for (let i = 0; size < 12_000_000; i++) {
    const l = i === 200_000 ? `needle-in-the-haystack ${line(i)}` : line(i);
    lines.push(l);
    size += l.length;
  }
  writeFileSync(path.join(root, 'big.txt'), lines.join(''));
  writeFileSync(path.join(root, 'slow.bin'), Buffer.alloc(4_000_000, 97));
  // A picture (a 1×1 PNG) and bytes that are not text, for the answers shown by their content.
  writeFileSync(path.join(root, 'dot.png'), Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64'));
  writeFileSync(path.join(root, 'bytes.bin'), Buffer.from(Array.from({ length: 256 }, (_, i) => i)));
  writeFileSync(
    path.join(root, 'hostile.html'),
    '<img src="x" id="pwn-img" onerror="window.__pwned=1"><script>window.__pwned=2</script><b id="pwn-b">bold</b>',
  );
  const conf = path.join(dir, 'nginx.conf');
  writeFileSync(
    conf,
    `daemon off;
master_process off;
worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path ${dir}/tmp;
  proxy_temp_path ${dir}/tmp;
  fastcgi_temp_path ${dir}/tmp;
  uwsgi_temp_path ${dir}/tmp;
  scgi_temp_path ${dir}/tmp;
  types { application/json json; text/plain txt; text/html html; application/octet-stream bin; image/png png; }
  server {
    listen 127.0.0.1:${port};
    root ${root};
    location = /json { default_type application/json; try_files /data.json =404; }
    location = /echo { default_type text/plain; return 200 "$arg_v"; }
    location = /slow { limit_rate 20k; try_files /slow.bin =404; }
    location = /hostile {
      default_type text/html;
      add_header X-Hostile '<img src=x id=pwn-header onerror="window.__pwned=3">' always;
      try_files /hostile.html =404;
    }
  }
}
`,
  );
  mkdirSync(path.join(dir, 'tmp'), { recursive: true });
  const child = spawn('/usr/sbin/nginx', ['-c', conf, '-p', dir, '-e', path.join(dir, 'error.log')], { stdio: 'ignore' });
  await waitForPort(port, child, 'nginx');
  return {
    base: `http://127.0.0.1:${port}`,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await Promise.race([once(child, 'exit'), new Promise((r) => setTimeout(r, 5000))]);
      }
    },
  };
}

// A loopback server that keeps every request it is sent, bytes as they came, and answers 200
// with the body echoed back.
export async function startEcho() {
  const received = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      received.push({ method: req.method, url: req.url, headers: req.headers, body });
      // "?type=..." chooses the answer's content type.
      const type = new URL(req.url, 'http://echo').searchParams.get('type') ?? 'text/plain; charset=utf-8';
      res.writeHead(200, { 'content-type': type, 'content-length': body.length });
      res.end(body);
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    received,
    async stop() {
      server.closeAllConnections();
      server.close();
      await once(server, 'close');
    },
  };
}

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function startBrowser(dir) {
  const profile = path.join(dir, 'profile');
  mkdirSync(profile, { recursive: true });
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1400, height: 900 },
  });
  // An error the page does not catch fails the walk it happened in, when the browser stops,
  // unless the walk caused it on purpose and said so.
  const pageErrors = [];
  const allowed = [];
  context.on('page', (page) =>
    page.on('pageerror', (error) => {
      if (!allowed.some((pattern) => pattern.test(String(error?.stack ?? error)))) pageErrors.push(`${page.url()}: ${error?.stack ?? error}`);
    }),
  );
  return {
    context,
    pageErrors,
    allowPageError(pattern) {
      allowed.push(pattern);
    },
    async page(host) {
      const page = await context.newPage();
      // The page reaches the host it was served by; the key names it as the front end expects.
      await page.addInitScript((base) => {
        // A frame the page draws (a sandboxed preview of an HTML body) has no storage of its own.
        if (window !== window.top) return;
        sessionStorage.setItem('quenlade.devHost', base);
        // A new page is a new window: it starts without the tabs an earlier page of the same
        // browser kept, while a reload of this page brings its own back.
        if (!sessionStorage.getItem('quenlade.e2e.opened')) {
          localStorage.removeItem('quenlade.tabs');
          sessionStorage.setItem('quenlade.e2e.opened', '1');
        }
      }, host.base);
      await page.goto(host.address);
      return page;
    },
    async stop() {
      await context.close();
      if (pageErrors.length > 0) throw new Error(`the page threw errors it did not catch:\n${pageErrors.join('\n')}`);
    },
  };
}

export function cleanup(dir) {
  rmSync(dir, { recursive: true, force: true });
}

// What a test file stands on: a fresh directory, the peers it names (each started with that
// directory, in the order given), the development host over a data folder of its own and a
// browser. `stop` takes them down in the reverse order and removes the directory, however far the
// start got. `port` is the host's, when the test chooses it; `hostArgs(peers)` gives options of
// the host's that depend on the peers started.
export async function startStage(name, peers = {}, { port = 0, hostArgs = () => [] } = {}) {
  const stage = { dir: scratch(name), peers: {}, devhost: null, browser: null };
  stage.stop = async () => {
    let failed = null;
    try {
      await stage.browser?.stop();
    } catch (e) {
      failed = e;
    }
    await stage.devhost?.stop();
    for (const peer of Object.values(stage.peers).reverse()) await peer?.stop();
    cleanup(stage.dir);
    if (failed) throw failed;
  };
  try {
    for (const [key, start] of Object.entries(peers)) stage.peers[key] = await start(stage.dir);
    mkdirSync(path.join(stage.dir, 'data'));
    stage.devhost = await startDevHost(path.join(stage.dir, 'data'), { port, args: hostArgs(stage.peers) });
    stage.browser = await startBrowser(stage.dir);
  } catch (e) {
    await stage.stop();
    throw e;
  }
  return stage;
}

// Replaces the text of the CodeMirror editor inside `box`, typing nothing when `text` is empty, so
// the completion does not pop up over the next step.
export async function replaceText(page, box, text, { timeout = 30_000 } = {}) {
  const content = box.locator('.cm-content');
  await content.waitFor({ timeout });
  await content.click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  if (text !== '') await page.keyboard.insertText(text);
}

// A control client of a peer at `base` (the stand-in organisation server's "/_control/..." routes):
// one JSON request, the JSON answer.
export function controlOf(base) {
  return async (method, route, body) => {
    const r = await fetch(`${base}${route}`, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    return r.json();
  };
}

// Polls until `check` holds of what `read` gives, within `timeout` milliseconds.
export async function until(what, read, check, timeout = 30_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (check(value)) return value;
    if (Date.now() > end) throw new Error(`${what} still reads ${JSON.stringify(value)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Picks `label` in the kit's select whose trigger is `trigger` (the list opens in a layer of its
// own, outside the trigger's box), and waits until the trigger shows it.
export async function choose(page, trigger, label, { timeout = 30_000 } = {}) {
  await trigger.click({ timeout });
  await page.locator('.k-listbox').getByRole('option', { name: label, exact: true }).click({ timeout });
  await trigger.filter({ hasText: label }).waitFor({ timeout });
}

// The labels a kit select offers, read by opening its list and closing it again.
export async function choices(page, trigger, { timeout = 30_000 } = {}) {
  await trigger.click({ timeout });
  const options = page.locator('.k-listbox').getByRole('option');
  await options.first().waitFor({ timeout });
  const labels = await options.locator('.k-option-label').allTextContents();
  await page.keyboard.press('Escape');
  await options.first().waitFor({ state: 'detached', timeout });
  return labels;
}

// Sets a kit checkbox, switch or segment (its hidden input is `input`) as a person does, by
// clicking its label, and waits until the input reads `on`.
export async function tick(input, on = true, { timeout = 30_000 } = {}) {
  if ((await input.isChecked({ timeout })) === on) return;
  await input.locator('xpath=..').locator('label').first().click({ timeout });
  await until('the choice', () => input.isChecked(), (v) => v === on, timeout);
}

// A session pane's logged messages as their direction and payload ("→ text"), without the time
// and size each line also shows.
export function loggedMessages(pane) {
  return pane
    .getByTestId('session-message')
    .evaluateAll((lines) => lines.map((l) => `${l.querySelector('.direction').textContent} ${l.querySelector('[data-testid=session-payload]').textContent}`));
}

// One of a tree row's actions, from the menu its row shows under the pointer.
export async function rowAction(row, testId, { timeout = 30_000 } = {}) {
  await row.hover({ timeout });
  await row.getByTestId('node-menu').first().click({ timeout });
  await row.page().getByTestId(testId).click({ timeout });
}
