// The variables a request can see, and how a `{{name}}` reference in its texts reads: known
// (with the value it resolves to), a secret (whose value the page never holds), or unknown
// (sent as written). The scopes are looked up as a send looks them up: the active environment
// first, then the collection with its folders (the innermost folder winning), then the globals.

import type { CollectionJson, EnvironmentView, FolderJson, Uuid } from '../api/types';

// A reference is "{{", a name of at least one character holding neither "{" nor "}", and "}}";
// of several "{" in a row the last two open it. Blanks belong to the name.
const REFERENCE = /\{\{([^{}]+)\}\}/g;

export interface Reference {
  name: string;
  start: number;
  end: number;
}

export function references(text: string): Reference[] {
  const out: Reference[] = [];
  for (const m of text.matchAll(REFERENCE)) out.push({ name: m[1]!, start: m.index!, end: m.index! + m[0].length });
  return out;
}

export type Origin = { kind: 'environment'; name: string } | { kind: 'collection'; name: string } | { kind: 'folder'; name: string } | { kind: 'globals' };

export interface Known {
  name: string;
  // The text it resolves to; null for a secret or a secret-manager reference.
  value: string | null;
  secret: boolean;
  origin: Origin;
}

// Names to what they resolve to; the first level that defines a name wins.
export type Scope = ReadonlyMap<string, Known>;

export const EMPTY_SCOPE: Scope = new Map();

// A collection or folder variable as the document has it: [name, {"kind": ...}].
type DocumentVariable = [string, { kind?: string; value?: unknown }];

function documentVariables(folder: FolderJson, origin: Origin, into: Map<string, Known>): void {
  const list = Array.isArray(folder.variables) ? (folder.variables as unknown[]) : [];
  for (const entry of list) {
    if (!Array.isArray(entry) || typeof entry[0] !== 'string') continue;
    const [name, value] = entry as DocumentVariable;
    const text = value?.kind === 'text' && typeof value.value === 'string';
    into.set(name, { name, value: text ? (value.value as string) : null, secret: !text, origin });
  }
}

function folderPath(folder: FolderJson, requestId: Uuid, path: FolderJson[]): FolderJson[] | null {
  if ((folder.requests ?? []).some((r) => r.id === requestId)) return path;
  for (const f of folder.folders ?? []) {
    const found = folderPath(f, requestId, [...path, f]);
    if (found) return found;
  }
  return null;
}

function environmentLevel(view: EnvironmentView | null, origin: Origin): Map<string, Known> {
  const level = new Map<string, Known>();
  for (const v of view?.variables ?? []) {
    if (!v.enabled || level.has(v.name)) continue;
    level.set(v.name, { name: v.name, value: v.secret ? null : (v.value ?? ''), secret: v.secret, origin });
  }
  return level;
}

export interface ScopeSources {
  environment: EnvironmentView | null;
  globals: EnvironmentView | null;
  // The collection the request is saved in, and the request's id there.
  collection?: CollectionJson | null;
  requestId?: Uuid | null;
  // The folders above the request, outermost first, where the caller has them at hand (the
  // sidebar's index); otherwise they are looked for in the collection.
  folders?: FolderJson[] | null;
}

export function scopeOf(sources: ScopeSources): Scope {
  const levels: Map<string, Known>[] = [];
  if (sources.environment && !sources.environment.globals) {
    levels.push(environmentLevel(sources.environment, { kind: 'environment', name: sources.environment.name }));
  }
  if (sources.collection) {
    const level = new Map<string, Known>();
    documentVariables(sources.collection, { kind: 'collection', name: sources.collection.name }, level);
    const path = sources.folders ?? (sources.requestId ? (folderPath(sources.collection, sources.requestId, []) ?? []) : []);
    for (const f of path) documentVariables(f, { kind: 'folder', name: f.name }, level);
    levels.push(level);
  }
  levels.push(environmentLevel(sources.globals, { kind: 'globals' }));
  const scope = new Map<string, Known>();
  for (const level of levels) for (const [name, known] of level) if (!scope.has(name)) scope.set(name, known);
  return scope;
}

export type ReferenceKind = 'known' | 'secret' | 'unknown';

export function kindOf(name: string, scope: Scope): ReferenceKind {
  const known = scope.get(name);
  return !known ? 'unknown' : known.secret ? 'secret' : 'known';
}

function originText(origin: Origin): string {
  switch (origin.kind) {
    case 'environment':
      return `the environment “${origin.name}”`;
    case 'collection':
      return `the collection “${origin.name}”`;
    case 'folder':
      return `the folder “${origin.name}”`;
    case 'globals':
      return 'the globals';
  }
}

// What a reference resolves to, in words; a secret's value is never part of it.
export function describe(name: string, scope: Scope): string {
  const known = scope.get(name);
  if (!known) return `{{${name}}} is not defined in the active scopes and is sent as written`;
  if (known.secret) return `{{${name}}} is a secret from ${originText(known.origin)}`;
  return `{{${name}}} = ${known.value} (from ${originText(known.origin)})`;
}

// What a reference's hover card says: its state, its value (a secret's masked: the page never
// holds it) and the scope it resolves from.
export const MASK = '••••••••';

export interface ReferenceFacts {
  reference: string;
  kind: ReferenceKind;
  state: string;
  tone: 'good' | 'accent' | 'bad';
  value: string | null;
  masked: boolean;
  scope: string | null;
  note: string | null;
}

function scopeName(origin: Origin): string {
  return origin.kind === 'globals' ? 'Globals' : `${origin.kind[0]!.toUpperCase()}${origin.kind.slice(1)} “${origin.name}”`;
}

export function factsOf(name: string, scope: Scope): ReferenceFacts {
  const known = scope.get(name);
  const reference = `{{${name}}}`;
  if (!known) return { reference, kind: 'unknown', state: 'Not defined', tone: 'bad', value: null, masked: false, scope: null, note: 'No active scope defines it: it is sent as written.' };
  if (known.secret) return { reference, kind: 'secret', state: 'Secret', tone: 'accent', value: MASK, masked: true, scope: scopeName(known.origin), note: 'Its value is filled in when the request is sent.' };
  return { reference, kind: 'known', state: 'Defined', tone: 'good', value: known.value ?? '', masked: false, scope: scopeName(known.origin), note: null };
}

// The references of a text, one line each, for a field's hover text.
export function describeAll(text: string, scope: Scope): string {
  const seen = new Set<string>();
  const lines: string[] = [];
  for (const r of references(text)) {
    if (seen.has(r.name)) continue;
    seen.add(r.name);
    lines.push(describe(r.name, scope));
  }
  return lines.join('\n');
}

// A reference being typed at the caret: "{{" and then name characters up to the caret.
export interface Typing {
  // Where the name starts (just past "{{").
  from: number;
  prefix: string;
}

export function typingAt(text: string, caret: number): Typing | null {
  const before = text.slice(0, caret);
  const open = before.lastIndexOf('{{');
  if (open < 0) return null;
  const prefix = before.slice(open + 2);
  if (/[{}]/.test(prefix)) return null;
  return { from: open + 2, prefix };
}

// Names that start with the prefix first, then those holding it, each group in name order.
export function completions(prefix: string, scope: Scope, limit = 20): Known[] {
  const p = prefix.toLowerCase();
  const all = [...scope.values()].sort((a, b) => a.name.localeCompare(b.name));
  const starts = all.filter((k) => k.name.toLowerCase().startsWith(p));
  const holds = all.filter((k) => !k.name.toLowerCase().startsWith(p) && k.name.toLowerCase().includes(p));
  return [...starts, ...holds].slice(0, limit);
}

// The text with the reference being typed completed to `name`, and the caret after it. Closing
// braces already there are kept, not doubled.
export function complete(text: string, typing: Typing, caret: number, name: string): { text: string; caret: number } {
  const after = text.slice(caret);
  const closing = after.startsWith('}}') ? '' : '}}';
  const head = text.slice(0, typing.from) + name + closing;
  return { text: head + after, caret: head.length + (closing === '' ? 2 : 0) };
}
