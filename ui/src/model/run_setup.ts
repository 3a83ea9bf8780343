// A long-work screen's setup (what to run and how: the runner's, the performance screen's, the
// flows' and the mocks'), kept in the page's storage so that it is there again after leaving the
// screen or reloading the page. What is read back is trusted member by member only: a member of
// another type than its default (an older page's, a hand-edited one) falls back to the default, so
// a stale entry never breaks the screen.
//
// The environment a run uses follows the active one until the person picks another on the screen;
// that pick is kept, and falls back to the active one once that environment is gone.

import { createSignal, type Accessor } from 'solid-js';
import type { Uuid } from '../api/types';

const KEY_PREFIX = 'quenlade.setup.';

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem'>;

// A member read back keeps its default's kind; one whose default is null (an id, a list picked or
// not yet) may hold a text or a list of texts; a list stays a list (its rows are the start
// command's to check).
const sameKind = (value: unknown, fallback: unknown): boolean => {
  if (Array.isArray(fallback)) return Array.isArray(value);
  if (fallback === null) {
    return value === null || typeof value === 'string' || (Array.isArray(value) && value.every((v) => typeof v === 'string'));
  }
  if (typeof fallback === 'number') return typeof value === 'number' && Number.isFinite(value);
  return typeof value === typeof fallback;
};

// The stored setup under a name, member by member over the defaults.
export function readSetup<T extends Record<string, unknown>>(text: string | null, defaults: T): T {
  if (text === null) return { ...defaults };
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return { ...defaults };
  }
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return { ...defaults };
  const out: Record<string, unknown> = { ...defaults };
  for (const [k, fallback] of Object.entries(defaults)) {
    const v = (stored as Record<string, unknown>)[k];
    if (v !== undefined && sameKind(v, fallback)) out[k] = v;
  }
  return out as T;
}

// The setup of one screen as a signal, written back to storage on every change.
export function keptSetup<T extends Record<string, unknown>>(
  name: string,
  defaults: T,
  storage: Storage | null = globalThis.localStorage ?? null,
): [Accessor<T>, (patch: Partial<T>) => void] {
  let text: string | null = null;
  try {
    text = storage?.getItem(KEY_PREFIX + name) ?? null;
  } catch {
    // Storage refused (a private window): the setup lives as long as the page.
  }
  const [setup, setSetup] = createSignal<T>(readSetup(text, defaults));
  const change = (patch: Partial<T>) => {
    const next = { ...setup(), ...patch };
    setSetup(() => next);
    try {
      storage?.setItem(KEY_PREFIX + name, JSON.stringify(next));
    } catch {
      // Full or refused storage keeps the setup for this page only.
    }
  };
  return [setup, change];
}

// The environment choice a screen keeps: null follows the active environment, NO_ENVIRONMENT is
// an explicit "No environment", an id is a picked one.
export const NO_ENVIRONMENT = 'no-environment';

export function environmentOf(choice: string | null, active: Uuid | null, known: readonly { id: Uuid }[]): Uuid | null {
  if (choice === NO_ENVIRONMENT) return null;
  if (choice !== null && known.some((e) => e.id === choice)) return choice;
  return active !== null && known.some((e) => e.id === active) ? active : null;
}

// Which fields of a form are wrong just now, so that its Start waits until every one is right.
export function validity(): { valid: Accessor<boolean>; field: (name: string) => (ok: boolean) => void } {
  const [wrong, setWrong] = createSignal<ReadonlySet<string>>(new Set());
  return {
    valid: () => wrong().size === 0,
    field: (name) => (ok) =>
      setWrong((now) => {
        if (ok === !now.has(name)) return now;
        const next = new Set(now);
        if (ok) next.delete(name);
        else next.add(name);
        return next;
      }),
  };
}
