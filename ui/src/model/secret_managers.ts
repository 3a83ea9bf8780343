// The connection form of the Secret managers settings: the settings each manager takes, the
// credentials each signs in with, and the arguments of secret_connection_save built from what was
// typed.

import type { SecretManagerId } from './environment';

// The form's texts by member; settings and credentials are told apart when it is sent.
export type Draft = Record<string, string>;

export const SETTINGS_FIELDS: Record<SecretManagerId, { member: string; label: string; placeholder: string; optional?: boolean }[]> = {
  vault: [
    { member: 'address', label: 'Address', placeholder: 'https://vault.example.com:8200' },
    { member: 'namespace', label: 'Namespace', placeholder: 'optional', optional: true },
  ],
  aws_secrets_manager: [
    { member: 'region', label: 'Region', placeholder: 'eu-west-1' },
    { member: 'endpoint', label: 'Endpoint', placeholder: 'optional', optional: true },
  ],
  azure_key_vault: [
    { member: 'vault', label: 'Vault URL', placeholder: 'https://name.vault.azure.net' },
    { member: 'tenant', label: 'Tenant ID', placeholder: '' },
    { member: 'authority', label: 'Authority', placeholder: 'optional', optional: true },
  ],
  google_secret_manager: [
    { member: 'project', label: 'Project ID', placeholder: '' },
    { member: 'endpoint', label: 'Endpoint', placeholder: 'optional', optional: true },
  ],
};

// The credentials each manager (and each Vault method) signs in with.
export function credentialFields(provider: SecretManagerId, method: string): { kind: string; fields: { member: string; label: string; multiline?: boolean; optional?: boolean }[] } {
  switch (provider) {
    case 'vault':
      return method === 'app_role'
        ? { kind: 'vault_app_role', fields: [{ member: 'role_id', label: 'Role ID' }, { member: 'secret_id', label: 'Secret ID' }] }
        : { kind: 'vault_token', fields: [{ member: 'token', label: 'Token' }] };
    case 'aws_secrets_manager':
      return {
        kind: 'aws_access_key',
        fields: [
          { member: 'access_key_id', label: 'Access key ID' },
          { member: 'secret_access_key', label: 'Secret access key' },
          { member: 'session_token', label: 'Session token', optional: true },
        ],
      };
    case 'azure_key_vault':
      return { kind: 'azure_client_secret', fields: [{ member: 'client_id', label: 'Client ID' }, { member: 'client_secret', label: 'Client secret' }] };
    case 'google_secret_manager':
      return { kind: 'google_service_account', fields: [{ member: 'key', label: 'Service account key (JSON)', multiline: true }] };
  }
}

// The arguments of secret_connection_save. Credentials go only when one of their fields was
// typed into; otherwise the stored ones are kept.
export function saveArguments(id: string | null, name: string, provider: SecretManagerId, draft: Draft, secrets: Draft): Record<string, unknown> {
  const settings: Record<string, string | null> = { provider };
  for (const f of SETTINGS_FIELDS[provider]) {
    const value = draft[f.member] ?? '';
    settings[f.member] = f.optional && value.trim() === '' ? null : value;
  }
  if (provider === 'vault') settings.method = draft.method === 'app_role' ? 'app_role' : 'token';
  const { kind, fields } = credentialFields(provider, settings.method ?? '');
  const args: Record<string, unknown> = { id, name, settings };
  if (fields.some((f) => (secrets[f.member] ?? '') !== '')) {
    const credentials: Record<string, string | null> = { kind };
    for (const f of fields) credentials[f.member] = f.optional && (secrets[f.member] ?? '') === '' ? null : (secrets[f.member] ?? '');
    args.credentials = credentials;
  }
  return args;
}

