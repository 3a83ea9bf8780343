// The SOAP pane in Chromium against the development host and a python3 http.server stand-in
// that serves a WSDL (SOAP 1.1 and 1.2 ports on its own address), answers 1.1 calls with a
// result and 1.2 calls with a fault, and records the headers of every call. It also serves the
// same WSDL with two definitions that name an undeclared prefix, which the reader leaves out.

import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { choices, choose, findDevHost, freePort, startPython, startStage, tick } from './harness.mjs';

const host = findDevHost();
const skip = !host
  ? 'no development host binary in build/san or build/gcc (build it first)'
  : !existsSync('/usr/bin/python3')
    ? 'python3 is not installed'
    : false;
const TIMEOUT = 30_000;

const WSDL = `<definitions xmlns="http://schemas.xmlsoap.org/wsdl/"
  xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:soap12="http://schemas.xmlsoap.org/wsdl/soap12/"
  xmlns:tns="urn:calc" xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:calc">
  <types><xs:schema targetNamespace="urn:calc" elementFormDefault="qualified">
    <xs:element name="Add"><xs:complexType><xs:sequence>
      <xs:element name="a" type="xs:int"/><xs:element name="b" type="xs:int"/>
    </xs:sequence></xs:complexType></xs:element>
  </xs:schema></types>
  <message name="AddIn"><part name="body" element="tns:Add"/></message>
  <portType name="Calc"><operation name="Add"><documentation>Adds two numbers</documentation><input message="tns:AddIn"/></operation></portType>
  <binding name="Calc11" type="tns:Calc"><soap:binding style="document"/>
    <operation name="Add"><soap:operation soapAction="urn:calc#Add"/></operation></binding>
  <binding name="Calc12" type="tns:Calc"><soap12:binding/>
    <operation name="Add"><soap12:operation soapAction="urn:calc#Add12"/></operation></binding>
  <service name="CalcService">
    <port name="P11" binding="tns:Calc11"><soap:address location="http://127.0.0.1:PORT/soap"/></port>
    <port name="P12" binding="tns:Calc12"><soap12:address location="http://127.0.0.1:PORT/soap"/></port>
  </service>
</definitions>`;

const STAND_IN = `
import http.server, json, sys
WSDL = open(sys.argv[2]).read().replace("PORT", sys.argv[1]).encode()
LEFT_OUT = (WSDL.replace(b'<message name="AddIn">', b'<message name="Odd"><part name="p" element="u:x"/></message><message name="AddIn">')
            .replace(b'<xs:element name="Add">', b'<xs:element name="Lost" type="q:T"/><xs:element name="Add">'))
ENV11 = '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>%s</s:Body></s:Envelope>'
ENV12 = '<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"><e:Body>%s</e:Body></e:Envelope>'
FAULT = ('<e:Fault><e:Code><e:Value>e:Sender</e:Value><e:Subcode><e:Value>m:BadValue</e:Value></e:Subcode></e:Code>'
         '<e:Reason><e:Text>Bad numbers</e:Text></e:Reason><e:Detail><m:why xmlns:m="urn:m">a is 0</m:why></e:Detail></e:Fault>')
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def answer(self, status, data, kind):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        if self.path == "/calc.wsdl": return self.answer(200, WSDL, "text/xml")
        if self.path == "/left-out.wsdl": return self.answer(200, LEFT_OUT, "text/xml")
        self.answer(404, b"not here", "text/plain")
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        kind = self.headers.get("Content-Type", "")
        with open(sys.argv[3], "a") as log:
            log.write(json.dumps({"type": kind, "action": self.headers.get("SOAPAction"),
                                  "auth": self.headers.get("Authorization"),
                                  "token": "wsse:Username>ann<" in body}) + "\\n")
        if kind.startswith("application/soap+xml"):
            return self.answer(500, (ENV12 % FAULT).encode(), "application/soap+xml")
        self.answer(200, (ENV11 % '<AddResponse xmlns="urn:calc"><sum>5</sum></AddResponse>').encode(), "text/xml")
# Threaded: a connection the host keeps open after one test must not hold up the next test.
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
`;

async function startStandIn(dir) {
  const wsdl = path.join(dir, 'calc.wsdl');
  const calls = path.join(dir, 'calls.jsonl');
  writeFileSync(wsdl, WSDL);
  writeFileSync(calls, '');
  const port = await freePort();
  const peer = await startPython(dir, 'stand_in.py', STAND_IN, [port, wsdl, calls], [port]);
  return {
    base: `http://127.0.0.1:${port}`,
    calls: () =>
      readFileSync(calls, 'utf8')
        .split('\n')
        .filter((l) => l !== '')
        .map((l) => JSON.parse(l)),
    stop: peer.stop,
  };
}

describe('the SOAP pane', { skip }, () => {
  let stage, dir, standIn, devhost, browser;

  before(async () => {
    stage = await startStage('soap', { standIn: startStandIn });
    ({ dir, devhost, browser } = stage);
    ({ standIn } = stage.peers);
  });

  after(() => stage?.stop());

  it('loads a WSDL, picks an operation, samples its envelope and shows the answer and the fault', { timeout: TIMEOUT * 2 }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-request').click();
    const editor = page.getByTestId('editor').last();
    assert.equal(await editor.getByTestId('soap').count(), 0);
    await choose(page, editor.getByTestId('kind'), 'SOAP');
    const soap = editor.getByTestId('soap');
    await soap.waitFor({ timeout: TIMEOUT });
    // A SOAP request is one exchange: no session controls.
    assert.equal(await editor.getByTestId('session').count(), 0);

    // A WSDL the server does not have is refused with its location and status.
    await soap.getByTestId('soap-wsdl').fill(`${standIn.base}/missing.wsdl`);
    await soap.getByTestId('soap-load').click();
    const error = soap.getByTestId('soap-error');
    await error.waitFor({ timeout: TIMEOUT });
    assert.ok((await error.textContent()).startsWith(`The WSDL could not be read: ${standIn.base}/missing.wsdl: status 404. `), await error.textContent());

    await soap.getByTestId('soap-wsdl').fill(`${standIn.base}/calc.wsdl`);
    await soap.getByTestId('soap-load').click();
    const picker = soap.getByTestId('soap-operation');
    await picker.waitFor({ timeout: TIMEOUT });
    assert.equal(await soap.getByTestId('soap-error').count(), 0);
    assert.deepEqual(await choices(page, picker), ['Add (SOAP 1.1)', 'Add (SOAP 1.2)']);
    assert.equal(await soap.getByTestId('soap-action').textContent(), 'Action: urn:calc#Add');
    assert.equal(await soap.getByTestId('soap-parts').textContent(), 'body: {urn:calc}Add');
    assert.equal(await soap.getByTestId('soap-documentation').textContent(), 'Adds two numbers');

    await choose(page, picker, 'Add (SOAP 1.2)');
    assert.equal(await soap.getByTestId('soap-action').textContent(), 'Action: urn:calc#Add12');
    assert.equal(await soap.getByTestId('soap-version-1.2').isChecked(), true);
    await soap.getByTestId('soap-sample').click();
    const envelope = soap.getByTestId('soap-envelope').locator('.cm-content');
    await page.waitForFunction(
      () => document.querySelector('[data-testid=soap-envelope] .cm-content')?.textContent?.includes('<Add xmlns="urn:calc">'),
      null,
      { timeout: TIMEOUT },
    );
    assert.ok((await envelope.textContent()).includes('http://www.w3.org/2003/05/soap-envelope'));

    // Only SOAP's controls: the URL bar is the endpoint, and there is no HTTP method or body.
    assert.equal(await editor.getByTestId('method').count(), 0);
    assert.equal(await editor.getByTestId('pane-body').count(), 0);
    assert.equal(await editor.getByTestId('protocol-badge').innerText(), 'SOAP');
    // No URL: the call goes to the address the WSDL names, on the WSDL's own host.
    assert.equal(await editor.getByTestId('url').getAttribute('placeholder'), 'The address the WSDL names');
    await editor.getByTestId('send').click();
    // The answer and its fault show once, in the response.
    const response = page.getByTestId('response').last();
    const fault = response.getByTestId('soap-fault');
    await fault.waitFor({ timeout: TIMEOUT });
    assert.equal(await fault.textContent(), 'e:Sender: Bad numbers (m:BadValue)');
    assert.equal(await response.getByTestId('soap-status').textContent(), 'Add: fault');
    assert.equal(await response.getByTestId('status').textContent(), '500');
    assert.ok((await response.getByTestId('soap-fault-detail').textContent()).includes('a is 0'));
    assert.equal(await soap.getByTestId('soap-fault').count(), 0);

    await choose(page, picker, 'Add (SOAP 1.1)');
    await editor.getByTestId('url').fill(`${standIn.base}/soap`);
    await editor.getByTestId('send').click();
    await response.getByTestId('soap-status').filter({ hasText: 'Add: no fault' }).waitFor({ timeout: TIMEOUT });
    assert.equal(await response.getByTestId('status').textContent(), '200');
    // The one-line reply is laid out a tag a line.
    await response.getByText('<sum>5</sum>', { exact: false }).first().waitFor({ timeout: TIMEOUT });
    const lines = await response.getByTestId('body').locator('.cm-line').allTextContents();
    assert.ok(lines.length >= 5, lines.join('|'));
    assert.ok(lines.some((l) => l.trim() === '<sum>5</sum>'), lines.join('|'));

    // WS-Security takes Basic credentials into the envelope; with the URL blank again they go
    // to the WSDL's own address and the Authorization header stays behind.
    await editor.getByTestId('url').fill('');
    assert.equal(await soap.getByTestId('soap-wss-digest').isDisabled(), true);
    await tick(soap.getByTestId('soap-wss'));
    await soap.getByTestId('soap-wss-hint').waitFor({ timeout: TIMEOUT });
    await tick(soap.getByTestId('soap-wss-timestamp'));
    await editor.getByTestId('pane-auth').click();
    await choose(page, editor.getByTestId('auth-type'), 'Basic');
    await editor.getByTestId('auth-username').fill('ann');
    await editor.getByTestId('auth-password').fill('pw');
    await editor.getByTestId('pane-main').click();
    await soap.getByTestId('soap-envelope').waitFor({ timeout: TIMEOUT });
    assert.equal(await soap.getByTestId('soap-wss-hint').count(), 0);
    await soap.getByTestId('soap-envelope').locator('.cm-content').fill('');
    await editor.getByTestId('send').click();
    const deadline = Date.now() + TIMEOUT;
    while (standIn.calls().length < 3 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    await editor.getByTestId('send').waitFor({ timeout: TIMEOUT });
    assert.equal(await response.getByTestId('outcome').count(), 0);

    const calls = standIn.calls();
    assert.equal(calls.length, 3);
    assert.equal(calls[0].type, 'application/soap+xml; charset=utf-8; action="urn:calc#Add12"');
    assert.equal(calls[0].action, null);
    assert.equal(calls[1].type, 'text/xml; charset=utf-8');
    assert.equal(calls[1].action, '"urn:calc#Add"');
    assert.equal(calls[1].token, false);
    assert.deepEqual([calls[2].auth, calls[2].token], [null, true]);
  });

  it('names beside the operation picker what the reader left out of the WSDL, and still lists its operations', { timeout: TIMEOUT }, async () => {
    const page = await browser.page(devhost);
    await page.getByTestId('app').waitFor({ timeout: TIMEOUT });
    await page.getByTestId('new-request').click();
    const editor = page.getByTestId('editor').last();
    await choose(page, editor.getByTestId('kind'), 'SOAP');
    const soap = editor.getByTestId('soap');
    await soap.getByTestId('soap-wsdl').fill(`${standIn.base}/calc.wsdl`);
    await soap.getByTestId('soap-load').click();
    await soap.getByTestId('soap-operation').waitFor({ timeout: TIMEOUT });
    // A WSDL read whole says nothing of it.
    assert.equal(await soap.getByTestId('soap-warnings').count(), 0);

    await soap.getByTestId('soap-wsdl').fill(`${standIn.base}/left-out.wsdl`);
    await soap.getByTestId('soap-load').click();
    const warnings = soap.getByTestId('soap-warnings');
    await warnings.waitFor({ timeout: TIMEOUT });
    const location = `${standIn.base}/left-out.wsdl`;
    assert.deepEqual(await warnings.getByTestId('soap-warning').allTextContents(), [
      `${location} The element Lost was left out: the prefix q in q:T is not declared.`,
      `${location} The message Odd was left out: the prefix u in u:x is not declared.`,
    ]);
    assert.match(await warnings.locator('.k-note').textContent(), /^2 definitions of the WSDL could not be read and were left out/);
    assert.deepEqual(await choices(page, soap.getByTestId('soap-operation')), ['Add (SOAP 1.1)', 'Add (SOAP 1.2)']);
    await page.close();
  });
});
