import { describe, expect, it } from 'vitest';
import { checkNumber, type NumberRule } from './number';

describe('a number field', () => {
  const cases: { text: string; rule?: NumberRule; want: ReturnType<typeof checkNumber> }[] = [
    { text: ' 42 ', want: { ok: true, value: 42 } },
    { text: '-1.5', want: { ok: true, value: -1.5 } },
    { text: '.5', want: { ok: true, value: 0.5 } },
    { text: '1e3', rule: { integer: true }, want: { ok: true, value: 1000 } },
    { text: '', want: { ok: true, value: null } },
    { text: '', rule: { required: true, min: 1 }, want: { ok: false, message: 'Enter a number of at least 1.' } },
    { text: 'ten', want: { ok: false, message: 'Enter a number.' } },
    { text: '0x10', want: { ok: false, message: 'Enter a number.' } },
    { text: 'Infinity', want: { ok: false, message: 'Enter a number.' } },
    { text: '1e999', want: { ok: false, message: 'Enter a number.' } },
    { text: '1.5', rule: { integer: true }, want: { ok: false, message: 'Enter a whole number.' } },
    { text: '9007199254740993', rule: { integer: true }, want: { ok: false, message: 'Enter a whole number.' } },
    { text: '0', rule: { integer: true, min: 1, max: 10000 }, want: { ok: false, message: 'Enter a whole number from 1 to 10,000.' } },
    { text: '10001', rule: { integer: true, min: 1, max: 10000 }, want: { ok: false, message: 'Enter a whole number from 1 to 10,000.' } },
    { text: '10000', rule: { integer: true, min: 1, max: 10000 }, want: { ok: true, value: 10000 } },
    { text: '101', rule: { max: 100 }, want: { ok: false, message: 'Enter a number no greater than 100.' } },
  ];
  for (const c of cases) {
    it(`reads ${JSON.stringify(c.text)} under ${JSON.stringify(c.rule ?? {})}`, () => {
      expect(checkNumber(c.text, c.rule)).toEqual(c.want);
    });
  }
});
