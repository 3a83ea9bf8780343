// Which screen calls which command: a map kept beside the front end, rebuilt here from the core's
// command table and the front end's sources. Every command has a caller, except those the page
// never calls by design. Run with UPDATE_COMMAND_CALLERS=1 to write the map after a change.

import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const SRC = new URL('./', import.meta.url);
const TABLE = new URL('../../libs/api-app/src/commands/table.cpp', import.meta.url);
const MAP = new URL('../command_callers.md', import.meta.url);

// Commands the page need not call: the device key turns over on the core's own schedule, though
// the devices screen offers it too; the runner reads a run a page of results at a time.
const NEVER_CALLED: ReadonlyMap<string, string> = new Map([
  ['device_rotate', 'the core rotates the device key itself'],
  ['run_get', 'the runner reads a run a page of results at a time (run_rows)'],
]);

function commandNames(): string[] {
  const text = readFileSync(TABLE, 'utf8');
  const start = text.indexOf('kNames = {{');
  const block = text.slice(start, text.indexOf('}};', start));
  return [...block.matchAll(/"([a-z0-9_]+)"/g)].map((m) => m[1]!);
}

// A command is called where its name is the first argument of a call, the second after a
// description of what is being done (a screen's `act('sign out', 'account_sign_out')`), or the
// command of a pending action; the client's own table of commands does not count.
function callers(names: string[]): Map<string, string[]> {
  const known = new Set(names);
  const out = new Map<string, Set<string>>(names.map((n) => [n, new Set()]));
  const files = readdirSync(SRC, { recursive: true })
    .filter((f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f) && !f.endsWith('.d.ts') && f !== 'api/client.ts')
    .sort();
  for (const file of files) {
    const text = readFileSync(new URL(file, SRC), 'utf8');
    for (const m of text.matchAll(/(?:\w\s*(?:<[^()]*?>)?\(\s*(?:'[^'\n]*',\s*)?|command:\s*)'([a-z0-9_]+)'/g)) {
      if (known.has(m[1]!)) out.get(m[1]!)!.add(file);
    }
  }
  return new Map([...out].map(([n, f]) => [n, [...f]]));
}

function mapText(names: string[], found: Map<string, string[]>): string {
  const lines = [
    '# Commands and the screens that call them',
    '',
    'Written by `src/command_callers.test.ts` from the command table and the front end; do not edit by hand.',
    '',
    '| command | called from |',
    '|---|---|',
  ];
  for (const name of names) {
    const files = found.get(name) ?? [];
    const where = files.length > 0 ? files.map((f) => `\`${f}\``).join(', ') : `never: ${NEVER_CALLED.get(name) ?? 'no caller'}`;
    lines.push(`| \`${name}\` | ${where} |`);
  }
  return `${lines.join('\n')}\n`;
}

describe('the commands the front end calls', () => {
  const names = commandNames();
  const found = callers(names);

  it('reads the whole command table', () => {
    expect(names.length).toBeGreaterThan(150);
    expect(new Set(names).size).toBe(names.length);
  });

  it('has a caller for every command but those the page never calls', () => {
    const uncalled = names.filter((n) => found.get(n)!.length === 0 && !NEVER_CALLED.has(n));
    expect(uncalled).toEqual([]);
  });

  it('keeps the map in the repository up to date', () => {
    const text = mapText(names, found);
    if (process.env.UPDATE_COMMAND_CALLERS === '1' || !existsSync(MAP)) writeFileSync(MAP, text);
    expect(readFileSync(MAP, 'utf8'), 'the map is stale: run the unit tests with UPDATE_COMMAND_CALLERS=1').toBe(text);
  });
});
