// The results a runner lists for the run it shows. A run opened from the past runs is read a page
// of rows at a time (`run_rows`), the first page with the run's summary, the next ones as the list
// is scrolled to its end: a run of thousands of saved responses costs the rows drawn, and a
// result's whole stored record (its bodies) is read only when it is opened. A run started here,
// or one still going once its stored rows are all listed, grows by the results its events carry.

import type { Uuid } from '../../api/types';

export interface TestView {
  name: string;
  passed: boolean;
  message: string | null;
}

// What the list draws of a result.
export interface ResultRow {
  iteration: number;
  request_id: Uuid;
  name: string;
  status: string;
  response: { status: number; duration_ms: number } | null;
  tests: TestView[];
  error: string | null;
}

export interface RowsPage<S, R = ResultRow> {
  summary: S;
  offset: number;
  rows: R[];
  more: boolean;
}

// Rows asked for at once: a screenful and a half of them.
export const PAGE_ROWS = 50;

export type FetchRows<S> = (id: Uuid, offset: number, limit: number) => Promise<RowsPage<S>>;

// The row of a result view (an event's, whose bodies are left out already).
export function rowOf(view: ResultRow): ResultRow {
  const { iteration, request_id, name, status, tests, error } = view;
  const response = view.response ? { status: view.response.status, duration_ms: view.response.duration_ms } : null;
  return { iteration, request_id, name, status, response, tests, error };
}

export const rowKey = (r: { iteration: number; request_id: Uuid }) => `${r.iteration}-${r.request_id}`;

export class ResultPages<S> {
  rows: ResultRow[] = [];
  // Whether stored rows follow the listed ones.
  more = false;
  private id: Uuid | null = null;
  // How many stored rows the pages listed: where the next page starts.
  private read = 0;
  private keys = new Set<string>();
  // Results whose events came while a page was on its way: listed after it, unless rows follow.
  private pending: ResultRow[] = [];
  private asking: Promise<void> | null = null;
  // Counts the runs shown, so that a page that answers after another run was shown is dropped.
  private shown = 0;

  // `changed` is called whenever the rows, `more` or `loading` changed, as often as they do: the
  // rows grow in place, once for each result of a burst of events, and the caller draws them
  // once for the burst.
  constructor(
    private readonly fetch: FetchRows<S>,
    private readonly changed: () => void,
  ) {}

  // A run started here: nothing stored yet, its events fill the list.
  start(id: Uuid): void {
    this.reset(id);
    this.changed();
  }

  // A stored run from its first page; answers the run's summary as the page read it, or null when
  // another run was shown meanwhile. A failure is the caller's; the list is left empty.
  async open(id: Uuid): Promise<S | null> {
    this.reset(id);
    const shown = this.shown;
    let summary: S | null = null;
    await this.ask(shown, 0, (page) => (summary = page.summary));
    return summary;
  }

  // The next page, if rows follow and none is asked for already. A failure is the caller's; the
  // page can be asked for again.
  next(): Promise<void> {
    if (this.asking) return this.asking;
    if (!this.more || this.id === null) return Promise.resolve();
    return this.ask(this.shown, this.read, () => undefined);
  }

  get loading(): boolean {
    return this.asking !== null;
  }

  // A result that an event of the shown run carried. It is listed when the list has reached its
  // end; answers false when it is listed already (its event came after the page that read it),
  // true when it is new to the run as shown. One stored while rows still follow is listed by the
  // page that reads it.
  arrived(row: ResultRow): boolean {
    const key = rowKey(row);
    if (this.keys.has(key)) return false;
    if (this.asking) {
      this.pending.push(rowOf(row));
    } else if (!this.more) {
      this.list(rowOf(row));
      this.changed();
    }
    return true;
  }

  clear(): void {
    this.reset(null);
    this.changed();
  }

  private reset(id: Uuid | null): void {
    this.id = id;
    this.rows = [];
    this.more = false;
    this.read = 0;
    this.keys = new Set();
    this.pending = [];
    this.asking = null;
    this.shown += 1;
  }

  private ask(shown: number, offset: number, answered: (page: RowsPage<S>) => void): Promise<void> {
    const asking = this.fetch(this.id!, offset, PAGE_ROWS)
      .then((page) => {
        if (shown !== this.shown || page.offset !== this.read) return;
        answered(page);
        this.take(page);
      })
      .finally(() => {
        if (shown === this.shown && this.asking === asking) {
          this.asking = null;
          this.changed();
        }
      });
    this.asking = asking;
    this.changed();
    return asking;
  }

  // A page that goes on from the listed rows; a row that a result's event listed already is not
  // listed twice. A result whose event came meanwhile is stored: once no rows follow, this page
  // or an earlier one read it, or it is listed now; while rows follow, a later page reads it.
  private take(page: RowsPage<S>): void {
    for (const r of page.rows) if (!this.keys.has(rowKey(r))) this.list(r);
    this.read = page.offset + page.rows.length;
    this.more = page.more;
    const pending = this.pending;
    this.pending = [];
    if (!page.more) for (const r of pending) if (!this.keys.has(rowKey(r))) this.list(r);
  }

  private list(row: ResultRow): void {
    this.keys.add(rowKey(row));
    this.rows.push(row);
  }
}
