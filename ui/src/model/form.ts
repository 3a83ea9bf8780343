// The application/x-www-form-urlencoded body of the form rows, and the rows read back from it.
// The stored request keeps the encoded bytes (what goes on the wire), so a row's "&", "=", "+"
// or non-ASCII text must survive the trip: each name and value is encoded as a browser's form
// encodes it, except that `{{name}}` references stay as written, so the value the send puts in
// is still found. Reading undoes exactly that, so rows come back as they were typed.

import type { Param } from './url';

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: false, ignoreBOM: true });

function keptByte(b: number): boolean {
  return (
    (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a) ||
    b === 0x2a || b === 0x2d || b === 0x2e || b === 0x5f
  );
}

// The byte serialiser: letters, digits and "*-._" stay, a space becomes "+", every other byte of
// the UTF-8 text becomes "%" and two upper-case hex digits.
function encodePlain(text: string): string {
  let out = '';
  for (const b of encoder.encode(text)) {
    if (keptByte(b)) out += String.fromCharCode(b);
    else if (b === 0x20) out += '+';
    else out += `%${b.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return out;
}

function decodePlain(text: string): string {
  const bytes: number[] = [];
  const raw = encoder.encode(text.replace(/\+/g, ' '));
  for (let i = 0; i < raw.length; i++) {
    const b = raw[i]!;
    if (b === 0x25 && i + 2 < raw.length && isHex(raw[i + 1]) && isHex(raw[i + 2])) {
      bytes.push(parseInt(String.fromCharCode(raw[i + 1]!, raw[i + 2]!), 16));
      i += 2;
    } else {
      bytes.push(b);
    }
  }
  return decoder.decode(Uint8Array.from(bytes));
}

function isHex(b: number | undefined): boolean {
  return b !== undefined && ((b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x46) || (b >= 0x61 && b <= 0x66));
}

// Applies `plain` to the text between `{{...}}` references, which are copied as they stand.
function outsideReferences(text: string, plain: (t: string) => string): string {
  let out = '';
  let i = 0;
  while (i < text.length) {
    const open = text.indexOf('{{', i);
    const close = open < 0 ? -1 : text.indexOf('}}', open + 2);
    if (close < 0) {
      out += plain(text.slice(i));
      break;
    }
    out += plain(text.slice(i, open)) + text.slice(open, close + 2);
    i = close + 2;
  }
  return out;
}

export function formComponent(text: string): string {
  return outsideReferences(text, encodePlain);
}

export function encodeForm(rows: readonly Param[]): string {
  return rows.map((r) => `${formComponent(r.name)}=${formComponent(r.value)}`).join('&');
}

// Splits at "&" (empty pieces skipped), each piece at its first "=" (none: an empty value).
export function decodeForm(text: string): Param[] {
  const rows: Param[] = [];
  for (const piece of text.split('&')) {
    if (piece === '') continue;
    const eq = piece.indexOf('=');
    const name = eq < 0 ? piece : piece.slice(0, eq);
    const value = eq < 0 ? '' : piece.slice(eq + 1);
    rows.push({ name: outsideReferences(name, decodePlain), value: outsideReferences(value, decodePlain) });
  }
  return rows;
}
