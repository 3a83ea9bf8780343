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

const BLOCK = /<\/?(?:address|article|aside|blockquote|body|dd|details|div|dl|dt|fieldset|figure|footer|form|h[1-6]|head|header|hr|html|li|main|nav|ol|p|section|table|tbody|td|tfoot|th|thead|tr|ul|script|style|pre|textarea)\b/i;
const INLINE_MAX = 120;

// The content and close tag of the element whose open tag ends at `from`, when it is short, on
// one line and holds no block; null otherwise.
function inlineElement(text: string, from: number, name: string): { inner: string; close: string; end: number } | null {
  const window = text.slice(from, from + INLINE_MAX + name.length + 4);
  const tags = new RegExp(`<(/?)${name}\\b[^>]*>`, 'gi');
  let depth = 0;
  for (let m = tags.exec(window); m; m = tags.exec(window)) {
    if (m[1] === '') depth++;
    else if (depth > 0) depth--;
    else {
      const inner = window.slice(0, m.index);
      if (inner.length > INLINE_MAX || inner.includes('\n') || BLOCK.test(inner)) return null;
      return { inner, close: m[0], end: from + m.index + m[0].length };
    }
  }
  return null;
}

function tagName(tag: string): string {
  return /^<\/?([a-zA-Z][\w:-]*)/.exec(tag)![1]!.toLowerCase();
}

export function prettyHtml(text: string): string | null {
  const lines: string[] = [];
  let depth = 0;
  const put = (line: string) => lines.push('  '.repeat(depth) + line);
  let lower: string | undefined;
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
      lower ??= text.toLowerCase();
      const close = lower.indexOf(`</${name}`, TOKEN.lastIndex);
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
    // An element that holds only a short run of text and inline markup stays on one line:
    // <title>Home</title>, <p>Hi <b>there</b>.</p>.
    const whole = inlineElement(text, TOKEN.lastIndex, name);
    if (whole !== null) {
      put(token + whole.inner.replace(/\s+/g, ' ').trim() + whole.close);
      TOKEN.lastIndex = whole.end;
      continue;
    }
    put(token);
    depth++;
  }
  return lines.length > 0 ? lines.join('\n') : null;
}
