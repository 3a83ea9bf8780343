// The front end's modules import one another without a circle: a circle makes the order in which
// a bundle's pieces start depend on which is reached first, and splits of the bundle then meet a
// module before it has run.

import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const SRC = new URL('./', import.meta.url);

// Files by their path under src, "views/account/account.tsx".
function resolve(from: string, spec: string): string | null {
  const base = new URL(spec, new URL(from, SRC)).href.slice(SRC.href.length);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (/\.tsx?$/.test(candidate) && existsSync(new URL(candidate, SRC))) return candidate;
  }
  return null;
}

function graph(): Map<string, string[]> {
  const files = readdirSync(SRC, { recursive: true })
    .map(String)
    .filter((f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f) && !f.endsWith('.d.ts'));
  const edges = new Map<string, string[]>();
  for (const file of files) {
    const text = readFileSync(new URL(file, SRC), 'utf8');
    const specs = [...text.matchAll(/^(?:import|export)\b[^'"]*?from\s+'(\.[^']+)'/gm), ...text.matchAll(/import\('(\.[^']+)'\)/g)].map((m) => m[1]!);
    edges.set(file, specs.map((s) => resolve(file, s)).filter((s): s is string => s !== null));
  }
  return edges;
}

// Every circle, each as the files along it from its first.
function circles(edges: Map<string, string[]>): string[][] {
  const found: string[][] = [];
  const state = new Map<string, 'open' | 'done'>();
  const stack: string[] = [];
  const visit = (file: string) => {
    state.set(file, 'open');
    stack.push(file);
    for (const next of edges.get(file) ?? []) {
      if (state.get(next) === 'open') found.push(stack.slice(stack.indexOf(next)));
      else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(file, 'done');
  };
  for (const file of edges.keys()) if (!state.has(file)) visit(file);
  return found;
}

describe('the imports of the front end', () => {
  it('form no circle', () => {
    expect(circles(graph())).toEqual([]);
  });
});
