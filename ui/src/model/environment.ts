// An environment's variables as the editor holds them, and the inputs of `environment_update`.

import type { EnvironmentView, VariableInput } from '../api/types';

export interface VarRow {
  name: string;
  // The stored name this row was read as; none for a new row.
  previous: string | null;
  enabled: boolean;
  secret: boolean;
  // Null for a kept secret that was not retyped: its stored value stays.
  value: string | null;
}

export function rowsOf(view: EnvironmentView): VarRow[] {
  return view.variables.map((v) => ({
    name: v.name,
    previous: v.name,
    enabled: v.enabled,
    secret: v.secret,
    value: v.secret ? null : (v.value ?? ''),
  }));
}

export function inputsOf(rows: VarRow[]): VariableInput[] {
  return rows
    .filter((r) => r.name.trim() !== '')
    .map((r) => {
      const input: VariableInput = { name: r.name, enabled: r.enabled, secret: r.secret };
      if (r.value !== null) input.value = r.value;
      if (r.previous !== null) input.previous_name = r.previous;
      return input;
    });
}
