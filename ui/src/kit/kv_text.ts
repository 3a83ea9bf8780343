// Key-value rows as the text a person edits them in at once: one `name: value` a line, a line
// starting with `//` is a row turned off. Descriptions do not appear in the text; reading the text
// back gives each row the description of the row of that name it came from, so a round trip
// through the text loses nothing.

export interface KeyValueRow {
  enabled: boolean;
  name: string;
  value: string;
  description?: string;
}

const OFF = '//';

export function rowsToText(rows: readonly KeyValueRow[]): string {
  return rows
    .filter((r) => r.name !== '' || r.value !== '')
    .map((r) => `${r.enabled ? '' : OFF}${r.name}${r.value === '' ? ':' : `: ${r.value}`}`)
    .join('\n');
}

export function textToRows(text: string, previous: readonly KeyValueRow[] = []): KeyValueRow[] {
  // Each earlier row lends its description once, to the first line of its name.
  const described = new Map<string, string[]>();
  for (const r of previous) {
    if (r.description === undefined || r.description === '') continue;
    const list = described.get(r.name) ?? [];
    list.push(r.description);
    described.set(r.name, list);
  }
  const rows: KeyValueRow[] = [];
  for (const raw of text.split(/\r?\n/)) {
    let line = raw;
    if (line.trim() === '') continue;
    let enabled = true;
    if (line.trimStart().startsWith(OFF)) {
      enabled = false;
      line = line.trimStart().slice(OFF.length);
    }
    const colon = line.indexOf(':');
    const name = (colon < 0 ? line : line.slice(0, colon)).trim();
    // One space after the colon is the separator's; any more belong to the value.
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    const row: KeyValueRow = { enabled, name, value };
    const description = described.get(name)?.shift();
    if (description !== undefined) row.description = description;
    rows.push(row);
  }
  return rows;
}
