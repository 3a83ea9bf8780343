import { describe as group, expect, it } from 'vitest';
import type { CollectionJson, EnvironmentView } from '../api/types';
import { complete, completions, describe, describeAll, factsOf, kindOf, MASK, references, scopeOf, typingAt } from './variables';

const env = (name: string, variables: EnvironmentView['variables'], globals = false): EnvironmentView => ({
  id: name,
  name,
  colour: 'grey',
  protected: false,
  shared: false,
  globals,
  variables,
  revision: 1,
});
const text = (value: string) => ({ kind: 'text', value });

const collection: CollectionJson = {
  id: 'c',
  name: 'Shop',
  variables: [['host', text('collection.test')], ['base', text('/v1')], ['vault', { kind: 'reference', reference: {} }]],
  folders: [
    {
      id: 'f',
      name: 'Orders',
      variables: [['base', text('/v2')]],
      folders: [{ id: 'g', name: 'Inner', variables: [['base', text('/v3')]], requests: [{ id: 'deep', name: 'deep', request: {} as never }] }],
      requests: [{ id: 'r', name: 'r', request: {} as never }],
    },
  ],
  requests: [{ id: 'top', name: 'top', request: {} as never }],
};

const sources = {
  environment: env('Dev', [
    { name: 'host', enabled: true, secret: false, value: 'dev.test' },
    { name: 'token', enabled: true, secret: true, value: null },
    { name: 'off', enabled: false, secret: false, value: 'x' },
  ]),
  globals: env('Globals', [{ name: 'region', enabled: true, secret: false, value: 'eu' }, { name: 'host', enabled: true, secret: false, value: 'global.test' }], true),
  collection,
};

group('references', () => {
  it.each([
    ['{{a}} and {{ b }}', [['a', 0, 5], [' b ', 10, 17]]],
    ['{{{id}}}', [['id', 1, 7]]],
    ['{{}} {{a {{b}}', [['b', 9, 14]]],
    ['no braces', []],
  ] as const)('%s', (t, expected) => {
    expect(references(t).map((r) => [r.name, r.start, r.end])).toEqual(expected);
  });
});

group('the scopes a request sees', () => {
  it('looks in the active environment, then the collection and its folders innermost first, then the globals', () => {
    const deep = scopeOf({ ...sources, requestId: 'deep' });
    expect(deep.get('host')?.value).toBe('dev.test');
    expect(deep.get('base')).toMatchObject({ value: '/v3', origin: { kind: 'folder', name: 'Inner' } });
    expect(scopeOf({ ...sources, requestId: 'r' }).get('base')?.value).toBe('/v2');
    expect(scopeOf({ ...sources, requestId: 'top' }).get('base')).toMatchObject({ value: '/v1', origin: { kind: 'collection' } });
    expect(deep.get('region')).toMatchObject({ value: 'eu', origin: { kind: 'globals' } });
    expect(deep.has('off')).toBe(false);
    // A request in no collection sees the environment and the globals alone.
    const loose = scopeOf({ environment: null, globals: sources.globals });
    expect(loose.get('host')?.value).toBe('global.test');
    expect(loose.has('base')).toBe(false);
  });

  it('holds no secret value: environment secrets and secret-manager references read as secrets', () => {
    const scope = scopeOf({ ...sources, requestId: 'r' });
    expect(scope.get('token')).toMatchObject({ secret: true, value: null });
    expect(scope.get('vault')).toMatchObject({ secret: true, value: null });
    expect([kindOf('host', scope), kindOf('token', scope), kindOf('nope', scope)]).toEqual(['known', 'secret', 'unknown']);
  });

  it('says what each reference resolves to, a secret without its value', () => {
    const scope = scopeOf({ ...sources, requestId: 'r' });
    expect(describe('host', scope)).toBe('{{host}} = dev.test (from the environment “Dev”)');
    expect(describe('base', scope)).toBe('{{base}} = /v2 (from the folder “Orders”)');
    expect(describe('token', scope)).toBe('{{token}} is a secret from the environment “Dev”');
    expect(describe('nope', scope)).toBe('{{nope}} is not defined in the active scopes and is sent as written');
    expect(describeAll('{{host}}/{{host}}?t={{token}}', scope).split('\n')).toHaveLength(2);
  });

  it("gives a reference's card its value, a secret's masked, and the scope it comes from", () => {
    const scope = scopeOf({ ...sources, requestId: 'r' });
    const card = (name: string) => {
      const f = factsOf(name, scope);
      return [f.state, f.value, f.scope];
    };
    expect(card('host')).toEqual(['Defined', 'dev.test', 'Environment “Dev”']);
    expect(card('base')).toEqual(['Defined', '/v2', 'Folder “Orders”']);
    expect(card('region')).toEqual(['Defined', 'eu', 'Globals']);
    expect(card('token')).toEqual(['Secret', MASK, 'Environment “Dev”']);
    expect(card('vault')[1]).toBe(MASK);
    expect(card('nope')).toEqual(['Not defined', null, null]);
  });
});

group('completion', () => {
  const scope = scopeOf({ ...sources, requestId: 'r' });

  it.each([
    ['https://{{ho', 12, { from: 10, prefix: 'ho' }],
    ['{{', 2, { from: 2, prefix: '' }],
    ['{{host}}/x', 10, null],
    ['{{host}}/{{', 11, { from: 11, prefix: '' }],
    ['{ {ho', 5, null],
    ['plain', 5, null],
  ] as const)('%s at %i', (t, caret, expected) => {
    expect(typingAt(t, caret)).toEqual(expected);
  });

  it('offers names that start with the prefix first, then names that hold it', () => {
    expect(completions('t', scope).map((k) => k.name)).toEqual(['token', 'host', 'vault']);
    expect(completions('RE', scope).map((k) => k.name)).toEqual(['region']);
    expect(completions('', scope)).toHaveLength(scope.size);
  });

  it('completes the name and closes the reference once', () => {
    const typing = typingAt('https://{{ho/x', 12)!;
    expect(complete('https://{{ho/x', typing, 12, 'host')).toEqual({ text: 'https://{{host}}/x', caret: 16 });
    const closed = typingAt('{{ho}}', 4)!;
    expect(complete('{{ho}}', closed, 4, 'host')).toEqual({ text: '{{host}}', caret: 8 });
  });
});
