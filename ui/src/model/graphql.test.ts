import { describe, expect, it } from 'vitest';
import { blankGraphQl, browse, chosenOperation, graphqlOf, operations, replyText, typeText, type SchemaData } from './graphql';
import { blankProtocol, holdsSession, kindOf } from './session';
import type { SendResult } from '../api/types';

describe('GraphQL model', () => {
  it('is a kind of request whose session its own pane opens', () => {
    const blank = blankProtocol('graphql');
    expect(kindOf(blank)).toBe('graphql');
    expect(holdsSession(blank)).toBe(false);
    expect(graphqlOf(blank)).toEqual(blankGraphQl());
    expect(graphqlOf({ protocol: 'graphql', query: '{ a }', batch: true })).toEqual({ ...blankGraphQl(), query: '{ a }', batch: true });
    for (const other of [null, 'graphql', ['graphql'], { protocol: 'sse' }]) expect(graphqlOf(other)).toBeNull();
  });

  it('finds the kind and name of each operation, whatever comments, strings and values hold', () => {
    const cases: [string, ReturnType<typeof operations>][] = [
      ['{ a }', [{ kind: 'query', name: null }]],
      ['subscription OnTick { tick }', [{ kind: 'subscription', name: 'OnTick' }]],
      ['query A { a } mutation B { b }', [{ kind: 'query', name: 'A' }, { kind: 'mutation', name: 'B' }]],
      ['fragment F on T { a } query { ...F }', [{ kind: 'query', name: null }]],
      ['query Q($v: In = {a: 1}) @d(x: {y: 2}) { a }', [{ kind: 'query', name: 'Q' }]],
      ['# subscription S { s }\nquery { a(s: "} subscription X {") }', [{ kind: 'query', name: null }]],
      ['"""subscription Z { z }"""\nmutation M { m }', [{ kind: 'mutation', name: 'M' }]],
      ['', []],
    ];
    for (const [document, expected] of cases) expect(operations(document), document).toEqual(expected);
  });

  it('chooses the named operation, or the only one', () => {
    const document = 'query A { a } subscription B { b }';
    expect(chosenOperation(document, 'B')).toEqual({ kind: 'subscription', name: 'B' });
    expect(chosenOperation(document, ' A ')).toEqual({ kind: 'query', name: 'A' });
    expect(chosenOperation(document, null)).toBeNull();
    expect(chosenOperation(document, 'C')).toBeNull();
    expect(chosenOperation('subscription { s }', '')).toEqual({ kind: 'subscription', name: null });
  });

  it('lists the roots first, then the other types by name, with their members as written', () => {
    const named = (name: string) => ({ kind: 'OBJECT', name });
    const data: SchemaData = {
      __schema: {
        queryType: { name: 'Query' },
        mutationType: null,
        subscriptionType: { name: 'Subscription' },
        types: [
          { kind: 'OBJECT', name: 'User', fields: [{ name: 'id', type: { kind: 'NON_NULL', name: null, ofType: { kind: 'SCALAR', name: 'ID' } } }] },
          { kind: 'OBJECT', name: 'Subscription', fields: [{ name: 'tick', args: [], type: { kind: 'SCALAR', name: 'Int' } }] },
          { kind: 'OBJECT', name: '__Type', fields: [] },
          { kind: 'ENUM', name: 'Color', enumValues: [{ name: 'RED' }] },
          {
            kind: 'OBJECT',
            name: 'Query',
            fields: [
              {
                name: 'users',
                args: [{ name: 'ids', type: { kind: 'LIST', name: null, ofType: { kind: 'NON_NULL', name: null, ofType: { kind: 'SCALAR', name: 'ID' } } } }],
                type: { kind: 'LIST', name: null, ofType: named('User') },
              },
            ],
          },
          { kind: 'INPUT_OBJECT', name: 'Filter', inputFields: [{ name: 'q', type: { kind: 'SCALAR', name: 'String' } }] },
        ],
      },
    };
    expect(browse(data)).toEqual([
      { name: 'Query', kind: 'OBJECT', root: 'query', members: ['users(ids: [ID!]): [User]'] },
      { name: 'Subscription', kind: 'OBJECT', root: 'subscription', members: ['tick: Int'] },
      { name: 'Color', kind: 'ENUM', root: null, members: ['RED'] },
      { name: 'Filter', kind: 'INPUT_OBJECT', root: null, members: ['q: String'] },
      { name: 'User', kind: 'OBJECT', root: null, members: ['id: ID!'] },
    ]);
    expect(typeText(undefined)).toBe('?');
  });

  it('shows the data and errors of a GraphQL answer as text, and nothing for other answers', () => {
    const answer = (text: string, protocol: unknown) => ({ response: { body: { text } }, protocol }) as unknown as SendResult;
    const noB = { message: 'no b', path: ['b', 0], extensions: null };
    const partial = answer('{"data":{"a":1},"errors":[{"message":"no b","path":["b",0],"extensions":null}]}', {
      errors: [noB, { message: 'flat', path: [], extensions: null }],
      success: false,
      protocol: 'HTTP/1.1',
    });
    expect(replyText(partial)).toEqual({ data: '{\n  "a": 1\n}', errors: ['no b (at b.0)', 'flat'], success: false });
    const batch = answer('[{"data":{"a":1}},{"data":null,"errors":[{"message":"no b","path":["b",0],"extensions":null}]}]', {
      errors: [{ ...noB, operation: 1 }],
      success: false,
    });
    expect(replyText(batch)).toEqual({ data: '[\n  {\n    "a": 1\n  },\n  null\n]', errors: ['no b (at b.0) in operation 2'], success: false });
    expect(replyText(answer('{"data":null}', { errors: [], success: false }))).toEqual({ data: 'null', errors: [], success: false });
    expect(replyText(answer('{}', { protocol: 'SOAP', operation: 'Add' }))).toBeNull();
    expect(replyText(answer('not json', { success: true }))).toBeNull();
    expect(replyText(null)).toBeNull();
  });
});
