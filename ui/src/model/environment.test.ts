import { describe, expect, it } from 'vitest';
import type { EnvironmentView } from '../api/types';
import { inputsOf, rowsOf, type VarRow } from './environment';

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

describe('variables whose value is a secret-manager reference', () => {
  const view = (variables: EnvironmentView['variables']): EnvironmentView => ({
    id: 'e',
    name: 'Dev',
    colour: 'grey',
    protected: false,
    shared: false,
    globals: false,
    variables,
    revision: 1,
  });

  it('keeps the reference through an edit, so saving never turns it into text', () => {
    const reference = { provider: 'vault', connection: 'Prod', path: 'secret/app', field: 'password', version: null };
    const rows = rowsOf(view([{ name: 'db', enabled: true, secret: false, value: null, reference }]));
    expect(rows).toEqual([{ name: 'db', previous: 'db', enabled: true, secret: false, value: null, reference }]);
    expect(inputsOf(rows)).toEqual([{ name: 'db', enabled: true, secret: false, reference, previous_name: 'db' }]);
  });

  it('sends blank optional members as null and trims the others', () => {
    const rows: VarRow[] = [
      {
        name: 'key',
        previous: null,
        enabled: true,
        secret: false,
        value: null,
        reference: { provider: 'aws_secrets_manager', connection: ' Aws ', path: ' db ', field: '  ', version: ' AWSCURRENT ' },
      },
    ];
    expect(inputsOf(rows)).toEqual([
      {
        name: 'key',
        enabled: true,
        secret: false,
        reference: { provider: 'aws_secrets_manager', connection: 'Aws', path: 'db', field: null, version: 'AWSCURRENT' },
      },
    ]);
  });
});
