// SOAP requests as the page holds them: the protocol part of a SOAP request, the operations a
// WSDL describes, the arguments of "soap_describe" and "soap_sample_envelope", and the fault of
// an answer as the page shows it. The WSDL itself is read by the core; nothing here parses XML.

import type { AuthJson, RequestJson, SettingsJson, Uuid } from '../api/types';

export type SoapVersion = '1.1' | '1.2';

export interface SoapSecurity {
  enabled: boolean;
  digest: boolean;
  timestamp: boolean;
}

export interface SoapProtocol {
  protocol: 'soap';
  wsdl: string;
  operation: string;
  version: SoapVersion;
  envelope: string;
  security: SoapSecurity;
}

export interface SoapOperation {
  name: string;
  version: SoapVersion;
  action: string;
  service: string;
  port: string;
  style: 'document' | 'rpc';
  parts: { name: string; kind: string | null }[];
  documentation: string;
}

export interface DescribeAnswer {
  source: 'url' | 'file';
  operations: SoapOperation[];
  // What the reader left out, each "<document>: the <definition> was left out: <why>".
  warnings: string[];
}

// One left-out definition as the pane shows it: the document it was in, apart, and the rest as a
// sentence. A warning without its document shows whole.
export interface LeftOut {
  document: string | null;
  sentence: string;
}

export function leftOut(warning: string): LeftOut {
  // The reader's own words begin with "the"; the document in front of them may hold colons.
  const at = warning.indexOf(': the ');
  const document = at > 0 ? warning.slice(0, at) : null;
  const rest = at > 0 ? warning.slice(at + 2) : warning;
  const sentence = rest.charAt(0).toUpperCase() + rest.slice(1);
  return { document, sentence: /[.!?]$/.test(sentence) ? sentence : `${sentence}.` };
}

// The line over the list of what was left out.
export function leftOutSummary(count: number): string {
  return count === 1
    ? 'One definition of the WSDL could not be read and was left out, so an operation that uses it may be missing or incomplete.'
    : `${count} definitions of the WSDL could not be read and were left out, so operations that use them may be missing or incomplete.`;
}

export interface SampleAnswer {
  envelope: string;
  action: string;
}

export interface SoapFault {
  code: string;
  subcodes: string[];
  reason: string;
  actor: string | null;
  role: string | null;
  detail: string | null;
}

// The "protocol" member of a SOAP send's answer.
export interface SoapReply {
  operation: string;
  action: string;
  fault: SoapFault | null;
  body: string | null;
}

export function blankSoap(): SoapProtocol {
  return {
    protocol: 'soap',
    wsdl: '',
    operation: '',
    version: '1.1',
    envelope: '',
    security: { enabled: false, digest: false, timestamp: false },
  };
}

// The SOAP part of a request, with the model's defaults for what a stored one leaves out; null
// for any other protocol.
export function soapOf(protocol: unknown): SoapProtocol | null {
  if (typeof protocol !== 'object' || protocol === null || Array.isArray(protocol)) return null;
  const p = protocol as Partial<SoapProtocol>;
  if (p.protocol !== 'soap') return null;
  const blank = blankSoap();
  return {
    protocol: 'soap',
    wsdl: typeof p.wsdl === 'string' ? p.wsdl : '',
    operation: typeof p.operation === 'string' ? p.operation : '',
    version: p.version === '1.2' ? '1.2' : '1.1',
    envelope: typeof p.envelope === 'string' ? p.envelope : '',
    security: { ...blank.security, ...(p.security ?? {}) },
  };
}

// One choice of the operation picker: an operation is listed once per SOAP version it has.
export function operationKey(op: { name: string; version: SoapVersion }): string {
  return `${op.version} ${op.name}`;
}

export function operationLabel(op: SoapOperation): string {
  return `${op.name} (SOAP ${op.version})`;
}

export function findOperation(operations: SoapOperation[], protocol: SoapProtocol): SoapOperation | null {
  const key = operationKey({ name: protocol.operation, version: protocol.version });
  return operations.find((op) => operationKey(op) === key) ?? null;
}

// The protocol part once an operation is picked; a sample envelope of another operation is
// left as written, since the user may have edited it.
export function pickOperation(protocol: SoapProtocol, op: SoapOperation): SoapProtocol {
  return { ...protocol, operation: op.name, version: op.version };
}

export interface DescribeArgs {
  collection_id: Uuid | null;
  request_id: Uuid | null;
  request: RequestJson;
  auth: AuthJson;
  settings: SettingsJson | null;
  protocol: SoapProtocol;
  refresh: boolean;
}

export type SampleArgs = Omit<DescribeArgs, 'settings' | 'refresh'>;

// A fault as one line: "code: reason", the subcodes in brackets when there are any.
export function faultLine(fault: SoapFault): string {
  const line = `${fault.code}: ${fault.reason}`;
  return fault.subcodes.length > 0 ? `${line} (${fault.subcodes.join(' / ')})` : line;
}

export function soapReplyOf(value: unknown): SoapReply | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Partial<SoapReply> & { protocol?: unknown };
  if (v.protocol !== 'SOAP') return null;
  return { operation: v.operation ?? '', action: v.action ?? '', fault: v.fault ?? null, body: v.body ?? null };
}
