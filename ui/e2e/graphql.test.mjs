// The GraphQL pane in Chromium against the development host and a Python peer: an HTTP endpoint
// (python3-graphql-core over an SDL schema) for the schema, queries, batches and errors, and a
// python3-websockets endpoint that speaks graphql-transport-ws and streams three results.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { choose, findDevHost, freePort, loggedMessages, replaceText, startPython, startStage, tick } from './harness.mjs';

const host = findDevHost();
const peerModules = ['graphql', 'websockets'].every((m) => existsSync(`/usr/lib/python3/dist-packages/${m}`));
const skip = !host
  ? 'no development host binary in build/san or build/gcc (build it first)'
  : !peerModules
    ? 'python3-graphql-core or python3-websockets is not installed'
    : false;
const TIMEOUT = 30_000;

const PEER = `
import asyncio, http.server, json, sys, threading
import websockets
from graphql import graphql, build_ast_schema, parse
from graphql.error import format_error
schema = build_ast_schema(parse("""
schema { query: Query subscription: Subscription }
type Query { hello(name: String): String, fail: String, user(id: ID!): User }
type User { id: ID!, name: String }
type Subscription { tick: Int }
"""))
def boom(root, info): raise Exception("boom")
q = schema.get_type("Query").fields
q["hello"].resolver = lambda root, info, name="world": "hello " + name
q["fail"].resolver = boom
q["user"].resolver = lambda root, info, id: {"id": id, "name": "Ada"}
def run(body):
    r = graphql(schema, body["query"], variables=body.get("variables"), operation_name=body.get("operationName"))
    out = {"data": r.data}
    if r.errors: out["errors"] = [format_error(e) for e in r.errors]
    return out
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
        data = json.dumps([run(b) for b in body] if isinstance(body, list) else run(body)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
async def subscriptions(ws, path):
    await ws.recv()
    await ws.send(json.dumps({"type": "connection_ack"}))
    subscribe = json.loads(await ws.recv())
    for i in range(1, 4):
        await ws.send(json.dumps({"id": subscribe["id"], "type": "next", "payload": {"data": {"tick": i}}}))
    await ws.send(json.dumps({"id": subscribe["id"], "type": "complete"}))
    await asyncio.sleep(5)
async def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), H)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    async with websockets.serve(subscriptions, "127.0.0.1", int(sys.argv[2]), subprotocols=["graphql-transport-ws"], ping_interval=None):
        await asyncio.Future()
asyncio.run(main())
`;

async function startPeer(dir) {
  const http = await freePort();
  const ws = await freePort();
  const peer = await startPython(dir, 'peer.py', PEER, [http, ws], [http, ws]);
  return {
    http: `http://127.0.0.1:${http}/graphql`,
    ws: `ws://127.0.0.1:${ws}/`,
    stop: peer.stop,
  };
}


describe('the GraphQL pane', { skip }, () => {
  let stage, peer, devhost, browser;

  before(async () => {
    stage = await startStage('graphql', { peer: startPeer });
    ({ devhost, browser } = stage);
    ({ peer } = stage.peers);
  });

  after(() => stage?.stop());

  it('completes from the schema, sends with variables, shows errors as text and streams a subscription', { timeout: TIMEOUT * 4 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-request').click();
    const editor = page.getByTestId('editor').last();
    await choose(page, editor.getByTestId('kind'), 'GraphQL');
    await editor.getByTestId('url').fill(peer.http);
    const pane = editor.getByTestId('graphql');
    // A live session's log is on the response's side of the tab.
    const log = page.locator('.tab-body:not([hidden]) [data-testid=response]');
    // Only GraphQL's controls: no HTTP method, query or body; the query pane opens first.
    await pane.waitFor({ timeout: TIMEOUT });
    assert.equal(await editor.getByTestId('method').count(), 0);
    assert.equal(await editor.getByTestId('protocol-badge').innerText(), 'GQL');
    assert.equal(await editor.getByTestId('pane-params').count(), 0);
    assert.equal(await editor.getByTestId('pane-body').count(), 0);
    assert.equal(await editor.getByTestId('pane-main').innerText(), 'Query');
    const response = page.getByTestId('response').last();

    // The schema: the browser lists the roots first, and the query editor completes from it.
    await pane.getByTestId('graphql-schema-load').click();
    const types = pane.getByTestId('graphql-type');
    await types.first().waitFor({ timeout: TIMEOUT });
    assert.deepEqual((await types.allTextContents()).slice(0, 2), ['Query query root', 'Subscription subscription root']);
    await types.first().locator('button').click();
    assert.deepEqual(await pane.getByTestId('graphql-members').locator('li').allTextContents(), [
      'hello(name: String): String',
      'fail: String',
      'user(id: ID!): User',
    ]);
    const query = pane.getByTestId('graphql-query');
    await replaceText(page, query, '{ user(id: 1) { ');
    await page.keyboard.type('na');
    const offered = page.locator('.cm-tooltip-autocomplete .cm-completionLabel');
    await offered.first().waitFor({ timeout: TIMEOUT });
    assert.ok((await offered.allTextContents()).includes('name'), (await offered.allTextContents()).join(', '));
    await page.keyboard.press('Escape');

    // A query with variables.
    await replaceText(page, query, 'query Greet($name: String) { hello(name: $name) }');
    await replaceText(page, pane.getByTestId('graphql-variables'), '{"name": "Ada"}');
    await editor.getByTestId('send').click();
    // The answer is shown once, in the response: its data pretty, no errors beside it.
    const data = response.getByTestId('graphql-data').locator('.cm-content');
    await data.waitFor({ timeout: TIMEOUT });
    await page.waitForFunction(() => document.querySelector('[data-testid=graphql-data]')?.textContent?.includes('hello Ada'), null, {
      timeout: TIMEOUT,
    });
    assert.equal(await response.getByTestId('graphql-outcome').innerText(), 'no errors');
    assert.equal(await response.getByTestId('graphql-errors').count(), 0);
    assert.equal(await page.getByText('hello Ada').count(), 1);
    assert.equal(await editor.getByTestId('request-panes').getByText('hello Ada').count(), 0);
    assert.equal(await response.getByTestId('protocol').innerText(), 'GraphQL');

    // Partial data: the errors beside it, as text.
    await replaceText(page, pane.getByTestId('graphql-variables'), '');
    await replaceText(page, query, '{ hello fail }');
    await editor.getByTestId('send').click();
    await page.waitForFunction(() => document.querySelector('[data-testid=graphql-errors]')?.textContent === 'boom (at fail)', null, {
      timeout: TIMEOUT,
    });
    assert.deepEqual(JSON.parse(await data.innerText()), { hello: 'hello world', fail: null });

    // A batch of every operation: each one's data, and the errors naming their operation.
    await replaceText(page, query, 'query A { hello } query B { fail }');
    await tick(pane.getByTestId('graphql-batch'));
    await editor.getByTestId('send').click();
    await page.waitForFunction(
      () => document.querySelector('[data-testid=graphql-errors]')?.textContent === 'boom (at fail) in operation 2',
      null,
      { timeout: TIMEOUT },
    );
    assert.deepEqual(JSON.parse(await data.innerText()), [{ hello: 'hello world' }, { fail: null }]);
    await tick(pane.getByTestId('graphql-batch'), false);

    // A subscription runs as a live session: three results, then the server's end.
    await editor.getByTestId('url').fill(peer.ws);
    await replaceText(page, query, 'subscription { tick }');
    await pane.getByTestId('graphql-subscription').waitFor({ timeout: TIMEOUT });
    await pane.getByTestId('session-connect').click();
    await log.getByTestId('session-closed').waitFor({ timeout: TIMEOUT });
    const messages = await loggedMessages(log);
    assert.deepEqual(messages, [1, 2, 3].map((i) => `← {"data":{"tick":${i}}}`));
    assert.equal(await log.getByTestId('session-closed').innerText(), 'Ended: The server completed the subscription.');
  });
});
