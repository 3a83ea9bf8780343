// How the palette ranks an entry against what was typed: every word typed must appear in the
// entry's title or keywords, in any order and case; titles that start with the text come first,
// then those with a word starting with it, then the rest. Null when it does not match.

export function rank(query: string, title: string, keywords = ''): number | null {
  const q = query.trim().toLowerCase();
  if (q === '') return 0;
  const t = title.toLowerCase();
  const hay = `${t} ${keywords.toLowerCase()}`;
  const words = q.split(/\s+/);
  if (!words.every((w) => hay.includes(w))) return null;
  if (t.startsWith(q)) return 0;
  if (t.split(/[\s/·:–-]+/).some((w) => w.startsWith(words[0]!))) return 1;
  if (t.includes(q)) return 2;
  return 3;
}

export function ranked<T>(query: string, items: readonly T[], text: (item: T) => [string, string?]): T[] {
  const scored: { item: T; score: number; at: number }[] = [];
  items.forEach((item, at) => {
    const [title, keywords] = text(item);
    const score = rank(query, title, keywords);
    if (score !== null) scored.push({ item, score, at });
  });
  return scored.sort((a, b) => a.score - b.score || a.at - b.at).map((s) => s.item);
}
