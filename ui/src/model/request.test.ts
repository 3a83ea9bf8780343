import { describe, expect, it } from 'vitest';
import type { AuthType, RequestJson } from '../api/types';
import {
  AUTH_TYPES,
  blankAuth,
  blankDraft,
  draftFromNode,
  draftFromRequest,
  paramsChanged,
  requestPatch,
  sendArgs,
  toRequest,
  urlChanged,
  utf8Bytes,
  type BodyKind,
  type Draft,
} from './request';
import { pathVariableNames, queryParams, substitutePathVariables, withQueryParams } from './url';

describe('URL, query parameters and path variables', () => {
  it('reads the query as written and writes it back unchanged', () => {
    for (const url of [
      'https://x/a?b=1&c=&d',
      'https://x/a?q={{term}}&p=%20x#frag',
      '{{base}}/items?page=2',
      'https://x/a',
    ]) {
      expect(withQueryParams(url, queryParams(url))).toBe(url);
    }
    expect(queryParams('https://x/a?b=1&c=&d#x=y')).toEqual([
      { name: 'b', value: '1' },
      { name: 'c', value: '' },
      { name: 'd', value: '', bare: true },
    ]);
  });

  it('keeps rows and URL in step, disabled rows in their places', () => {
    let d: Draft = urlChanged(blankDraft(), 'https://x/a?one=1&two=2');
    d = paramsChanged(d, [d.params[0]!, { ...d.params[1]!, enabled: false }, { enabled: true, name: 'three', value: '3' }]);
    expect(d.url).toBe('https://x/a?one=1&three=3');
    d = urlChanged(d, 'https://x/a?one=1&three=33&four=4');
    expect(d.params.map((p) => `${p.enabled ? '' : '!'}${p.name}=${p.value}`)).toEqual(['one=1', '!two=2', 'three=33', 'four=4']);
    const request = toRequest(d);
    expect(request.disabled).toEqual([{ kind: 'query', name: 'two', value: '2', index: 1 }]);
    const again = draftFromRequest(request);
    expect(again.params).toEqual(d.params);
    expect(again.url).toBe(d.url);
    d = paramsChanged(d, []);
    expect(d.url).toBe('https://x/a');
  });

  it('finds `:name` segments after the first slash only and keeps their values', () => {
    expect(pathVariableNames('https://x/users/:id/posts/:post?x=:no')).toEqual(['id', 'post']);
    expect(pathVariableNames('{{base}}/:a/:a/:')).toEqual(['a']);
    expect(pathVariableNames(':host/x')).toEqual([]);
    let d = urlChanged(blankDraft(), 'https://x/users/:id');
    d = { ...d, pathVariables: [['id', '42']] };
    d = urlChanged(d, 'https://x/users/:id/posts/:post');
    expect(d.pathVariables).toEqual([['id', '42'], ['post', '']]);
    expect(substitutePathVariables(d.url, [['id', '42'], ['post', '7']])).toBe('https://x/users/42/posts/7');
    const back = draftFromRequest(toRequest(d));
    expect(back.pathVariables).toEqual(d.pathVariables);
    d = urlChanged(d, 'https://x/users');
    expect(d.pathVariables).toEqual([]);
    expect(toRequest(d).path_variables).toBeUndefined();
  });
});

describe('stored nodes', () => {
  it("take the node's name, not the inner request's, so a new node saves under its name", () => {
    const d = draftFromNode({
      id: 'n',
      name: 'List orders',
      request: { name: '', url: '', method: 'GET', headers: [], body: 'empty', description: null },
      auth: { type: 'inherit' },
      settings: { type: 'inherit' },
    });
    expect(d.name).toBe('List orders');
    expect(requestPatch(d)).toMatchObject({ kind: 'request', name: 'List orders', request: { name: 'List orders' }, settings: { type: 'inherit' } });
  });
});

describe('headers', () => {
  it('sends enabled rows, keeps disabled ones beside them, and reads byte-array values back', () => {
    const d: Draft = {
      ...blankDraft(),
      url: 'https://x/',
      headers: [
        { enabled: true, name: 'Accept', value: 'application/json' },
        { enabled: false, name: 'X-Debug', value: '1' },
        { enabled: true, name: 'X-Ünï', value: 'café' },
      ],
    };
    const r = toRequest(d);
    expect(r.headers).toEqual([['Accept', 'application/json'], ['X-Ünï', 'café']]);
    expect(r.disabled).toEqual([{ kind: 'header', name: 'X-Debug', value: '1', index: 1 }]);
    const stored: RequestJson = { ...r, headers: r.headers!.map(([n, v]) => [n, utf8Bytes(v as string)]) };
    expect(draftFromRequest(stored).headers).toEqual(d.headers);
  });
});

describe('send arguments', () => {
  const base = (bodyKind: BodyKind, more: Partial<Draft> = {}): Draft => ({
    ...blankDraft('r'),
    method: 'POST',
    url: 'https://x/',
    bodyKind,
    ...more,
  });

  const bodies: { kind: BodyKind; more: Partial<Draft>; body: unknown; type: string | null }[] = [
    { kind: 'none', more: {}, body: 'empty', type: null },
    { kind: 'json', more: { bodyText: '{"a":1}' }, body: { bytes: utf8Bytes('{"a":1}') }, type: 'application/json' },
    { kind: 'text', more: { bodyText: 'hé' }, body: { bytes: utf8Bytes('hé') }, type: 'text/plain' },
    { kind: 'xml', more: { bodyText: '<a/>' }, body: { bytes: utf8Bytes('<a/>') }, type: 'application/xml' },
    {
      kind: 'form',
      more: { formRows: [{ enabled: true, name: 'a', value: '1' }, { enabled: false, name: 'b', value: '2' }, { enabled: true, name: 'c', value: '{{v}}' }] },
      body: { bytes: utf8Bytes('a=1&c={{v}}') },
      type: 'application/x-www-form-urlencoded',
    },
    {
      kind: 'multipart',
      more: { parts: [{ enabled: true, name: 't', value: 'text', file: false }, { enabled: true, name: 'f', value: '/tmp/a.png', file: true }] },
      body: { multipart: [{ name: 't', value: { text: 'text' } }, { name: 'f', value: { file: '/tmp/a.png' } }] },
      type: null,
    },
    { kind: 'file', more: { filePath: '/tmp/body.bin' }, body: { file: '/tmp/body.bin' }, type: null },
  ];
  for (const b of bodies) {
    it(`carries a ${b.kind} body and reads it back as the same kind`, () => {
      const d = base(b.kind, b.more);
      const args = sendArgs(d, null, '0b5f0a44-1d1e-4c59-9a44-0a4f3c1c2b11');
      expect(args.request.body).toEqual(b.body);
      const type = args.request.headers!.find(([n]) => n.toLowerCase() === 'content-type');
      expect(type ? type[1] : null).toBe(b.type);
      const back = draftFromRequest(args.request);
      expect(back.bodyKind).toBe(b.kind);
      expect(toRequest(back)).toEqual(args.request);
    });
  }

  it('keeps a Content-Type the user set', () => {
    const d = base('json', { bodyText: '{}', headers: [{ enabled: true, name: 'content-type', value: 'application/vnd.api+json' }] });
    expect(toRequest(d).headers).toEqual([['content-type', 'application/vnd.api+json']]);
  });

  it('goes out with every member, "protocol": null and "assertions": [] when the request has none', () => {
    const d = base('none');
    const args = sendArgs({ ...d, protocol: undefined, assertions: undefined as never }, null, 'id');
    expect(Object.keys(args).sort()).toEqual(
      ['assertions', 'auth', 'collection_id', 'post_response_script', 'pre_request_script', 'protocol', 'request', 'request_id', 'send_id', 'settings'].sort(),
    );
    expect(args.protocol).toBeNull();
    expect(args.assertions).toEqual([]);
    expect(args.collection_id).toBeNull();
    expect(args.request_id).toBeNull();
    expect(args.pre_request_script).toBeNull();
    const stored = sendArgs({ ...d, preRequestScript: 'pm.test()' }, { collectionId: 'c', requestId: 'r' }, 'id');
    expect([stored.collection_id, stored.request_id, stored.pre_request_script]).toEqual(['c', 'r', 'pm.test()']);
  });

  const authMembers: Record<AuthType, string[]> = {
    inherit: [],
    none: [],
    basic: ['username', 'password'],
    bearer: ['token'],
    api_key: ['name', 'value', 'placement'],
    raw: ['value'],
    oauth2: ['grant', 'client_id', 'client_secret', 'scope', 'token'],
    digest: ['username', 'password'],
    aws_sig_v4: ['access_key', 'secret_key', 'session_token', 'region', 'service'],
    ntlm: ['username', 'password', 'domain', 'workstation'],
  };
  it('carries each auth kind tagged by "type" with all its members', () => {
    expect([...AUTH_TYPES].sort()).toEqual(Object.keys(authMembers).sort());
    for (const type of AUTH_TYPES) {
      const args = sendArgs({ ...base('none'), auth: blankAuth(type) }, null, 'id');
      const { type: tag, ...members } = args.auth as unknown as Record<string, unknown>;
      expect(tag).toBe(type);
      expect(Object.keys(members)).toEqual(authMembers[type]);
    }
  });
});
