// An environment's variables as the editor holds them, and the inputs of `environment_update`.

import type { EnvironmentView, VariableInput } from '../api/types';

// The four external secret managers, in the order and with the words the core uses.
export const SECRET_MANAGERS = [
  { id: 'vault', label: 'HashiCorp Vault' },
  { id: 'aws_secrets_manager', label: 'AWS Secrets Manager' },
  { id: 'azure_key_vault', label: 'Azure Key Vault' },
  { id: 'google_secret_manager', label: 'Google Secret Manager' },
] as const;

export type SecretManagerId = (typeof SECRET_MANAGERS)[number]['id'];

export function managerLabel(id: string): string {
  return SECRET_MANAGERS.find((m) => m.id === id)?.label ?? id;
}

// Where in which manager a variable's value lives; read when a request is sent.
export interface SecretReference {
  provider: SecretManagerId;
  connection: string;
  path: string;
  field: string | null;
  version: string | null;
}

export interface VarRow {
  name: string;
  // The stored name this row was read as; none for a new row.
  previous: string | null;
  enabled: boolean;
  secret: boolean;
  // Null for a kept secret that was not retyped: its stored value stays.
  value: string | null;
  // Set for a variable whose value is read from a secret manager.
  reference?: SecretReference | null;
}

export function emptyReference(): SecretReference {
  return { provider: 'vault', connection: '', path: '', field: null, version: null };
}

function referenceOf(value: unknown): SecretReference | null {
  if (typeof value !== 'object' || value === null) return null;
  const r = value as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  const provider = SECRET_MANAGERS.find((m) => m.id === r.provider)?.id ?? 'vault';
  return { provider, connection: text(r.connection) ?? '', path: text(r.path) ?? '', field: text(r.field), version: text(r.version) };
}

export function rowsOf(view: EnvironmentView): VarRow[] {
  return view.variables.map((v) => {
    const reference = referenceOf(v.reference);
    if (reference) return { name: v.name, previous: v.name, enabled: v.enabled, secret: false, value: null, reference };
    return {
      name: v.name,
      previous: v.name,
      enabled: v.enabled,
      secret: v.secret,
      value: v.secret ? null : (v.value ?? ''),
    };
  });
}

// Empty optional members of a reference are sent as null: no field reads the whole secret, no
// version the current one.
function referenceInput(r: SecretReference): SecretReference {
  const optional = (v: string | null) => (v === null || v.trim() === '' ? null : v.trim());
  return { provider: r.provider, connection: r.connection.trim(), path: r.path.trim(), field: optional(r.field), version: optional(r.version) };
}

export function inputsOf(rows: VarRow[]): VariableInput[] {
  return rows
    .filter((r) => r.name.trim() !== '')
    .map((r) => {
      if (r.reference) {
        const input: VariableInput = { name: r.name, enabled: r.enabled, secret: false, reference: referenceInput(r.reference) };
        if (r.previous !== null) input.previous_name = r.previous;
        return input;
      }
      const input: VariableInput = { name: r.name, enabled: r.enabled, secret: r.secret };
      if (r.value !== null) input.value = r.value;
      if (r.previous !== null) input.previous_name = r.previous;
      return input;
    });
}
