import { describe, expect, it } from 'vitest';
import { blankSoap, faultLine, findOperation, leftOut, leftOutSummary, pickOperation, soapOf, soapReplyOf, type SoapOperation } from './soap';
import { blankProtocol, holdsSession, kindOf } from './session';

const op = (name: string, version: '1.1' | '1.2'): SoapOperation => ({
  name, version, action: '', service: 'S', port: 'P', style: 'document', parts: [], documentation: '',
});

describe('SOAP model', () => {
  it('is a kind of request without a session', () => {
    const blank = blankProtocol('soap');
    expect(kindOf(blank)).toBe('soap');
    expect(holdsSession(blank)).toBe(false);
    expect(soapOf(blank)).toEqual(blankSoap());
  });

  it('reads a stored SOAP part with the defaults it leaves out, and nothing else', () => {
    expect(soapOf({ protocol: 'soap', wsdl: 'a.wsdl', operation: 'Add', security: { enabled: true } })).toEqual({
      ...blankSoap(), wsdl: 'a.wsdl', operation: 'Add', security: { enabled: true, digest: false, timestamp: false },
    });
    for (const other of [null, 'soap', ['soap'], { protocol: 'tcp', messages: [] }]) expect(soapOf(other)).toBeNull();
  });

  it('picks an operation by its name and SOAP version', () => {
    const operations = [op('Add', '1.1'), op('Add', '1.2')];
    const picked = pickOperation(blankSoap(), operations[1]!);
    expect(picked).toMatchObject({ operation: 'Add', version: '1.2' });
    expect(findOperation(operations, picked)).toBe(operations[1]);
    expect(findOperation(operations, { ...picked, operation: 'Sub' })).toBeNull();
  });

  it('shows a fault as code and reason with its subcodes', () => {
    const fault = { code: 'env:Sender', subcodes: [], reason: 'bad', actor: null, role: null, detail: null };
    expect(faultLine(fault)).toBe('env:Sender: bad');
    expect(faultLine({ ...fault, subcodes: ['m:A', 'm:B'] })).toBe('env:Sender: bad (m:A / m:B)');
  });

  it("reads only a SOAP send's answer", () => {
    expect(soapReplyOf({ protocol: 'SOAP', operation: 'Add', action: 'a', fault: null, body: '<r/>' })).toEqual({
      operation: 'Add', action: 'a', fault: null, body: '<r/>',
    });
    expect(soapReplyOf({ protocol: 'TCP', text: 'x' })).toBeNull();
    expect(soapReplyOf(undefined)).toBeNull();
  });

  it('shows what the WSDL reader left out as its document and a sentence', () => {
    const cases: [string, ReturnType<typeof leftOut>][] = [
      [
        'http://127.0.0.1:8080/calc.wsdl: the message AddIn was left out: the prefix u in u:x is not declared',
        { document: 'http://127.0.0.1:8080/calc.wsdl', sentence: 'The message AddIn was left out: the prefix u in u:x is not declared.' },
      ],
      [
        '/data/with: colon/types.xsd: the type T was left out: the bound x is no number',
        { document: '/data/with: colon/types.xsd', sentence: 'The type T was left out: the bound x is no number.' },
      ],
      // Without a document in front, the warning is the sentence.
      ['the port p was left out: a port has no binding', { document: null, sentence: 'The port p was left out: a port has no binding.' }],
      ['a.wsdl: the binding b was left out.', { document: 'a.wsdl', sentence: 'The binding b was left out.' }],
    ];
    for (const [warning, shown] of cases) expect(leftOut(warning)).toEqual(shown);
    expect(leftOutSummary(1)).toMatch(/^One definition .* was left out, /);
    expect(leftOutSummary(3)).toMatch(/^3 definitions .* were left out, /);
  });
});
