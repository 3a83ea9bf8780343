import { describe, expect, it } from 'vitest';
import { CommandError } from '../api/errors';
import { absoluteTime, errorSentence, formatDuration, formatSize, plainReason, readablePath, relativeTime, sentence, urlParts } from './format';

const NOW = Date.parse('2026-12-18T12:00:00Z');
const UTC = { locale: 'en-GB', timeZone: 'UTC' };

describe('relativeTime', () => {
  const cases: [string, number | string, string][] = [
    ['a moment ago', NOW - 10_000, 'just now'],
    ['a moment ahead', NOW + 30_000, 'just now'],
    ['under two minutes rounds to one', NOW - 50_000, '1 minute ago'],
    ['minutes', NOW - 2 * 60_000, '2 minutes ago'],
    ['ahead', NOW + 3 * 3_600_000, 'in 3 hours'],
    ['hours', NOW - 5 * 3_600_000, '5 hours ago'],
    ['a day', NOW - 26 * 3_600_000, 'yesterday'],
    ['days', NOW - 6 * 86_400_000, '6 days ago'],
    ['past four weeks, the date', NOW - 40 * 86_400_000, '8 Nov 2026'],
    ['an ISO text', '2026-12-18T11:58:00Z', '2 minutes ago'],
    ['no time at all', 'soon-ish', 'soon-ish'],
  ];
  it.each(cases)('%s', (_, at, expected) => expect(relativeTime(at, NOW, UTC)).toBe(expected));
});

describe('absoluteTime', () => {
  it('gives the date and the time to the second', () => {
    expect(absoluteTime('2026-12-18T03:57:10Z', UTC)).toBe('18 Dec 2026, 03:57:10');
  });
  it('gives back what is no time', () => {
    expect(absoluteTime('never', UTC)).toBe('never');
  });
});

describe('formatSize', () => {
  const cases: [number, string][] = [
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [250 * 1024, '250 KB'],
    [1024 * 1024 - 20, '1 MB'],
    [12_000_000, '11.4 MB'],
    [3 * 1024 ** 3, '3 GB'],
    [-1, '—'],
    [Number.NaN, '—'],
  ];
  it.each(cases)('%d bytes', (bytes, expected) => expect(formatSize(bytes)).toBe(expected));
});

describe('formatDuration', () => {
  const cases: [number | null, string][] = [
    [0, '< 1 ms'],
    [0.02, '< 0.1 ms'],
    [0.4234, '0.4 ms'],
    [4.25, '4.3 ms'],
    [7, '7 ms'],
    [120.4, '120 ms'],
    [999.6, '1.00 s'],
    [1250, '1.25 s'],
    [12_500, '12.5 s'],
    [59_990, '1 min'],
    [125_000, '2 min 5 s'],
    [3_900_000, '1 h 5 min'],
    [7_200_000, '2 h'],
    [null, '—'],
    [-3, '—'],
  ];
  it.each(cases)('%s ms', (ms, expected) => expect(formatDuration(ms)).toBe(expected));
});

describe('urlParts', () => {
  it.each([
    ['http://127.0.0.1:8080/orders?type=json', '/orders?type=json', '127.0.0.1:8080'],
    ['https://api.example.com', '/', 'api.example.com'],
    ['https://api.example.com?x=1', '/?x=1', 'api.example.com'],
    ['wss://user@host/feed#top', '/feed#top', 'user@host'],
    ['{{base}}/orders', '{{base}}/orders', ''],
    ['', '', ''],
  ])('splits %j', (url, path, host) => {
    expect(urlParts(url)).toEqual({ path, host });
  });
});

describe('readablePath', () => {
  const cases: [string, string][] = [
    ['/paths/~1pets/get/responses/200', 'paths › /pets › get › responses › 200'],
    ['#/components/schemas/Pet', 'components › schemas › Pet'],
    ['#/paths/~1a%20b', 'paths › /a b'],
    ['/a~0b/~01', 'a~b › ~1'],
    ['/tags//name', 'tags › "" › name'],
    ['', 'the whole document'],
    ['#', 'the whole document'],
    ['not a pointer', 'not a pointer'],
  ];
  it.each(cases)('%s', (pointer, expected) => expect(readablePath(pointer)).toBe(expected));
});

describe('errorSentence', () => {
  it('keeps the core message word for word and adds what to do by its kind', () => {
    const e = new CommandError('not_found', 'The request was not found.', 'collection_get');
    expect(errorSentence(e)).toBe('The request was not found. It may have been deleted or moved; refresh and try again.');
  });
  it('leads with what was attempted', () => {
    const e = new CommandError('storage', 'disk full', 'node_update');
    expect(errorSentence(e, 'save the request')).toBe(
      'Could not save the request. Disk full. Check that the data folder can be written and has free space, then try again.',
    );
  });
  it('makes a phrase a sentence and puts reader jargon in words', () => {
    expect(sentence('timeout: expected u64')).toBe('Timeout: expected a whole number of 0 or more.');
    expect(sentence('Done!')).toBe('Done!');
  });
  it.each([
    ['The request failed: transport failure: transport failure: connection refused', 'The request failed: transport failure: connection refused.'],
    ["parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'x'", 'The text is not valid JSON at line 1, column 2 (invalid literal).'],
    [
      "could not read the file: parse error at line 3, column 1: syntax error while parsing object - unexpected end of input; expected string literal",
      'Could not read the file: the text is not valid JSON at line 3, column 1 (unexpected end of input, expected string literal).',
    ],
  ])('says a lower layer once and in words: %s', (said, expected) => expect(sentence(said)).toBe(expected));
  it.each([
    ['transport failure: connection refused', 'Connection refused.'],
    ['transport failure: transport failure: the server closed the connection', 'The server closed the connection.'],
    ['send failed: transport failure: timed out', 'Send failed: timed out.'],
    ['TLS failure: certificate has expired', 'TLS failure: certificate has expired.'],
  ])('says a run row\'s reason plainly: %s', (said, expected) => expect(plainReason(said)).toBe(expected));
  it('says something for a failure without a message', () => {
    expect(errorSentence(undefined)).toBe('Something went wrong. Try again; if it keeps failing, restart Quenlade.');
    expect(errorSentence(new Error(''), 'load the schema')).toBe('Could not load the schema. Try again; if it keeps failing, restart Quenlade.');
  });
});
