// XML and HTML bodies laid out a tag a line, for reading. XML goes through the XML formatter and
// must be well formed; HTML is indented by a tolerant pass of its own, as real pages leave void
// elements open, carry several roots and hold scripts that are not markup. Either gives null when
// it cannot lay the text out, and the viewer shows the text as it came.

import formatXml from 'xml-formatter';

export type Markup = 'xml' | 'html';

export function markupOf(contentType: string | null, text: string): Markup | null {
  const type = (contentType ?? '').toLowerCase();
  if (type.includes('html')) return 'html';
  if (/[/+]xml\b/.test(type)) return 'xml';
  if (type === '' || type.startsWith('text/plain')) {
    const head = text.trimStart().slice(0, 200).toLowerCase();
    if (head.startsWith('<!doctype html') || head.startsWith('<html')) return 'html';
    if (head.startsWith('<?xml') || /^<[a-z_][\w.:-]*[\s>/]/.test(head)) return 'xml';
  }
  return null;
}

export function prettyMarkup(text: string, kind: Markup): string | null {
  if (kind === 'xml') {
    try {
      return formatXml(text, { indentation: '  ', collapseContent: true, lineSeparator: '\n', throwOnFailure: true, strictMode: true });
    } catch {
      return null;
    }
  }
  return prettyHtml(text);
}

const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr']);
// Elements whose content is not markup: kept as the page wrote it.
const RAW = new Set(['script', 'style', 'pre', 'textarea']);
const TOKEN = /<!--[\s\S]*?-->|<![^>]*>|<\?[\s\S]*?\?>|<\/?[a-zA-Z][^>]*>|[^<]+|</g;

function tagName(tag: string): string {
  return /^<\/?([a-zA-Z][\w:-]*)/.exec(tag)![1]!.toLowerCase();
}

export function prettyHtml(text: string): string | null {
  const lines: string[] = [];
  let depth = 0;
  const put = (line: string) => lines.push('  '.repeat(depth) + line);
  TOKEN.lastIndex = 0;
  for (let m = TOKEN.exec(text); m; m = TOKEN.exec(text)) {
    const token = m[0];
    if (!token.startsWith('<') || token === '<') {
      const words = token.replace(/\s+/g, ' ').trim();
      if (words !== '') put(words);
      continue;
    }
    if (token.startsWith('<!') || token.startsWith('<?')) {
      put(token);
      continue;
    }
    const name = tagName(token);
    if (token.startsWith('</')) {
      depth = Math.max(0, depth - 1);
      put(token);
      continue;
    }
    if (VOID.has(name) || token.endsWith('/>')) {
      put(token);
      continue;
    }
    if (RAW.has(name)) {
      const close = text.toLowerCase().indexOf(`</${name}`, TOKEN.lastIndex);
      const stop = close < 0 ? text.length : text.indexOf('>', close) + 1 || text.length;
      const inner = text.slice(TOKEN.lastIndex, close < 0 ? text.length : close);
      const closing = close < 0 ? '' : text.slice(close, stop);
      if (!inner.includes('\n')) put(token + inner + closing);
      else {
        put(token);
        lines.push(inner.replace(/^\n+|\s+$/g, ''));
        put(closing);
      }
      TOKEN.lastIndex = stop;
      continue;
    }
    // An element that holds only a short text stays on one line: <title>Home</title>.
    const rest = text.slice(TOKEN.lastIndex);
    const short = /^([^<]{0,80})<\/([a-zA-Z][\w:-]*)\s*>/.exec(rest);
    if (short && short[2]!.toLowerCase() === name && !short[1]!.includes('\n')) {
      put(token + short[1]!.trim() + short[0].slice(short[1]!.length));
      TOKEN.lastIndex += short[0].length;
      continue;
    }
    put(token);
    depth++;
  }
  return lines.length > 0 ? lines.join('\n') : null;
}
