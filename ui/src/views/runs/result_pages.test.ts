import { describe, expect, it } from 'vitest';
import { PAGE_ROWS, ResultPages, type ResultRow, type RowsPage } from './result_pages';

const row = (i: number, status = 'passed'): ResultRow => ({
  iteration: i,
  request_id: 'r',
  name: `request ${i}`,
  status,
  response: { status: 200, duration_ms: i },
  tests: [],
  error: null,
});

// A stored run of `stored` rows that answers each page when told to, and records what was asked.
function storedRun(stored: number) {
  const asked: number[] = [];
  const waiting: Array<() => void> = [];
  let failNext = false;
  const fetch = (_id: string, offset: number, limit: number): Promise<RowsPage<{ total: number }>> => {
    asked.push(offset);
    return new Promise((resolve, reject) =>
      waiting.push(() => {
        if (failNext) {
          failNext = false;
          reject(new Error('refused'));
          return;
        }
        const rows = Array.from({ length: Math.max(0, Math.min(limit, stored - offset)) }, (_, k) => row(offset + k));
        resolve({ summary: { total: stored }, offset, rows, more: offset + rows.length < stored });
      }),
    );
  };
  let changes = 0;
  const pages = new ResultPages(fetch, () => (changes += 1));
  return {
    pages,
    asked,
    changes: () => changes,
    // Answers the oldest page asked for, after it is asked.
    answer: async () => {
      waiting.shift()!();
      await new Promise((r) => setTimeout(r, 0));
    },
    store: (n: number) => (stored += n),
    failNext: () => (failNext = true),
  };
}

const iterations = (rows: ResultRow[]) => rows.map((r) => r.iteration);

describe('the runner\'s pages of results', () => {
  it('opens a run from its first page and asks for each next page once, until none follows', async () => {
    const run = storedRun(PAGE_ROWS * 2 + 7);
    const opening = run.pages.open('run');
    expect(run.pages.loading).toBe(true);
    await run.answer();
    expect(await opening).toEqual({ total: 107 });
    expect(run.pages.rows.length).toBe(PAGE_ROWS);
    expect(run.pages.more).toBe(true);

    // Scrolled near the end twice before the page came: one page is asked for.
    void run.pages.next();
    void run.pages.next();
    await run.answer();
    void run.pages.next();
    await run.answer();
    expect(run.asked).toEqual([0, PAGE_ROWS, PAGE_ROWS * 2]);
    expect(iterations(run.pages.rows)).toEqual(Array.from({ length: 107 }, (_, i) => i));
    expect(run.pages.more).toBe(false);
    await run.pages.next();
    expect(run.asked.length).toBe(3);
    expect(run.changes()).toBeGreaterThan(0);
  });

  it('a refused page is asked for again, from where the list ends', async () => {
    const run = storedRun(PAGE_ROWS + 1);
    const opening = run.pages.open('run');
    await run.answer();
    await opening;
    run.failNext();
    const refused = expect(run.pages.next()).rejects.toThrow('refused');
    await run.answer();
    await refused;
    expect(run.pages.loading).toBe(false);
    void run.pages.next();
    await run.answer();
    expect(run.asked).toEqual([0, PAGE_ROWS, PAGE_ROWS]);
    expect(run.pages.rows.length).toBe(PAGE_ROWS + 1);
  });

  it('a page of a run no longer shown is dropped', async () => {
    const run = storedRun(3);
    const first = run.pages.open('old');
    run.pages.start('new');
    await run.answer();
    expect(await first).toBeNull();
    expect(run.pages.rows).toEqual([]);
  });

  it('a run still going lists each result once, whether its page or its event came first', async () => {
    const run = storedRun(2);
    const opening = run.pages.open('run');
    // Told while the first page is on its way: one result the page reads, one stored after it.
    run.store(1);
    expect(run.pages.arrived(row(1))).toBe(true);
    expect(run.pages.arrived(row(5))).toBe(true);
    await run.answer();
    await opening;
    expect(iterations(run.pages.rows)).toEqual([0, 1, 2, 5]);
    // Told after the page that read it.
    expect(run.pages.arrived(row(2))).toBe(false);
    expect(run.pages.arrived(row(6))).toBe(true);
    expect(iterations(run.pages.rows)).toEqual([0, 1, 2, 5, 6]);
  });

  it('while stored rows follow, a result told is left to the page that reads it', async () => {
    const run = storedRun(PAGE_ROWS + 2);
    const opening = run.pages.open('run');
    await run.answer();
    await opening;
    expect(run.pages.arrived(row(PAGE_ROWS + 1))).toBe(true);
    expect(run.pages.rows.length).toBe(PAGE_ROWS);
    void run.pages.next();
    await run.answer();
    expect(iterations(run.pages.rows).slice(PAGE_ROWS)).toEqual([PAGE_ROWS, PAGE_ROWS + 1]);
  });

  it('a run started here is listed from its events alone, each event\'s bodies left out', () => {
    const run = storedRun(0);
    run.pages.start('run');
    const told = { ...row(0), request: { method: 'GET', url: '/' }, console: ['x'] } as ResultRow;
    expect(run.pages.arrived(told)).toBe(true);
    expect(run.pages.rows).toEqual([row(0)]);
    expect(run.asked).toEqual([]);
  });
});
