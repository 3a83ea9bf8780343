import { describe, expect, it } from 'vitest';
import type { FolderJson } from '../api/types';
import { collectionUpdate, containerDraft, folderPatch } from './container';

const folder: FolderJson = {
  id: 'f',
  name: 'Orders',
  description: 'All about orders',
  auth: { type: 'bearer', token: '{{t}}' },
  variables: [
    ['base', { kind: 'text', value: 'http://x' }],
    ['key', { kind: 'secret', key: 'env/1/key' }],
  ],
  disabled: [
    { kind: 'variable', name: 'old', value: '1', index: 1 },
    { kind: 'header', name: 'X', value: 'y', index: 0 },
  ],
  pre_request_script: 'pm.x = 1;',
};

describe('a container document as its tab edits it', () => {
  it('reads variables with switched-off rows at their place and hands every member back', () => {
    const draft = containerDraft(folder, false);
    expect(draft.variables.map((v) => [v.name, v.enabled])).toEqual([
      ['base', true],
      ['old', false],
      ['key', true],
    ]);
    const patch = folderPatch(folder, draft);
    expect(patch).toEqual({
      kind: 'folder',
      name: 'Orders',
      description: 'All about orders',
      auth: { type: 'bearer', token: '{{t}}' },
      variables: [
        ['base', { kind: 'text', value: 'http://x' }],
        ['key', { kind: 'secret', key: 'env/1/key' }],
      ],
      pre_request_script: 'pm.x = 1;',
      post_response_script: null,
      disabled: [
        { kind: 'header', name: 'X', value: 'y', index: 0 },
        { kind: 'variable', name: 'old', value: '1', index: 1 },
      ],
    });
  });

  it('keeps a stored secret as it is until a value is typed over it', () => {
    const draft = containerDraft(folder, false);
    expect(folderPatch(folder, draft).variables).toContainEqual(['key', { kind: 'secret', key: 'env/1/key' }]);
    draft.variables[2] = { ...draft.variables[2]!, value: 'typed' };
    expect(folderPatch(folder, draft).variables).toContainEqual(['key', { kind: 'text', value: 'typed' }]);
  });

  it('gives a collection its update fields, empty texts as null and blank rows left out', () => {
    const draft = containerDraft({ id: 'c', name: 'C' }, true);
    expect(draft.auth).toEqual({ type: 'none' });
    draft.variables.push({ enabled: true, name: '', value: '' }, { enabled: true, name: 'host', value: 'h' });
    draft.settings = { type: 'custom', timeout: 5 };
    expect(collectionUpdate(draft)).toEqual({
      description: null,
      variables: [['host', { kind: 'text', value: 'h' }]],
      auth: { type: 'none' },
      pre_request_script: null,
      post_response_script: null,
      disabled: [],
      settings: { type: 'custom', timeout: 5 },
    });
  });
});
