// Text a person reads, made from the values the core hands over: times, sizes, durations, places
// in a document and errors. Every screen writes these through here, so "2 minutes ago", "1.5 KB"
// and an error's advice read the same wherever they appear.


import { sentence } from './failure';

// --- times --------------------------------------------------------------------------------------

type Instant = Date | string | number;

// The user's own locale and zone unless a caller (a test) fixes them.
export interface Zone {
  locale?: string;
  timeZone?: string;
}

function dateOf(at: Instant): Date | null {
  const d = at instanceof Date ? at : new Date(at);
  return Number.isNaN(d.getTime()) ? null : d;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

// "just now", "2 minutes ago", "in 3 hours", "yesterday", "5 days ago"; past four weeks, the
// date itself. A value that is no time is given back as it came, so nothing is hidden.
export function relativeTime(at: Instant, now: Instant = Date.now(), zone: Zone = {}): string {
  const d = dateOf(at);
  const n = dateOf(now);
  if (!d || !n) return String(at);
  const diff = d.getTime() - n.getTime();
  const size = Math.abs(diff);
  if (size < 45_000) return 'just now';
  const words = new Intl.RelativeTimeFormat('en', { numeric: 'auto' });
  const sign = diff < 0 ? -1 : 1;
  if (size < HOUR) return words.format(sign * Math.max(1, Math.round(size / MINUTE)), 'minute');
  if (size < DAY) return words.format(sign * Math.round(size / HOUR), 'hour');
  if (size < 28 * DAY) return words.format(sign * Math.round(size / DAY), 'day');
  return new Intl.DateTimeFormat(zone.locale, { dateStyle: 'medium', timeZone: zone.timeZone }).format(d);
}

// The exact time for a title or a hover: the date and the time to the second.
export function absoluteTime(at: Instant, zone: Zone = {}): string {
  const d = dateOf(at);
  if (!d) return String(at);
  return new Intl.DateTimeFormat(zone.locale, { dateStyle: 'medium', timeStyle: 'medium', timeZone: zone.timeZone }).format(d);
}

// The time of day alone, as every log and list of the window writes it: the user's own clock
// (12- or 24-hour by their locale), to the second, or to the millisecond for a log's lines.
export function clockTime(at: Instant, options: { milliseconds?: boolean } = {}, zone: Zone = {}): string {
  const d = dateOf(at);
  if (!d) return String(at);
  return new Intl.DateTimeFormat(zone.locale, {
    hour: 'numeric',
    minute: '2-digit',
    second: '2-digit',
    ...(options.milliseconds ? { fractionalSecondDigits: 3 as const } : {}),
    timeZone: zone.timeZone,
  }).format(d);
}

// --- sizes and durations ------------------------------------------------------------------------

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// Bytes in steps of 1024: "512 B", "1.5 KB", "11.4 MB", "250 KB"; one decimal below 100.
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '—';
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  let value = bytes;
  let unit = 0;
  while (unit < UNITS.length - 1 && value >= 1024) {
    value /= 1024;
    unit++;
  }
  let text = value < 100 ? value.toFixed(1) : value.toFixed(0);
  // 1023.96 KB rounds to "1024 KB": that is the next unit's 1.0.
  if (Number(text) >= 1024 && unit < UNITS.length - 1) {
    unit++;
    text = (value / 1024).toFixed(1);
  }
  return `${text.replace(/\.0$/, '')} ${UNITS[unit]}`;
}

// "0.42 ms", "4.2 ms", "120 ms", "1.25 s", "12.5 s", "2 min 5 s", "1 h 5 min".
export function formatDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms < 0) return '—';
  // Under the clock's resolution, or under a tenth: less than what it shows, not nothing.
  if (ms === 0) return '< 1 ms';
  if (ms < 0.05) return '< 0.1 ms';
  if (ms < 1) return `${ms.toFixed(1)} ms`;
  if (ms < 10 && !Number.isInteger(ms)) return `${ms.toFixed(1).replace(/\.0$/, '')} ms`;
  if (Math.round(ms) < 1000) return `${Math.round(ms)} ms`;
  const s = ms / 1000;
  if (s < 9.995) return `${s.toFixed(2)} s`;
  if (s < 59.95) return `${s.toFixed(1)} s`;
  const whole = Math.round(s);
  if (whole < 3600) {
    const min = Math.floor(whole / 60);
    const rest = whole % 60;
    return rest === 0 ? `${min} min` : `${min} min ${rest} s`;
  }
  const h = Math.floor(whole / 3600);
  const min = Math.round((whole % 3600) / 60);
  return min === 0 ? `${h} h` : `${h} h ${min} min`;
}

// --- addresses ----------------------------------------------------------------------------------

// A sent URL as a list row reads it: the path and query first (what tells one call from another
// to the same server), the scheme-less host beside it. What is no absolute URL is all path.
export function urlParts(url: string): { path: string; host: string } {
  const at = url.indexOf('://');
  if (at <= 0) return { path: url, host: '' };
  const rest = url.slice(at + 3);
  const cut = rest.search(/[/?#]/);
  if (cut < 0) return { path: '/', host: rest };
  const path = rest.slice(cut);
  return { path: path.startsWith('/') ? path : `/${path}`, host: rest.slice(0, cut) };
}

// --- places in a document -----------------------------------------------------------------------

// A JSON pointer as the user's words: "/paths/~1pets/get/responses/200" reads
// "paths › /pets › get › responses › 200". The URI fragment form ("#/paths/...") reads the same.
export function readablePath(pointer: string): string {
  let p = pointer;
  if (p.startsWith('#')) {
    p = p.slice(1);
    try {
      p = decodeURIComponent(p);
    } catch {
      // A fragment with a stray "%" is read as it stands.
    }
  }
  if (p === '') return 'the whole document';
  if (!p.startsWith('/')) return pointer;
  return p
    .slice(1)
    .split('/')
    .map((step) => step.replace(/~1/g, '/').replace(/~0/g, '~'))
    .map((step) => (step === '' ? '""' : step))
    .join(' › ');
}

// --- errors -------------------------------------------------------------------------------------

// Failures are said by the one presenter; re-exported for the screens that read them from here.
export { errorSentence, sentence } from './failure';

// A row's reason on a run screen: the core files a failed exchange under "transport failure: ",
// which says no more than the row's Errored badge beside it, so the reason is said plainly.
export function plainReason(text: string): string {
  return sentence(text.replace(/\btransport failure:\s*/gi, ''));
}

