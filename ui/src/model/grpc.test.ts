import { describe, expect, it } from 'vitest';
import { blankGrpc, callView, chosenMethod, grpcOf, sourceOf, template, withSource, type Description, type FieldView } from './grpc';
import { blankProtocol, holdsSession, kindOf } from './session';
import type { SendResult } from '../api/types';

const field = (name: string, kind: FieldView['kind'], extra: Partial<FieldView> = {}): FieldView => ({
  name,
  proto: name,
  kind,
  type_name: null,
  number: 1,
  repeated: false,
  oneof: null,
  ...extra,
});

const method = (service: string, name: string) => ({ service, name, input: 'shop.Item', output: 'shop.Item', client_streaming: false, server_streaming: false });

const shop: Description = {
  source: 'proto',
  methods: [method('shop.Shop', 'Get'), method('a.Orders', 'List'), method('b.Orders', 'List')],
  messages: [
    {
      name: 'shop.Item',
      fields: [
        field('name', 'scalar'),
        field('counts', 'map', { type_name: 'shop.Item.CountsEntry', repeated: true }),
        field('parts', 'message', { type_name: 'shop.Item', repeated: true }),
        field('parent', 'message', { type_name: 'shop.Item' }),
        field('colour', 'enum', { type_name: 'shop.Colour', oneof: 'pick' }),
        field('label', 'scalar', { oneof: 'pick' }),
        field('at', 'message', { type_name: 'google.protobuf.Timestamp' }),
        field('owner', 'message', { type_name: 'shop.Owner' }),
      ],
    },
    { name: 'shop.Owner', fields: [field('item', 'message', { type_name: 'shop.Item' }), field('tags', 'scalar', { repeated: true })] },
  ],
  enums: [{ name: 'shop.Colour', values: [['COLOUR_UNSET', 0], ['RED', 1]] }],
};

describe('gRPC model', () => {
  it('is a kind of request whose streams its own pane opens', () => {
    const blank = blankProtocol('grpc');
    expect(kindOf(blank)).toBe('grpc');
    expect(holdsSession(blank)).toBe(false);
    expect(grpcOf(blank)).toEqual(blankGrpc());
    expect(grpcOf({ protocol: 'grpc', service: 's', method: 'm', metadata: [['a', '1'], ['b']] })).toEqual({
      ...blankGrpc(),
      service: 's',
      method: 'm',
      metadata: [['a', '1']],
    });
    for (const other of [null, 'grpc', ['grpc'], { protocol: 'graphql' }]) expect(grpcOf(other)).toBeNull();
  });

  it('names one descriptor source, the set before the files', () => {
    const both = { ...blankGrpc(), proto_files: ['a.proto'], descriptor_set: { filename: 'a.pb', data: 'AA==' } };
    expect(sourceOf(both)).toBe('descriptor_set');
    expect(sourceOf({ ...blankGrpc(), proto_files: ['a.proto'] })).toBe('proto');
    expect(sourceOf(blankGrpc())).toBe('reflection');
    // Each switch leaves only what the chosen source reads.
    expect(withSource(both, 'proto')).toEqual({ ...both, descriptor_set: null });
    expect(withSource(both, 'reflection')).toEqual({ ...blankGrpc() });
    expect(sourceOf(withSource(blankGrpc(), 'descriptor_set'))).toBe('descriptor_set');
    expect(sourceOf(withSource(blankGrpc(), 'proto'))).toBe('proto');
  });

  it('finds the method by full service name, or by a short one only one package has', () => {
    const cases: [string, string, string | null][] = [
      ['shop.Shop', 'Get', 'shop.Shop'],
      ['Shop', 'Get', 'shop.Shop'],
      ['a.Orders', 'List', 'a.Orders'],
      ['Orders', 'List', null],
      ['hop.Shop', 'Get', null],
      ['shop.Shop', 'Put', null],
    ];
    for (const [service, name, found] of cases)
      expect(chosenMethod(shop, { ...blankGrpc(), service, method: name })?.service ?? null, `${service}/${name}`).toBe(found);
    expect(chosenMethod(null, { ...blankGrpc(), service: 'shop.Shop', method: 'Get' })).toBeNull();
  });

  it('fills a template of every field, ending where a type refers back to itself', () => {
    expect(template(shop, 'shop.Item')).toEqual({
      name: null,
      counts: {},
      parts: [],
      parent: {},
      colour: 'COLOUR_UNSET',
      at: null,
      owner: { item: {}, tags: [] },
    });
    expect(template(shop, 'shop.Missing')).toEqual({});
  });

  it("shows a call's status, pairs and reply, and nothing for other answers", () => {
    const answer = (text: string, protocol: unknown) => ({ response: { body: { text } }, protocol }) as unknown as SendResult;
    const detail = (code: number, name: string, message: string) => ({
      status: { code, name, message },
      ok: code === 0,
      headers: { 'content-type': 'application/grpc' },
      trailers: { 'x-a': '1' },
    });
    expect(callView(answer('{"n":2}', detail(0, 'OK', '')))).toEqual({
      status: 'OK (0)',
      ok: true,
      headers: [['content-type', 'application/grpc']],
      trailers: [['x-a', '1']],
      reply: '{\n  "n": 2\n}',
    });
    const failed = callView(answer('null', detail(5, 'NOT_FOUND', 'no such order')));
    expect([failed?.status, failed?.ok]).toEqual(['NOT_FOUND (5): no such order', false]);
    expect(callView(answer('{}', { success: true }))).toBeNull();
    expect(callView(null)).toBeNull();
  });
});
