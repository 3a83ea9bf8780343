import { describe, expect, it } from 'vitest';
import { PrettyCursor, prettyFirstPage } from './pretty';

const docs = [
  '{"a":1,"b":[1,2,{"c":null}],"d":{},"e":[],"f":"x\\"y\\\\","g":true}',
  '[]',
  '{}',
  '  [ 1 , [ ] , { "k" : [ { } ] } ]  ',
  '"just a string"',
  '12.5',
  '{"nested":{"deeper":{"deepest":[[[]]]}},"s":"a,b:{c}"}',
];

function all(text: string, lines: number): string {
  const c = new PrettyCursor(text);
  const pages: string[] = [];
  for (;;) {
    const p = c.next(lines);
    expect(c.failed).toBe(false);
    pages.push(p.text);
    expect(p.text.split('\n').length).toBeLessThanOrEqual(lines);
    if (p.done) break;
  }
  return pages.join('\n');
}

describe('pretty JSON by pages', () => {
  it('gives what JSON.stringify with two spaces gives, in whole pages of any size', () => {
    for (const doc of docs) {
      const expected = JSON.stringify(JSON.parse(doc), null, 2);
      for (const lines of [1, 2, 3, 7, 10_000]) expect(all(doc, lines)).toBe(expected);
    }
  });

  it('copies numbers and escapes as the server wrote them', () => {
    expect(all('{"n":1.50,"e":1e3,"s":"\\u0041"}', 100)).toBe('{\n  "n": 1.50,\n  "e": 1e3,\n  "s": "\\u0041"\n}');
  });

  it('stops after the first page of a large body', () => {
    const big = JSON.stringify(Array.from({ length: 50_000 }, (_, i) => ({ i, name: `n${i}` })));
    const page = prettyFirstPage(big, 100)!;
    expect(page.text.split('\n')).toHaveLength(100);
    expect(page.done).toBe(false);
    expect(page.end).toBeLessThan(big.length / 100);
  });

  it('gives up on text that is not JSON', () => {
    for (const bad of ['{"a":1]', '{"a":"unterminated', ']']) expect(prettyFirstPage(bad)).toBeNull();
  });
});
