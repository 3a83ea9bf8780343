import { describe, expect, it } from 'vitest';
import { createRoot } from 'solid-js';
import { environmentOf, keptSetup, NO_ENVIRONMENT, readSetup, validity } from './run_setup';

const defaults = { collection: null as string | null, iterations: 1, bail: false, data: '', picked: null as string[] | null };

describe('a screen setup kept in storage', () => {
  it.each([
    ['nothing stored', null, defaults],
    ['not JSON', '{', defaults],
    ['not an object', '[1]', defaults],
    ['members of the wrong kind', '{"iterations":"3","bail":1,"data":null,"picked":[1]}', defaults],
    ['good members over the defaults', '{"collection":"c1","iterations":3,"picked":["a"],"other":true}', { ...defaults, collection: 'c1', iterations: 3, picked: ['a'] }],
  ])('reads %s', (_, text, want) => {
    expect(readSetup(text, defaults)).toEqual(want);
  });

  it('writes every change and reads it back on the next screen', () => {
    const mem = new Map<string, string>();
    const storage = { getItem: (k: string) => mem.get(k) ?? null, setItem: (k: string, v: string) => void mem.set(k, v) };
    createRoot((dispose) => {
      const [, change] = keptSetup('runner', defaults, storage);
      change({ iterations: 4, data: 'a,b' });
      dispose();
    });
    createRoot((dispose) => {
      const [setup] = keptSetup('runner', defaults, storage);
      expect(setup()).toEqual({ ...defaults, iterations: 4, data: 'a,b' });
      dispose();
    });
  });
});

describe('the environment of a run', () => {
  const known = [{ id: 'e1' }, { id: 'e2' }];
  it.each([
    ['follows the active one', null, 'e1', 'e1'],
    ['keeps a pick', 'e2', 'e1', 'e2'],
    ['keeps an explicit none', NO_ENVIRONMENT, 'e1', null],
    ['falls back to the active one when the pick is gone', 'gone', 'e1', 'e1'],
    ['is none when nothing is active', null, null, null],
  ])('%s', (_, choice, active, want) => {
    expect(environmentOf(choice, active, known)).toBe(want);
  });
});

describe('a form validity', () => {
  it('is valid only while no field is wrong', () => {
    createRoot((dispose) => {
      const v = validity();
      v.field('a')(false);
      v.field('b')(false);
      v.field('a')(true);
      expect(v.valid()).toBe(false);
      v.field('b')(true);
      expect(v.valid()).toBe(true);
      dispose();
    });
  });
});
