// The one Node interface the unit tests use (they run in Node, reading sources beside them);
// the page itself never sees it.
declare module 'node:fs' {
  export function readFileSync(path: URL | string, encoding: 'utf8'): string;
}
