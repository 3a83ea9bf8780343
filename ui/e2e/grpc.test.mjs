// The gRPC pane in Chromium against the development host and a python3-grpcio peer (the call
// tests' echo server) that answers server reflection: describing from each source, a unary call
// with its status, trailers and reply, and streaming methods run as live sessions.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { choices, choose, findDevHost, freePort, loggedMessages, replaceText, REPO, startPython, startStage } from './harness.mjs';

const host = findDevHost();
const GRPC = path.join(REPO, 'libs/api-protocols/tests/data/grpc');
const ECHO_PROTO = path.join(GRPC, 'protos/echo/echo.proto');
const peerModules = existsSync('/usr/lib/python3/dist-packages/grpc') && existsSync('/usr/bin/protoc');
const skip = !host
  ? 'no development host binary in build/san or build/gcc (build it first)'
  : !peerModules
    ? 'python3-grpcio or protoc is not installed'
    : false;
const TIMEOUT = 30_000;

async function startPeer(dir) {
  const echoSet = path.join(dir, 'echo.pb');
  const reflectionSet = path.join(dir, 'reflection.pb');
  execFileSync('/usr/bin/protoc', ['-I', path.join(GRPC, 'protos'), '--include_imports', `--descriptor_set_out=${echoSet}`, 'echo/echo.proto']);
  execFileSync('/usr/bin/protoc', ['-I', '/usr/share/grpc-proto', `--descriptor_set_out=${reflectionSet}`, 'grpc/reflection/v1/reflection.proto']);
  const port = await freePort();
  const source = readFileSync(path.join(GRPC, 'echo_server.py'), 'utf8');
  const peer = await startPython(dir, 'echo_server.py', source, [port, echoSet, reflectionSet, 'v1'], [port]);
  return { url: `http://127.0.0.1:${port}`, set: echoSet, stop: peer.stop };
}


describe('the gRPC pane', { skip }, () => {
  let stage, peer, devhost, browser;

  before(async () => {
    stage = await startStage('grpc', { peer: startPeer });
    ({ devhost, browser } = stage);
    ({ peer } = stage.peers);
  });

  after(() => stage?.stop());

  it('describes by reflection, calls a unary method and shows its status, trailers and reply', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-request').click();
    const editor = page.getByTestId('editor').last();
    await choose(page, editor.getByTestId('kind'), 'gRPC');
    await editor.getByTestId('url').fill(peer.url);
    const pane = editor.getByTestId('grpc');
    const response = page.getByTestId('response').last();
    assert.equal(await pane.getByTestId('grpc-source').innerText(), 'Server reflection');
    // Only gRPC's controls: no HTTP method, query, headers or body beside its own pane.
    assert.equal(await editor.getByTestId('method').count(), 0);
    assert.equal(await editor.getByTestId('protocol-badge').innerText(), 'gRPC');
    for (const gone of ['pane-params', 'pane-headers', 'pane-body']) assert.equal(await editor.getByTestId(gone).count(), 0, gone);

    await pane.getByTestId('grpc-load').click();
    const service = pane.locator('button[data-testid=grpc-service]');
    await service.waitFor({ timeout: TIMEOUT });
    assert.deepEqual(await choices(page, service), ['echo.Echo']);
    const method = pane.getByTestId('grpc-method');
    assert.deepEqual(await choices(page, method), ['Say', 'Count', 'Gather', 'Chat']);
    await choose(page, method, 'Say');
    assert.equal(await pane.getByTestId('grpc-kind').innerText(), 'echo.Note → echo.Note, unary');

    // The template names every field of the input type; a Timestamp's form is text, left null.
    await pane.getByTestId('grpc-template').click();
    await page.waitForFunction(() => document.querySelector('[data-testid=grpc-message] .cm-content')?.textContent?.includes('"blob"'), null, {
      timeout: TIMEOUT,
    });
    const templated = await pane.getByTestId('grpc-message').locator('.cm-content').innerText();
    assert.deepEqual(JSON.parse(templated), { text: null, n: null, blob: null, at: null });

    await replaceText(page, pane.getByTestId('grpc-message'), '{"text": "hi", "n": 1}');
    await pane.getByTestId('grpc-metadata-add').click();
    await pane.getByTestId('grpc-metadata-name').fill('x-trace');
    await pane.getByTestId('grpc-metadata-value').fill('t1');
    await editor.getByTestId('send').click();
    // The call's status stands in the response's status line, its reply is the body, its
    // headers and trailers are tables under Headers.
    const status = response.getByTestId('grpc-status');
    await status.waitFor({ timeout: TIMEOUT });
    assert.equal(await status.innerText(), 'OK (0)');
    assert.equal(await response.getByTestId('protocol').innerText(), 'gRPC');
    assert.deepEqual(JSON.parse(await response.getByTestId('body').locator('.cm-content').innerText()), { text: 'hi', n: 2 });
    await response.getByTestId('rpane-headers').click();
    assert.equal(await response.getByTestId('grpc-trailers').locator('tr', { hasText: 'x-trace' }).locator('td').last().innerText(), 't1');
    await response.getByTestId('rpane-body').click();

    // A status other than OK is the call's answer, not a failure.
    await replaceText(page, pane.getByTestId('grpc-message'), '{"text": "status:5:no such note"}');
    await editor.getByTestId('send').click();
    await page.waitForFunction(
      () => document.querySelector('[data-testid=grpc-status]')?.textContent === 'NOT_FOUND (5): no such note',
      null,
      { timeout: TIMEOUT },
    );
  });

  it('runs streaming methods as sessions, from .proto files and from a descriptor set', { timeout: TIMEOUT * 3 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-request').click();
    const editor = page.getByTestId('editor').last();
    await choose(page, editor.getByTestId('kind'), 'gRPC');
    await editor.getByTestId('url').fill(peer.url);
    const pane = editor.getByTestId('grpc');
    // A live session's log is on the response's side of the tab.
    const log = page.locator('.tab-body:not([hidden]) [data-testid=response]');

    // .proto files by absolute path: a bidirectional call, sent to, ended, answered to the end.
    await choose(page, pane.getByTestId('grpc-source'), '.proto files');
    await pane.getByTestId('grpc-proto-files').fill(ECHO_PROTO);
    await pane.getByTestId('grpc-proto-files').blur();
    await pane.getByTestId('grpc-load').click();
    const method = pane.getByTestId('grpc-method');
    await pane.locator('button[data-testid=grpc-method]').waitFor({ timeout: TIMEOUT });
    await choose(page, method, 'Chat');
    await pane.getByTestId('grpc-stream').waitFor({ timeout: TIMEOUT });
    await pane.getByTestId('session-connect').click();
    await pane.getByTestId('session-state').waitFor({ timeout: TIMEOUT });
    await pane.getByTestId('session-body').fill('{"text": "yo"}');
    await pane.getByTestId('session-send').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=session-message]').length === 2, null, { timeout: TIMEOUT });
    await pane.getByTestId('session-end-stream').click();
    await log.getByTestId('session-closed').waitFor({ timeout: TIMEOUT });
    assert.deepEqual(await loggedMessages(log), ['→ {"text": "yo"}', '← {"text":"YO"}']);
    assert.deepEqual(await log.getByTestId('session-note').allTextContents(), ['The call ended with OK (0).', 'Trailers:\ngrpc-status: 0']);
    assert.equal(await log.getByTestId('session-closed').innerText(), 'Ended: The call ended with OK (0).');

    // A descriptor set file: a server stream sends the message as it opens.
    await choose(page, pane.getByTestId('grpc-source'), 'Descriptor set file');
    await pane.getByTestId('grpc-descriptor-set').setInputFiles(peer.set);
    await page.waitForFunction(() => document.querySelector('[data-testid=grpc-descriptor-set-name]')?.textContent === 'echo.pb', null, {
      timeout: TIMEOUT,
    });
    await pane.getByTestId('grpc-load').click();
    await pane.locator('button[data-testid=grpc-method]').waitFor({ timeout: TIMEOUT });
    await choose(page, method, 'Count');
    await replaceText(page, pane.getByTestId('grpc-message'), '{"text": "n", "n": 2}');
    await pane.getByTestId('session-connect').click();
    await page.waitForFunction(
      () => document.querySelector('[data-testid=session-closed]')?.textContent === 'Ended: The call ended with OK (0).',
      null,
      { timeout: TIMEOUT },
    );
    assert.deepEqual(await loggedMessages(log), ['← {"text":"n0"}', '← {"n":1,"text":"n1"}']);
  });
});
