// A live session's log as the page keeps it: the last 1000 events in a ring, appended in place,
// with a count of the messages it no longer shows (pushed out of the ring, held back while the
// view was paused and overflowing, or never delivered to the page at all: while the session is
// open the host's running message number on each event tells of those, and once it has ended
// its transcript does).

import { clockTime } from './format';
import type { Entry } from './session';

export const LOG_LIMIT = 1000;

export type MessageEntry = Extract<Entry, { type: 'message' }>;

// One shown line: its entry and the running number it was logged under, a stable key for a row.
export interface Logged {
  seq: number;
  entry: Entry;
}

export class Ring<T> {
  private readonly slots: (T | undefined)[];
  private start = 0;
  private count = 0;

  constructor(readonly limit: number) {
    this.slots = new Array<T | undefined>(limit);
  }

  get size(): number {
    return this.count;
  }

  // Appends one item; answers the item pushed out to make room, if any.
  push(item: T): T | undefined {
    if (this.count < this.limit) {
      this.slots[(this.start + this.count) % this.limit] = item;
      this.count += 1;
      return undefined;
    }
    const out = this.slots[this.start];
    this.slots[this.start] = item;
    this.start = (this.start + 1) % this.limit;
    return out;
  }

  // The item at `index`, 0 being the oldest kept.
  at(index: number): T | undefined {
    if (index < 0 || index >= this.count) return undefined;
    return this.slots[(this.start + index) % this.limit];
  }

  clear(): void {
    this.slots.fill(undefined);
    this.start = 0;
    this.count = 0;
  }

  toArray(): T[] {
    const out: T[] = [];
    for (let i = 0; i < this.count; i++) out.push(this.at(i)!);
    return out;
  }
}

export class SessionLog {
  private readonly shown: Ring<Logged>;
  // What arrived while the view was paused, shown on resume; bounded like the log itself.
  private readonly held: Ring<Logged>;
  private seq = 0;
  private paused = false;
  // Messages the page did not show: pushed out, lost while held, and those the transcript
  // knows of that never reached the page.
  private lost = 0;
  private missing = 0;
  private messagesSeen = 0;
  // The host's message number of the last event and the messages its jumps passed over.
  private hostSeq = 0;
  private skipped = 0;

  constructor(limit = LOG_LIMIT) {
    this.shown = new Ring(limit);
    this.held = new Ring(limit);
  }

  get size(): number {
    return this.shown.size;
  }

  get isPaused(): boolean {
    return this.paused;
  }

  // Entries that arrived while paused and are not shown yet.
  get waiting(): number {
    return this.held.size;
  }

  // Both the host's numbers and the transcript count what never arrived; the larger is kept so
  // that nothing is counted twice.
  get dropped(): number {
    return this.lost + Math.max(this.missing, this.skipped);
  }

  // Message events the page received in this session, shown or not.
  get received(): number {
    return this.messagesSeen;
  }

  at(index: number): Logged | undefined {
    return this.shown.at(index);
  }

  // The messages among the lines shown.
  shownMessages(): number {
    let n = 0;
    for (let i = 0; i < this.shown.size; i++) if (this.shown.at(i)!.entry.type === 'message') n += 1;
    return n;
  }

  entries(): Logged[] {
    return this.shown.toArray();
  }

  // `seq` is the event's "seq" from the host: a message's own number, for any other event the
  // number of messages before it. A number past the one expected means the messages between
  // were published and never reached the page.
  append(entry: Entry, seq?: number | null): void {
    if (typeof seq === 'number') {
      const expected = entry.type === 'message' ? this.hostSeq + 1 : this.hostSeq;
      if (seq > expected) this.skipped += seq - expected;
      this.hostSeq = Math.max(this.hostSeq, seq);
    }
    if (entry.type === 'message') this.messagesSeen += 1;
    const logged = { seq: ++this.seq, entry };
    this.count(this.paused ? this.held.push(logged) : this.shown.push(logged));
  }

  pause(): void {
    this.paused = true;
  }

  resume(): void {
    this.paused = false;
    for (const logged of this.held.toArray()) this.count(this.shown.push(logged));
    this.held.clear();
  }

  clear(): void {
    this.shown.clear();
    this.held.clear();
    this.lost = 0;
    this.missing = 0;
    this.messagesSeen = 0;
    this.hostSeq = 0;
    this.skipped = 0;
    this.paused = false;
  }

  // The whole conversation as the store kept it replaces what the page saw: the last entries
  // are shown, and every message among the rest counts as dropped.
  replaceWith(entries: Entry[]): void {
    const paused = this.paused;
    this.clear();
    for (const entry of entries) this.append(entry);
    if (paused) this.pause();
  }

  // The session's transcript held `total` messages: those the page never received count too.
  reconcile(total: number): void {
    this.missing = Math.max(0, total - this.messagesSeen);
  }

  private count(out: Logged | undefined): void {
    if (out?.entry.type === 'message') this.lost += 1;
  }
}

// --- searching and filtering -------------------------------------------------------------------

export type DirectionFilter = 'all' | 'sent' | 'received';

export interface LogFilter {
  direction: DirectionFilter;
  query: string;
}

// Whether a line passes the filter: a direction filter shows only messages of that direction; a
// query matches a message's text, hex, kind, or any of its protocol facts, and a note's text.
export function passes(entry: Entry, filter: LogFilter): boolean {
  const q = filter.query.trim().toLowerCase();
  if (entry.type !== 'message') return filter.direction === 'all' && (q === '' || lineText(entry).toLowerCase().includes(q));
  if (filter.direction !== 'all' && entry.direction !== filter.direction) return false;
  if (q === '') return true;
  if ((entry.text ?? entry.hex ?? '').toLowerCase().includes(q)) return true;
  if (entry.kind.toLowerCase().includes(q)) return true;
  return Object.entries(entry.meta).some(([k, v]) => `${k}=${v}`.toLowerCase().includes(q));
}

export function lineText(entry: Entry): string {
  switch (entry.type) {
    case 'message':
      return entry.text ?? entry.hex ?? '';
    case 'note':
      return entry.text;
    case 'closed':
      return `Ended: ${entry.reason}`;
    case 'opened':
      return `Opened ${entry.target}`;
  }
}

// --- how a message is described ---------------------------------------------------------------

// A byte count as people read it.
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// The clock time of an RFC 3339 instant with milliseconds, in the page's time zone, on the
// window's one clock.
export function clockText(at: string): string {
  return clockTime(at, { milliseconds: true });
}

// Protocol facts worth a label of their own, in the order they are shown; every other meta entry
// follows under its own name. "hex" of a raw chunk repeats the payload and is left out.
const FIRST_FACTS = ['topic', 'qos', 'retain', 'event', 'id'];
const HIDDEN_FACTS = new Set(['hex', 'length']);

export function facts(entry: MessageEntry): [string, string][] {
  const out: [string, string][] = [];
  for (const key of FIRST_FACTS) if (key in entry.meta) out.push([key, entry.meta[key]!]);
  for (const [key, value] of Object.entries(entry.meta)) {
    if (FIRST_FACTS.includes(key) || HIDDEN_FACTS.has(key)) continue;
    out.push([key, value]);
  }
  return out;
}

// The close code a WebSocket server gave, from the end reason the session wrote.
export function closeCode(reason: string): number | null {
  const found = /closed the connection with (\d{4})\b/.exec(reason);
  return found ? Number(found[1]) : null;
}

// --- the transcript the history keeps -----------------------------------------------------------

export interface TranscriptJson {
  protocol: string;
  target: string;
  started_at: string;
  entries: TranscriptEntryJson[];
  ended?: string | null;
}

export type TranscriptEntryJson =
  | {
      entry: 'message';
      at: string;
      direction: 'sent' | 'received';
      kind: string;
      payload: { encoding: 'text' | 'binary'; data: string };
      meta?: Record<string, string>;
      template?: string | null;
    }
  | { entry: 'note'; at: string; text: string };

// The log of an ended session, read from its transcript: opened, every message and note in the
// order they happened, and its end.
export function entriesOfTranscript(transcript: TranscriptJson): Entry[] {
  const out: Entry[] = [{ type: 'opened', target: transcript.target }];
  for (const e of transcript.entries) {
    if (e.entry === 'note') {
      out.push({ type: 'note', text: e.text });
      continue;
    }
    const binary = e.payload.encoding === 'binary';
    const text = binary ? printableHex(e.payload.data) : e.payload.data;
    out.push({
      type: 'message',
      at: e.at,
      direction: e.direction,
      kind: e.kind,
      ...(text !== null ? { text } : { hex: e.payload.data }),
      size: binary ? e.payload.data.length / 2 : new TextEncoder().encode(e.payload.data).length,
      meta: e.meta ?? {},
    });
  }
  if (transcript.ended) out.push({ type: 'closed', reason: transcript.ended });
  return out;
}

export function messageCount(transcript: TranscriptJson): number {
  return transcript.entries.reduce((n, e) => (e.entry === 'message' ? n + 1 : n), 0);
}

// Bytes given as hex read as text when they are UTF-8, as the session's events show them.
function printableHex(hex: string): string | null {
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}
