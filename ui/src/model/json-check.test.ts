import { describe, expect, it } from 'vitest';
import { jsonProblem } from './json-check';

describe('the JSON body check', () => {
  it('accepts JSON, empty text and templates with references', () => {
    for (const text of ['{"a": [1, -2.5e3, true, false, null, "x\\u00e9\\n"]}', '', '  ', '{"id": {{id}}, "name": "{{name}}"}', '[{{a}}, {{b}}]', '"\\/"']) {
      expect(jsonProblem(text)).toBeNull();
      if (!text.includes('{{') && text.trim() !== '') expect(() => JSON.parse(text)).not.toThrow();
    }
  });

  const bad: { text: string; offset: number }[] = [
    { text: '{"a": 1,}', offset: 8 },
    { text: '{"a" 1}', offset: 5 },
    { text: "{'a': 1}", offset: 1 },
    { text: '[1, 2', offset: 5 },
    { text: '{"a": 01}', offset: 7 },
    { text: '"tab\there"', offset: 4 },
    { text: '{"a": tru}', offset: 6 },
    { text: '{} {}', offset: 3 },
    { text: '{"id": {{id}, "x": 1}', offset: 8 },
  ];
  for (const b of bad) {
    it(`marks ${JSON.stringify(b.text)} at offset ${b.offset}`, () => {
      const problem = jsonProblem(b.text);
      expect(problem?.offset).toBe(b.offset);
      expect(problem?.message).not.toBe('');
      if (!b.text.includes('{{')) expect(() => JSON.parse(b.text)).toThrow();
    });
  }
});
