import { describe, expect, it } from 'vitest';
import { editingOf, methodBadge, paneFor } from './panes';
import { blankProtocol } from './session';

describe('editingOf', () => {
  const cases: [string, unknown, boolean, string[]][] = [
    ['plain HTTP', null, true, ['params', 'headers', 'body', 'auth', 'settings', 'scripts', 'assertions']],
    ['GraphQL', blankProtocol('graphql'), false, ['main', 'headers', 'auth', 'settings', 'scripts', 'assertions']],
    ['gRPC', blankProtocol('grpc'), false, ['main', 'auth', 'settings', 'scripts', 'assertions']],
    ['SOAP', blankProtocol('soap'), false, ['main', 'headers', 'auth', 'settings', 'scripts', 'assertions']],
    ['WebSocket', blankProtocol('web-socket'), false, ['main', 'headers', 'auth', 'settings']],
    ['UDP', blankProtocol('udp'), false, ['main', 'settings']],
    ['a protocol this page does not know', { protocol: 'carrier-pigeon' }, true, ['params', 'headers', 'body', 'auth', 'settings', 'scripts', 'assertions']],
  ];
  it.each(cases)('%s', (_, protocol, method, panes) => {
    const e = editingOf(protocol);
    expect(e.method).toBe(method);
    expect(e.panes).toEqual(panes);
    expect(e.panes).not.toContain(method ? 'main' : 'body');
  });

  it('keeps the open pane where the protocol has it, else opens its first', () => {
    expect(paneFor(editingOf(blankProtocol('graphql')), 'auth')).toBe('auth');
    expect(paneFor(editingOf(blankProtocol('graphql')), 'body')).toBe('main');
    expect(paneFor(editingOf(null), 'main')).toBe('params');
  });
});

describe('methodBadge', () => {
  it('is the method for HTTP and the protocol for the others', () => {
    expect(methodBadge(null, 'delete')).toEqual({ text: 'DELETE', tone: 'm-delete' });
    expect(methodBadge(blankProtocol('graphql'), 'GET')).toEqual({ text: 'GQL', tone: 'p-graphql' });
    expect(methodBadge(blankProtocol('mqtt'), 'GET')).toEqual({ text: 'MQTT', tone: 'p-mqtt' });
  });
});
