import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// The colours as the page applies them: the custom properties of each theme's block in the
// style sheet, the dark theme's block laid over the light one.
const css = readFileSync(new URL('./kit/tokens.css', import.meta.url), 'utf8');

function block(selector: string): Record<string, string> {
  const at = css.indexOf(`${selector} {`);
  if (at < 0) throw new Error(`no ${selector} block`);
  const body = css.slice(at, css.indexOf('}', at));
  return Object.fromEntries([...body.matchAll(/(--[\w-]+):\s*(#[0-9a-fA-F]{6})\s*;/g)].map((m) => [m[1]!, m[2]!.toLowerCase()]));
}

function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}

export function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}

const light = block(':root');
const themes = { light, dark: { ...light, ...block(":root[data-theme='dark']") } };

describe('theme colours', () => {
  it('computes contrast as WCAG does', () => {
    expect(contrast('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrast('#777777', '#ffffff')).toBeCloseTo(4.48, 2);
  });

  for (const [name, colours] of Object.entries(themes)) {
    it(`gives every syntax and method colour of the ${name} theme at least 4.5:1 on its backgrounds`, () => {
      const text = Object.keys(colours).filter((k) => k.startsWith('--syn-') || k.startsWith('--m-') || k.startsWith('--s-'));
      expect(text.length).toBeGreaterThanOrEqual(22);
      const low: string[] = [];
      for (const k of [...text, '--fg', '--muted', '--accent', '--bad', '--good', '--warn']) {
        for (const bg of ['--bg', '--bg2']) {
          const ratio = contrast(colours[k]!, colours[bg]!);
          if (!(ratio >= 4.5)) low.push(`${k} ${colours[k]} on ${bg} ${colours[bg]}: ${ratio.toFixed(2)}`);
        }
      }
      const onAccent = contrast(colours['--on-accent']!, colours['--accent']!);
      if (!(onAccent >= 4.5)) low.push(`--on-accent on --accent: ${onAccent.toFixed(2)}`);
      expect(low).toEqual([]);
    });
  }

  it('gives the dark theme its own syntax colours', () => {
    const own = block(":root[data-theme='dark']");
    for (const k of Object.keys(light).filter((x) => x.startsWith('--syn-'))) expect(own[k], k).toBeDefined();
  });
});
