// What a number field accepts, and the sentence it shows when the text is not that.

export interface NumberRule {
  min?: number;
  max?: number;
  integer?: boolean;
  // An empty field is then refused; otherwise it reads as no value.
  required?: boolean;
}

export type NumberCheck = { ok: true; value: number | null } | { ok: false; message: string };

const NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;

const show = (n: number) => n.toLocaleString('en-US', { maximumFractionDigits: 6 });

function range(rule: NumberRule, kind: string): string {
  if (rule.min !== undefined && rule.max !== undefined) return `Enter ${kind} from ${show(rule.min)} to ${show(rule.max)}.`;
  if (rule.min !== undefined) return `Enter ${kind} of at least ${show(rule.min)}.`;
  if (rule.max !== undefined) return `Enter ${kind} no greater than ${show(rule.max)}.`;
  return `Enter ${kind}.`;
}

export function checkNumber(text: string, rule: NumberRule = {}): NumberCheck {
  const kind = rule.integer ? 'a whole number' : 'a number';
  const t = text.trim();
  if (t === '') return rule.required ? { ok: false, message: range(rule, kind) } : { ok: true, value: null };
  if (!NUMBER.test(t)) return { ok: false, message: range(rule, kind) };
  const value = Number(t);
  if (!Number.isFinite(value)) return { ok: false, message: range(rule, kind) };
  if (rule.integer && !Number.isSafeInteger(value)) return { ok: false, message: range(rule, kind) };
  if ((rule.min !== undefined && value < rule.min) || (rule.max !== undefined && value > rule.max)) return { ok: false, message: range(rule, kind) };
  return { ok: true, value };
}
