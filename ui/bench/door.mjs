// The page's door as the page's own side meets it: one /call/app_info at a time from a Node client
// that keeps its connection, against the development host and, beside it, a bare Node HTTP server
// on loopback answering the same request with the same bytes. Two clients: node:http with a
// keep-alive agent, and fetch (undici, the engine of Node's fetch, whose pool keeps connections
// as a browser does). Each side's server runs pinned to one core and the client to another, so
// the host's runtime threads get no more CPU than the bare server's one thread. Rounds alternate
// the two servers; each figure is the median of every call. The aim: the host within 2x of the
// bare server.
//
//   node bench/door.mjs [--calls N] [--rounds N] [--cores 2,3]
//   QUENLADE_DEVHOST=build/gcc/apps/quenlade-devhost node bench/door.mjs

import { execFileSync, spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { cleanup, scratch, startDevHost } from '../e2e/harness.mjs';

const arg = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const calls = Number(arg('calls', '2000'));
const rounds = Number(arg('rounds', '5'));
const [serverCore, clientCore] = arg('cores', process.env.QUENLADE_BENCH_CORES ?? '2,3').split(',');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pin = (pid, core) =>
  new Promise((resolve, reject) => {
    // -a: every thread the process has, and those it starts later inherit it.
    const p = spawn('taskset', ['-a', '-p', '-c', core, String(pid)], { stdio: 'ignore' });
    p.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`taskset ${pid} failed`))));
  });

await pin(process.pid, clientCore);
const dir = scratch('bench-door');
const devhost = await startDevHost(path.join(dir, 'data'));
const headers = { 'content-type': 'application/json', origin: devhost.base, 'x-quenlade-secret': devhost.secret };

// The host's own answer, which the bare server gives back byte for byte.
const sample = await fetch(`${devhost.base}/call/app_info`, { method: 'POST', headers, body: '{}' });
const answer = Buffer.from(await sample.arrayBuffer());
if (!sample.ok || !JSON.parse(answer.toString()).version) throw new Error(`app_info failed: ${answer}`);

// The bare server: a child Node process of its own, pinned as the host is.
const bareSource = `
const http = require('node:http');
const answer = Buffer.from(process.argv[1], 'base64');
const server = http.createServer({ keepAliveTimeout: 60000 }, (req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    if (req.method !== 'POST' || req.url !== '/call/app_info' || req.headers['x-quenlade-secret'] === undefined) {
      res.writeHead(404).end();
      return;
    }
    JSON.parse(Buffer.concat(chunks).toString() || '{}');
    res.writeHead(200, { 'content-type': 'application/json', 'content-length': answer.length });
    res.end(answer);
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
`;
const bare = spawn(process.execPath, ['-e', bareSource, answer.toString('base64')], { stdio: ['ignore', 'pipe', 'inherit'] });
const barePort = await new Promise((resolve) => bare.stdout.once('data', (d) => resolve(Number(String(d).trim()))));
await pin(bare.pid, serverCore);
{
  // The host's process, found by the port it listens on.
  const out = execFileSync('ss', ['-ltnpH', `sport = :${devhost.port}`], { encoding: 'utf8' });
  const pid = Number(/pid=(\d+)/.exec(out)?.[1]);
  if (!pid) throw new Error(`no process listens on ${devhost.port}`);
  await pin(pid, serverCore);
}

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const viaHttp = (port) =>
  new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: '/call/app_info', method: 'POST', agent, headers: { ...headers, 'content-length': 2 } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => (res.statusCode === 200 ? resolve(Buffer.concat(chunks)) : reject(new Error(`status ${res.statusCode}`))));
    });
    req.on('error', reject);
    req.end('{}');
  });
const viaFetch = async (port) => {
  const r = await fetch(`http://127.0.0.1:${port}/call/app_info`, { method: 'POST', headers, body: '{}' });
  const body = Buffer.from(await r.arrayBuffer());
  if (!r.ok) throw new Error(`status ${r.status}`);
  return body;
};

const clients = { 'node:http keep-alive': viaHttp, fetch: viaFetch };
const sides = { host: devhost.port, bare: barePort };
const times = {};
let lost = 0;
for (const c of Object.keys(clients)) for (const s of Object.keys(sides)) times[`${c}/${s}`] = [];
for (let round = 0; round < rounds + 1; round++) {
  for (const [c, call] of Object.entries(clients)) {
    for (const [s, port] of Object.entries(sides)) {
      for (let i = 0; i < calls; i++) {
        const t0 = performance.now();
        const body = await call(port).catch(() => null);
        const t = performance.now() - t0;
        // Every answer is checked; a lost or different one counts as a failure, not a time.
        if (!body || !body.equals(answer)) {
          lost++;
          continue;
        }
        // The first round warms connections and the JIT up.
        if (round > 0) times[`${c}/${s}`].push(t);
      }
    }
  }
}

agent.destroy();
bare.kill();
await devhost.stop();
cleanup(dir);

console.log(`/call/app_info, server pinned to core ${serverCore}, client to core ${clientCore}, ${rounds} rounds of ${calls} calls`);
let met = lost === 0;
for (const c of Object.keys(clients)) {
  const host = median(times[`${c}/host`]);
  const plain = median(times[`${c}/bare`]);
  const ok = host <= 2 * plain;
  met &&= ok;
  console.log(`${c.padEnd(22)} host ${(host * 1000).toFixed(0).padStart(5)} µs   bare Node server ${(plain * 1000).toFixed(0).padStart(5)} µs   ${(host / plain).toFixed(2)}x   aim ≤ 2x   ${ok ? 'met' : 'missed'}`);
}
console.log(`answers lost or wrong: ${lost}`);
process.exit(met ? 0 : 1);
