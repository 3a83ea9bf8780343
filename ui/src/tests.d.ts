// The few Node interfaces the unit tests use (they run in Node, reading sources beside them);
// the page itself never sees them.
declare module 'node:fs' {
  export function readFileSync(path: URL | string, encoding: 'utf8'): string;
  export function writeFileSync(path: URL | string, text: string): void;
  export function existsSync(path: URL | string): boolean;
  export function readdirSync(path: URL | string, options: { recursive: true }): string[];
}

declare const process: { env: Record<string, string | undefined> };
