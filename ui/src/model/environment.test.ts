import { describe, expect, it } from 'vitest';
import { inputsOf } from './environment';

describe('environment variables sent to environment_update', () => {
  it('leaves a kept secret without a value, so its stored value stays; renames carry the old name', () => {
    expect(
      inputsOf([
        { name: 'token', previous: 'token', enabled: true, secret: true, value: null },
        { name: 'host2', previous: 'host', enabled: false, secret: false, value: 'x' },
        { name: 'new', previous: null, enabled: true, secret: true, value: 's3cret' },
        { name: '  ', previous: null, enabled: true, secret: false, value: 'dropped' },
      ]),
    ).toEqual([
      { name: 'token', enabled: true, secret: true, previous_name: 'token' },
      { name: 'host2', enabled: false, secret: false, value: 'x', previous_name: 'host' },
      { name: 'new', enabled: true, secret: true, value: 's3cret' },
    ]);
  });
});
