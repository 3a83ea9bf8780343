// OAuth 2.0 tokens from the auth pane against token endpoints written here: a client-credentials
// token fetched, its state shown, used by a send, revealed on demand and cleared; and an
// authorization-code token, the browser's part played by a script that follows the sign-in
// page's redirect back to the app's loopback listener.

import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, freePort, startEcho, startStage, until } from './harness.mjs';

// The grant select's labels, by the grant's kind.
const GRANT_LABELS = { client_credentials: 'Client credentials', code: 'Authorization code (browser, PKCE)' };

const host = findDevHost();
const skip = host ? false : 'no development host binary in build/san or build/gcc (build it first)';
const TIMEOUT = 30_000;

// The system opener of the host runs $BROWSER with the sign-in address; this one follows it in
// the background, as a browser would, and returns at once.
const browserDir = mkdtempSync(path.join(os.tmpdir(), 'quenlade-oauth-browser-'));
const fakeBrowser = path.join(browserDir, 'browser.sh');
writeFileSync(fakeBrowser, '#!/bin/sh\n( /usr/bin/curl -s -o /dev/null -L "$1" & )\nexit 0\n');
chmodSync(fakeBrowser, 0o755);
process.env.BROWSER = fakeBrowser;

const CLIENT = { id: 'page-client', secret: 's3cret' };

// The authorization server: /authorize sends the browser back with a code and the state it was
// given; /token answers the client-credentials and code grants, checking the client and, for a
// code, its PKCE verifier and redirect.
async function startAuthServer() {
  const seen = { tokens: [], authorizations: [] };
  let issued = 0;
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://auth');
    if (url.pathname === '/authorize') {
      seen.authorizations.push(Object.fromEntries(url.searchParams));
      const back = new URL(url.searchParams.get('redirect_uri'));
      back.searchParams.set('code', 'the-code');
      back.searchParams.set('state', url.searchParams.get('state') ?? '');
      res.writeHead(302, { location: back.toString() });
      return res.end();
    }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const form = Object.fromEntries(new URLSearchParams(Buffer.concat(chunks).toString()));
      const basic = (req.headers.authorization ?? '').replace(/^Basic /, '');
      const [id, secret] = Buffer.from(basic, 'base64').toString().split(':');
      const client = id ? { id: decodeURIComponent(id), secret: decodeURIComponent(secret ?? '') } : { id: form.client_id, secret: form.client_secret };
      seen.tokens.push({ form, client });
      const refuse = (why) => {
        res.writeHead(400, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: 'invalid_request', error_description: why }));
      };
      // A code exchange may come from a public client, which proves itself by its PKCE verifier.
      const publicClient = form.grant_type === 'authorization_code' && client.secret === undefined;
      if (client.id !== CLIENT.id || (!publicClient && client.secret !== CLIENT.secret)) return refuse('wrong client');
      let token;
      if (form.grant_type === 'client_credentials') token = `cc-token-${++issued}`;
      else if (form.grant_type === 'authorization_code') {
        const asked = seen.authorizations.at(-1);
        if (form.code !== 'the-code' || !form.code_verifier || form.redirect_uri !== asked?.redirect_uri) return refuse('bad code exchange');
        token = 'code-token';
      } else return refuse(`grant ${form.grant_type}`);
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ access_token: token, token_type: 'Bearer', expires_in: 3600, scope: 'read' }));
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    seen,
    async stop() {
      server.closeAllConnections();
      server.close();
    },
  };
}

describe('OAuth 2.0 tokens from the auth pane', { skip }, () => {
  let stage, devhost, browser, auth, echo;

  before(async () => {
    stage = await startStage('oauth', { auth: startAuthServer, echo: startEcho });
    ({ devhost, browser } = stage);
    ({ auth, echo } = stage.peers);
  });

  after(() => stage?.stop());

  const editorOf = (page) => page.locator('.tab-body:not([hidden]) [data-testid=editor]');
  const oauthRequest = async (page, grant, fields) => {
    await page.getByTestId('new-request').click();
    const editor = editorOf(page);
    await editor.getByTestId('url').fill(`${echo.base}/api`);
    await editor.getByTestId('pane-auth').click();
    await choose(page, editor.getByTestId('auth-type'), 'OAuth 2.0');
    await choose(page, editor.getByTestId('oauth-grant'), GRANT_LABELS[grant]);
    for (const [field, value] of Object.entries(fields)) await editor.getByTestId(`oauth-${field}`).fill(value);
    await editor.getByTestId('auth-client_id').fill(CLIENT.id);
    await editor.getByTestId('auth-client_secret').fill(CLIENT.secret);
    return editor;
  };
  const sendAndRead = async (page) => {
    const before = echo.received.length;
    await editorOf(page).getByTestId('send').click();
    await until('the API request', () => echo.received.length, (n) => n === before + 1);
    return echo.received.at(-1).headers.authorization;
  };

  it('fetches a client-credentials token, shows its state, uses it in a send, reveals it on demand and clears it', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const editor = await oauthRequest(page, 'client_credentials', { token_endpoint: `${auth.base}/token` });
    // The client secret shows as dots until revealed.
    assert.equal(await editor.getByTestId('auth-client_secret').getAttribute('type'), 'password');
    assert.match(await editor.getByTestId('oauth-state').innerText(), /No token yet/);

    await editor.getByTestId('oauth-get-token').click();
    await editor.locator('[data-testid=oauth-state].is-valid').waitFor({ timeout: TIMEOUT });
    assert.match(await editor.getByTestId('oauth-state').innerText(), /Token valid, expires .*\(in 60 min\) · scope read/);
    assert.equal(auth.seen.tokens.at(-1).form.grant_type, 'client_credentials');
    // The token is nowhere on the page until asked for.
    assert.ok(!(await page.content()).includes('cc-token-1'));

    assert.equal(await sendAndRead(page), 'Bearer cc-token-1');

    await editor.getByTestId('oauth-reveal').click();
    assert.equal(await editor.getByTestId('oauth-revealed').innerText(), 'cc-token-1');
    await editor.getByTestId('oauth-reveal').click();
    await editor.getByTestId('oauth-revealed').waitFor({ state: 'detached' });

    await editor.getByTestId('oauth-clear-token').click();
    await until('the cleared state', () => editor.getByTestId('oauth-state').innerText(), (t) => /No token yet/.test(t));
    const globals = await devhost.must('environment_globals');
    assert.deepEqual(globals.variables.filter((v) => v.name.startsWith('oauth:')), []);
    // A send after the clear goes out without the token, or not at all.
    const before = echo.received.length;
    await editor.getByTestId('send').click();
    await page.locator('.tab-body:not([hidden])').getByText(/Nothing was sent|^\d{3}/).first().waitFor({ timeout: TIMEOUT });
    assert.ok(echo.received.slice(before).every((r) => r.headers.authorization !== 'Bearer cc-token-1'));
    await page.close();
  });

  it('gets an authorization-code token through the browser and the loopback redirect, and sends with it', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    const redirect = `http://127.0.0.1:${await freePort()}/cb`;
    const editor = await oauthRequest(page, 'code', {
      authorization_endpoint: `${auth.base}/authorize`,
      token_endpoint: `${auth.base}/token`,
      redirect_uri: redirect,
    });
    await editor.getByTestId('oauth-get-token').click();
    await editor.locator('[data-testid=oauth-state].is-valid, [data-testid=oauth-error]').first().waitFor({ timeout: TIMEOUT });
    assert.equal(await editor.getByTestId('oauth-error').count(), 0, JSON.stringify(auth.seen.tokens.at(-1)));
    const asked = auth.seen.authorizations.at(-1);
    assert.equal(asked.client_id, CLIENT.id);
    assert.equal(asked.redirect_uri, redirect);
    assert.equal(asked.code_challenge_method, 'S256');
    assert.equal(await sendAndRead(page), 'Bearer code-token');
    await page.close();
  });
});
