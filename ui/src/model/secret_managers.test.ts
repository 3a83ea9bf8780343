import { describe, expect, it } from 'vitest';
import { saveArguments } from './secret_managers';

describe('the arguments of secret_connection_save', () => {
  it('sends credentials only when one of their fields was typed, so the stored ones stay otherwise', () => {
    expect(saveArguments('id-1', 'Prod', 'vault', { address: 'https://v', namespace: ' ', method: 'token' }, {})).toEqual({
      id: 'id-1',
      name: 'Prod',
      settings: { provider: 'vault', address: 'https://v', namespace: null, method: 'token' },
    });
    expect(saveArguments(null, 'Prod', 'vault', { address: 'https://v', method: 'app_role' }, { role_id: 'r', secret_id: 's' })).toEqual({
      id: null,
      name: 'Prod',
      settings: { provider: 'vault', address: 'https://v', namespace: null, method: 'app_role' },
      credentials: { kind: 'vault_app_role', role_id: 'r', secret_id: 's' },
    });
  });

  it('names every manager its own credentials, an empty optional one as null', () => {
    const cases = [
      { provider: 'aws_secrets_manager', typed: { access_key_id: 'a', secret_access_key: 's' }, credentials: { kind: 'aws_access_key', access_key_id: 'a', secret_access_key: 's', session_token: null } },
      { provider: 'azure_key_vault', typed: { client_secret: 's' }, credentials: { kind: 'azure_client_secret', client_id: '', client_secret: 's' } },
      { provider: 'google_secret_manager', typed: { key: '{}' }, credentials: { kind: 'google_service_account', key: '{}' } },
    ] as const;
    for (const c of cases) expect(saveArguments(null, 'n', c.provider, {}, { ...c.typed }).credentials).toEqual(c.credentials);
  });
});
