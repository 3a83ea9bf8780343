// Pretty JSON a page at a time: the text is re-indented as it is read, so the first page of a
// large body appears without parsing the whole of it. Strings and numbers are copied as the
// server wrote them.

export interface PrettyPage {
  text: string;
  // Input offset reached; the next page starts here.
  end: number;
  done: boolean;
}

const INDENT = '  ';

function isSpace(c: number): boolean {
  return c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
}

export class PrettyCursor {
  private readonly src: string;
  private pos = 0;
  private depth = 0;
  private stack: number[] = [];
  // The next token opens a new line (after "{", "[" or ",").
  private lineBreak = false;
  failed = false;

  constructor(text: string) {
    this.src = text;
  }

  get done(): boolean {
    return this.failed || this.skipSpace() >= this.src.length;
  }

  private skipSpace(): number {
    const s = this.src;
    let p = this.pos;
    while (p < s.length && isSpace(s.charCodeAt(p))) p++;
    this.pos = p;
    return p;
  }

  private indent(out: string[]): void {
    out.push('\n');
    for (let i = 0; i < this.depth; i++) out.push(INDENT);
  }

  // The next `lines` lines of output (fewer at the end of the text). Pages end where a line
  // would start, so the pages joined by line breaks are the whole pretty text.
  next(lines: number): PrettyPage {
    const s = this.src;
    const out: string[] = [];
    let count = this.pos === 0 ? 1 : 0;
    const newLine = (): boolean => {
      if (count >= lines && count > 0) return false;
      this.indent(out);
      count++;
      return true;
    };
    for (;;) {
      const p = this.skipSpace();
      if (p >= s.length) break;
      const c = s.charCodeAt(p);
      if (c === 0x7d || c === 0x5d) {
        // "}" or "]"
        const open = this.stack[this.stack.length - 1];
        if (open === undefined || (open === 0x7b) !== (c === 0x7d)) {
          this.failed = true;
          break;
        }
        if (this.lineBreak) {
          // An empty container closes where it opened: "{}".
          this.lineBreak = false;
        } else {
          this.depth--;
          const ok = newLine();
          this.depth++;
          if (!ok) break;
        }
        this.stack.pop();
        this.depth--;
        out.push(s[p]!);
        this.pos = p + 1;
        continue;
      }
      if (this.lineBreak) {
        if (!newLine()) break;
        this.lineBreak = false;
      }
      if (c === 0x7b || c === 0x5b) {
        this.stack.push(c);
        this.depth++;
        out.push(s[p]!);
        this.pos = p + 1;
        this.lineBreak = true;
      } else if (c === 0x2c) {
        out.push(',');
        this.pos = p + 1;
        this.lineBreak = true;
      } else if (c === 0x3a) {
        out.push(': ');
        this.pos = p + 1;
      } else if (c === 0x22) {
        let q = p + 1;
        let closed = false;
        while (!closed) {
          const quote = s.indexOf('"', q);
          if (quote < 0) break;
          let backslashes = 0;
          for (let b = quote - 1; b > p && s.charCodeAt(b) === 0x5c; b--) backslashes++;
          q = quote + 1;
          closed = backslashes % 2 === 0;
        }
        if (!closed) {
          this.failed = true;
          break;
        }
        out.push(s.slice(p, q));
        this.pos = q;
      } else {
        // A number or a literal: up to the next structural character or space.
        let q = p;
        while (q < s.length) {
          const d = s.charCodeAt(q);
          if (d === 0x2c || d === 0x7d || d === 0x5d || d === 0x3a || d === 0x7b || d === 0x5b || d === 0x22 || isSpace(d)) break;
          q++;
        }
        if (q === p) {
          this.failed = true;
          break;
        }
        out.push(s.slice(p, q));
        this.pos = q;
      }
    }
    let text = out.join('');
    if (text.startsWith('\n')) text = text.slice(1);
    return { text, end: this.pos, done: this.done };
  }
}

export function looksLikeJson(text: string, contentType: string | null): boolean {
  if (contentType && /[/+]json\b/i.test(contentType)) return true;
  const head = text.trimStart();
  return head.startsWith('{') || head.startsWith('[');
}

// The first page of the pretty form, or null when the text does not read as JSON so far.
export function prettyFirstPage(text: string, lines = 2000): PrettyPage | null {
  const cursor = new PrettyCursor(text);
  const page = cursor.next(lines);
  return cursor.failed ? null : page;
}
