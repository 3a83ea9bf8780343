// The theme kept in this page's storage, which appearance.js applies before the first paint.

export type Theme = 'system' | 'light' | 'dark';
export const THEME_KEY = 'quenlade.theme';

export function currentTheme(): Theme {
  try {
    const t = localStorage.getItem(THEME_KEY);
    if (t === 'light' || t === 'dark') return t;
  } catch {
    // Storage refused: the system decides.
  }
  return 'system';
}

export function applyTheme(theme: Theme): void {
  try {
    localStorage.setItem(THEME_KEY, theme);
  } catch {
    // Applied for this page only.
  }
  // Inside the desktop shell its window's look stands for the system's, as in appearance.js.
  const look = (globalThis as { __quenladeLook?: unknown }).__quenladeLook;
  const system = look === 'light' || look === 'dark' ? look : matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  const resolved = theme === 'system' ? system : theme;
  document.documentElement.setAttribute('data-theme', resolved);
}
