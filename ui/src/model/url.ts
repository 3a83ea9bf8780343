// The URL as the user types it, with its query kept in step with the parameter rows and its
// `:name` path segments with the path-variable rows. Text is never encoded or decoded here:
// `{{name}}` references and the user's own escapes stay as written.

export interface Param {
  name: string;
  value: string;
  // Written without "=" ("?flag"), kept so the URL reads back as typed.
  bare?: boolean;
}

function splitQuery(url: string): { head: string; query: string | null; fragment: string } {
  const hash = url.indexOf('#');
  const beforeHash = hash < 0 ? url : url.slice(0, hash);
  const fragment = hash < 0 ? '' : url.slice(hash);
  const q = beforeHash.indexOf('?');
  if (q < 0) return { head: beforeHash, query: null, fragment };
  return { head: beforeHash.slice(0, q), query: beforeHash.slice(q + 1), fragment };
}

export function queryParams(url: string): Param[] {
  const { query } = splitQuery(url);
  if (query === null || query === '') return [];
  return query.split('&').map((pair) => {
    const eq = pair.indexOf('=');
    return eq < 0 ? { name: pair, value: '', bare: true } : { name: pair.slice(0, eq), value: pair.slice(eq + 1) };
  });
}

function pairText(p: Param): string {
  return p.bare && p.value === '' ? p.name : `${p.name}=${p.value}`;
}

// The URL with its query replaced by these rows (none: no "?" at all).
export function withQueryParams(url: string, params: readonly Param[]): string {
  const { head, fragment } = splitQuery(url);
  if (params.length === 0) return head + fragment;
  return `${head}?${params.map(pairText).join('&')}${fragment}`;
}

// The names of the `:name` segments of the path, in order, each once. Text before the first
// "/" (a scheme, a `{{base}}`) is never a segment, as in the core's substitution.
export function pathVariableNames(url: string): string[] {
  const cut = url.search(/[?#]/);
  const path = cut < 0 ? url : url.slice(0, cut);
  const first = path.indexOf('/');
  if (first < 0) return [];
  const names: string[] = [];
  for (const segment of path.slice(first + 1).split('/')) {
    if (segment.length > 1 && segment.startsWith(':')) {
      const name = segment.slice(1);
      if (!names.includes(name)) names.push(name);
    }
  }
  return names;
}

// The path-variable rows for a changed URL: one per `:name` segment, keeping the values the
// rows already had for names that stay.
export function syncPathVariables(
  url: string,
  current: readonly (readonly [string, string])[],
): [string, string][] {
  return pathVariableNames(url).map((name) => {
    const kept = current.find(([n]) => n === name);
    return [name, kept ? kept[1] : ''];
  });
}

// What the core will send for this URL and these values: each `:name` path segment replaced by
// its value, which goes in as written.
export function substitutePathVariables(
  url: string,
  vars: readonly (readonly [string, string])[],
): string {
  if (vars.length === 0) return url;
  const cut = url.search(/[?#]/);
  const path = cut < 0 ? url : url.slice(0, cut);
  const tail = cut < 0 ? '' : url.slice(cut);
  const first = path.indexOf('/');
  if (first < 0) return url;
  const segments = path
    .slice(first + 1)
    .split('/')
    .map((segment) => {
      if (!segment.startsWith(':') || segment.length < 2) return segment;
      const found = vars.find(([n]) => n === segment.slice(1));
      return found ? found[1] : segment;
    });
  return `${path.slice(0, first)}/${segments.join('/')}${tail}`;
}
