// The everyday screens in Chromium against the development host and nginx: the first-run welcome,
// a Postman file dropped into the import dialog with its warnings and committed, the collection
// exported as Postman, a cookie nginx set listed and deleted, a client certificate made by
// openssl added and presented to nginx (which refuses the send without it), the curl snippet
// copied and run by bash reaching nginx, and the welcome's samples with their environment, whose
// mock request is answered on loopback.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { choices, choose, cleanup, findDevHost, freePort, REPO, rowAction, scratch, startBrowser, startDevHost, startStage, tick } from './harness.mjs';

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

// A CA, a server certificate it signed for 127.0.0.1, and a client certificate it signed.
function certificates(dir) {
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  const key = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  run('req', '-x509', ...key, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Everyday CA');
  writeFileSync(path.join(dir, 'server.ext'), 'subjectAltName=IP:127.0.0.1\n');
  writeFileSync(path.join(dir, 'client.ext'), 'extendedKeyUsage=clientAuth\n');
  for (const [name, subject] of [['server', '/CN=127.0.0.1'], ['client', '/CN=everyday-client']]) {
    run('req', ...key, '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', subject);
    run('x509', '-req', '-in', `${name}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', `${name}.pem`, '-days', '2', '-extfile', `${name}.ext`);
  }
}

// nginx with a cookie, a recorder of what reaches it, and a TLS listener that asks for a client
// certificate signed by the CA.
async function startNginx(dir) {
  const port = await freePort();
  const tlsPort = await freePort();
  const conf = path.join(dir, 'nginx.conf');
  mkdirSync(path.join(dir, 'tmp'), { recursive: true });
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
  log_format recorded escape=json '$request_method $request_uri|$http_x_token|$request_body';
  server {
    listen 127.0.0.1:${port};
    location = /cookie { add_header Set-Cookie "flavour=oat; Path=/"; default_type text/plain; return 200 "set"; }
    location = /ok { default_type text/plain; return 200 "ok"; }
    location /recorded/ { access_log ${dir}/recorded.log recorded; rewrite ^ /ok break; proxy_pass http://127.0.0.1:${port}; }
  }
  server {
    listen 127.0.0.1:${tlsPort} ssl;
    ssl_certificate ${dir}/server.pem;
    ssl_certificate_key ${dir}/server.key;
    ssl_client_certificate ${dir}/ca.pem;
    ssl_verify_client on;
    location / { default_type text/plain; return 200 "hello $ssl_client_s_dn"; }
  }
}
`,
  );
  const child = spawn('/usr/sbin/nginx', ['-c', conf, '-p', dir, '-e', path.join(dir, 'error.log')], { stdio: 'ignore' });
  const deadline = Date.now() + 15_000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`nginx exited: ${readFileSync(path.join(dir, 'error.log'), 'utf8')}`);
    const up = await fetch(`http://127.0.0.1:${port}/ok`).then((r) => r.ok, () => false);
    if (up) break;
    if (Date.now() > deadline) throw new Error('nginx did not start');
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    base: `http://127.0.0.1:${port}`,
    tls: `https://127.0.0.1:${tlsPort}`,
    tlsHost: `127.0.0.1:${tlsPort}`,
    recorded: () => readFileSync(path.join(dir, 'recorded.log'), 'utf8').split('\n').filter(Boolean),
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await Promise.race([once(child, 'exit'), new Promise((r) => setTimeout(r, 5000))]);
      }
    },
  };
}

describe('the everyday screens', { skip }, () => {
  let dir, nginx, devhost, browser, page;

  before(async () => {
    dir = scratch('everyday');
    certificates(dir);
    nginx = await startNginx(dir);
    mkdirSync(path.join(dir, 'data'));
    devhost = await startDevHost(path.join(dir, 'data'));
    browser = await startBrowser(dir);
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
  });

  after(async () => {
    await browser?.stop();
    await devhost?.stop();
    await nginx?.stop();
    if (dir) cleanup(dir);
  });

  const send = (url) =>
    devhost.call('send', { request: { name: 'r', method: 'GET', url }, send_id: crypto.randomUUID() });

  it('welcomes a first run until it is answered', { timeout: TIMEOUT }, async () => {
    await page.getByTestId('welcome').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('welcome-empty').click();
    await page.getByTestId('welcome').waitFor({ state: 'detached', timeout: TIMEOUT });
    const state = await devhost.call('onboarding_get');
    assert.deepEqual(state.value, { started: true, answered: true, toured: false });
    await page.reload();
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    assert.equal(await page.getByTestId('welcome').count(), 0);
  });

  it('previews a dropped Postman file with its warnings, commits it and exports it as Postman', { timeout: TIMEOUT * 2 }, async () => {
    const text = readFileSync(path.join(REPO, 'libs/api-app/tests/data/import/shop.postman_collection.json'), 'utf8');
    await page.getByTestId('open-import').click();
    const dialog = page.getByTestId('import-dialog');
    await dialog.waitFor({ timeout: TIMEOUT });
    await choose(page, dialog.getByTestId('import-kind'), 'Postman collection');
    // Dropped as a file from the desktop would be.
    await dialog.getByTestId('import-drop').evaluate((zone, content) => {
      const data = new DataTransfer();
      data.items.add(new File([content], 'shop.postman_collection.json', { type: 'application/json' }));
      zone.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, text);
    await dialog.getByTestId('import-file-name').filter({ hasText: 'shop.postman_collection.json' }).waitFor({ timeout: TIMEOUT });
    await dialog.getByTestId('import-preview-button').click();
    await dialog.getByTestId('import-preview').waitFor({ timeout: TIMEOUT });
    assert.equal((await dialog.getByTestId('import-counts').textContent()).trim(), 'Shop: 1 folder, 3 requests');
    const lost = await dialog.getByTestId('import-warnings-lost').textContent();
    assert.match(lost, /Login: hawk \(an auth type this build does not model\)\./);
    const approximated = await dialog.getByTestId('import-warnings-approximated').textContent();
    assert.match(approximated, /Set \{\{authorization\}\} in an environment\./);
    assert.ok(!approximated.includes('abc123'));
    await dialog.getByTestId('import-commit').click();
    await dialog.waitFor({ state: 'detached', timeout: TIMEOUT });
    const collection = page.getByTestId('collection').filter({ hasText: 'Shop' });
    await collection.waitFor({ timeout: TIMEOUT });
    await page.getByTestId('request-node').filter({ hasText: 'Get user' }).waitFor({ timeout: TIMEOUT });

    await rowAction(collection.getByTestId('node-row').first(), 'export-node');
    const menu = page.getByTestId('export-menu');
    await menu.waitFor({ timeout: TIMEOUT });
    const [download] = await Promise.all([page.waitForEvent('download'), menu.getByTestId('export-postman').click()]);
    const where = path.join(dir, download.suggestedFilename());
    await download.saveAs(where);
    assert.match(download.suggestedFilename(), /^Shop.*\.json$/);
    const exported = JSON.parse(readFileSync(where, 'utf8'));
    assert.equal(exported.info.name, 'Shop');
    assert.match(JSON.stringify(exported), /Get user/);
    if (await menu.count()) await menu.getByRole('button', { name: 'Close' }).click();
  });

  it('lists a cookie nginx set and deletes it', { timeout: TIMEOUT }, async () => {
    const sent = await send(`${nginx.base}/cookie`);
    assert.ok(sent.ok, JSON.stringify(sent.error));
    await page.getByTestId('open-cookies').click();
    const screen = page.getByTestId('cookies');
    await screen.getByTestId('cookie').waitFor({ timeout: TIMEOUT });
    assert.match(await screen.getByTestId('cookie-domain').textContent(), /127\.0\.0\.1/);
    assert.equal((await screen.getByTestId('cookie-name').textContent()).trim(), 'flavour');
    await screen.getByTestId('cookie-delete').click();
    await screen.getByTestId('cookies-empty').waitFor({ timeout: TIMEOUT });
    const listed = await devhost.call('cookies_list');
    assert.deepEqual(listed.value, []);
    await screen.getByTestId('cookies-close').click();
  });

  it('presents a client certificate added from PEM files, which nginx asks for', { timeout: TIMEOUT * 2 }, async () => {
    await page.getByTestId('open-cookies').click();
    await page.getByTestId('open-certificates').click();
    const screen = page.getByTestId('certificates');
    await screen.waitFor({ timeout: TIMEOUT });
    const add = async (kind, name, files) => {
      await tick(screen.getByTestId(`certificate-kind-${kind}`));
      await screen.getByTestId('certificate-name').fill(name);
      await screen.getByTestId('certificate-host-input').fill(nginx.tlsHost);
      await screen.getByTestId('certificate-file').setInputFiles(path.join(dir, files[0]));
      if (files[1]) await screen.getByTestId('certificate-key-file').setInputFiles(path.join(dir, files[1]));
      await screen.getByTestId('certificate-add').click();
    };
    await add('ca', 'Everyday CA', ['ca.pem']);
    await screen.getByTestId('certificate').first().waitFor({ timeout: TIMEOUT });

    // Trusted, but without a client certificate nginx refuses.
    const refused = await send(`${nginx.tls}/`);
    assert.ok(refused.ok, JSON.stringify(refused.error));
    assert.equal(refused.value.response.status, 400);

    await add('client', 'Everyday client', ['client.pem', 'client.key']);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=certificate]').length === 2, null, { timeout: TIMEOUT });
    const subjects = await screen.getByTestId('certificate-subject').allTextContents();
    assert.ok(subjects.some((t) => /everyday-client/.test(t)), subjects.join(' | '));
    const hosts = await screen.getByTestId('certificate-host').allTextContents();
    assert.deepEqual(hosts, [nginx.tlsHost, nginx.tlsHost]);

    const accepted = await send(`${nginx.tls}/`);
    assert.ok(accepted.ok, JSON.stringify(accepted.error));
    assert.equal(accepted.value.response.status, 200);
    await screen.getByTestId('certificates-close').click();
  });

  it('copies the curl snippet of a request, and bash running it reaches nginx', { timeout: TIMEOUT * 2 }, async () => {
    await page.getByTestId('new-request').click();
    await page.getByTestId('editor').last().getByTestId('url').fill(`${nginx.base}/recorded/orders?id=7`);
    await page.getByTestId('open-snippet').click();
    const panel = page.getByTestId('snippet-panel');
    await panel.getByTestId('snippet-text').filter({ hasText: '/recorded/orders?id=7' }).waitFor({ timeout: TIMEOUT });
    await panel.getByTestId('snippet-language').filter({ hasText: 'cURL' }).waitFor({ timeout: TIMEOUT });
    const labels = await choices(page, panel.getByTestId('snippet-language'));
    assert.equal(labels.length, 14);
    assert.equal(labels[0], 'cURL');
    await panel.getByTestId('snippet-copy').click();
    await panel.getByTestId('snippet-copy').filter({ hasText: 'Copied' }).waitFor({ timeout: TIMEOUT });
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, /^curl /);
    writeFileSync(path.join(dir, 'snippet.sh'), copied);
    execFileSync('bash', [path.join(dir, 'snippet.sh')], { stdio: 'ignore', timeout: 15_000 });
    assert.deepEqual(nginx.recorded(), ['GET /recorded/orders?id=7||']);
  });
});

// A first run of its own: the welcome shows only while the workspace holds no collection.
describe('the welcome samples', { skip }, () => {
  let stage, page;

  before(async () => {
    stage = await startStage('everyday-samples');
    page = await stage.browser.page(stage.devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
  });

  after(async () => {
    await stage?.stop();
  });

  it("the welcome's samples appear with their environment", { timeout: TIMEOUT * 2 }, async () => {
    await page.getByTestId('welcome').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('welcome-samples').click();
    await page.getByTestId('welcome').waitFor({ state: 'detached', timeout: TIMEOUT });

    const collection = page.getByTestId('collection').filter({ hasText: 'Quenlade samples' });
    await collection.waitFor({ timeout: TIMEOUT });
    // The collection's row can show before its tree has been read.
    await page.getByTestId('folder').locator('.node-name', { hasText: /^Mock$/ }).waitFor({ timeout: TIMEOUT });
    const folders = await page.getByTestId('folder').locator('.node-name').allTextContents();
    for (const name of ['HTTP', 'Protocols', 'Users', 'Mock']) assert.ok(folders.includes(name), folders.join(' | '));
    await page.getByTestId('tab').filter({ hasText: 'Get JSON' }).waitFor({ timeout: TIMEOUT });

    const active = await stage.devhost.must('environment_active');
    const picker = page.getByTestId('active-environment');
    await page.waitForFunction((id) => document.querySelector('[data-testid=env-picker]')?.dataset.active === id, active, { timeout: TIMEOUT });
    assert.equal((await picker.textContent()).trim(), 'Sample services');
    const environment = await stage.devhost.must('environment_get', { id: active });
    const mockUrl = environment.variables.find((v) => v.name === 'mock_url').value;
    assert.match(mockUrl, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.deepEqual(await stage.devhost.must('onboarding_get'), { started: true, answered: true, toured: false });

    // The one request that needs no public service: the mock server answers it.
    await page.getByTestId('request-node').filter({ hasText: 'Get an order' }).locator('button.link').click();
    const editor = page.getByTestId('editor').last();
    await editor.getByTestId('send').click();
    const response = page.getByTestId('response').last();
    await response.getByTestId('status').filter({ hasText: '200' }).waitFor({ timeout: TIMEOUT });
    const [mock] = await stage.devhost.must('mocks_list');
    assert.equal(mock.url, mockUrl);
    assert.equal(mock.requests, 1);
  });
});
