// How every screen says a failure: one sentence of what happened, one of what to do, and the
// technical cause kept apart for a "Details" disclosure. The core's messages carry the phrases of
// each layer they passed ("The request failed: transport failure: …"); the reader gets the one
// that says what happened, the chain stays in the details.

import { CommandError, type ErrorKind } from '../api/errors';

export interface Failure {
  // What happened, as one sentence.
  what: string;
  // What to do about it; empty where the core's own message already says so.
  todo: string;
  // The cause as the core gave it, where it says more than `what`.
  details: string | null;
}

// What to do about a failure, by the kind the core gave it.
const ADVICE: Record<ErrorKind, string> = {
  not_found: 'It may have been deleted or moved; refresh and try again.',
  invalid: 'Change what it names and try again.',
  conflict: 'It was changed elsewhere; reload it to see that change, then try again.',
  denied: 'You are not allowed to do this here; ask the owner for access or sign in again.',
  engine: 'Try again; if it keeps failing, restart Quenlade.',
  storage: 'Check that the data folder can be written and has free space, then try again.',
  update_required: 'Update Quenlade, then try again.',
};

// Reader jargon a lower layer may let through, in words.
const JARGON: [RegExp, string][] = [
  [/\bexpected (?:an? )?u(?:8|16|32|64|size)\b/i, 'expected a whole number of 0 or more'],
  [/\bexpected (?:an? )?i(?:8|16|32|64|size)\b/i, 'expected a whole number'],
  [/\bexpected (?:an? )?f(?:32|64)\b/i, 'expected a number'],
  [/\bexpected (?:a )?bool(?:ean)?\b/i, 'expected true or false'],
];

// A phrase as a sentence: a capital first letter and a full stop, jargon put in words.
export function sentence(text: string): string {
  let t = text.trim();
  for (const [pattern, words] of JARGON) t = t.replace(pattern, words);
  // A layer that wraps a failure in its own phrase may meet the same phrase again: it is said once.
  t = t.replace(/\b([a-z][\w ]{2,40}: )\1+/gi, '$1');
  // The JSON reader's report, as a person would say it.
  t = t.replace(
    /\bparse error at line (\d+), column (\d+): syntax error while parsing [\w ]+? - (.+?)(?:; last read: '.*')?$/i,
    (_, line: string, column: string, why: string) => `the text is not valid JSON at line ${line}, column ${column} (${why.replace(/;\s*/g, ', ')})`,
  );
  if (t === '') return '';
  t = t[0]!.toUpperCase() + t.slice(1);
  return /[.!?…]$/.test(t) ? t : `${t}.`;
}

// Phrases a layer puts before the failure it passes on, which say no more than that something
// failed: dropped where more follows them.
const WRAPPERS = [
  /^the request failed:\s*/i,
  /^transport failure:\s*/i,
  /^send failed:\s*/i,
  /^the text could not be imported:\s*/i,
  /^could not read the document\.\s*/i,
  /^the file is not valid json:\s*(?=the text is not valid json)/i,
  /^couldn't reach the server:\s*(?=.*could not be reached)/i,
];

function unwrapped(message: string): string {
  let t = message.trim();
  for (let again = true; again; ) {
    again = false;
    for (const w of WRAPPERS) {
      const next = t.replace(w, '');
      if (next !== t && next.trim() !== '') {
        t = next;
        again = true;
      }
    }
  }
  return t;
}

// Failures known by what they say, whichever layer said it: their own sentence and advice.
const KNOWN: { test: RegExp; say: (m: RegExpExecArray, text: string) => { what: string; todo: string } }[] = [
  {
    test: /(?:^|[:,;]\s|\bso\s)(\S+) could not be reached/i,
    say: (m) => ({ what: `${m[1]} could not be reached.`, todo: 'Check the address and that the server is running, then try again.' }),
  },
  {
    test: /\b(?:address (?:is )?already in use|eaddrinuse|port (\d+) is (?:already )?(?:in use|taken))\b/i,
    say: (m, text) => {
      const port = m[1] ?? /\bport (\d+)\b/i.exec(text)?.[1] ?? /:(\d{2,5})\b/.exec(text)?.[1];
      return { what: port ? `Port ${port} is already in use.` : 'The port is already in use.', todo: 'Choose another port, or stop the program that uses it.' };
    },
  },
  {
    test: /\bthe text is not valid JSON at line (\d+), column (\d+)/i,
    say: (m) => ({ what: 'The text is not valid JSON.', todo: `Correct it at line ${m[1]}, column ${m[2]}, then try again.` }),
  },
  {
    test: /\bnot valid JSON\b/i,
    say: () => ({ what: 'The text is not valid JSON.', todo: 'Correct it, then try again.' }),
  },
];

// The core's message already tells the user what to do.
const ADVISES = /\btry again\b|\brestart quenlade\b|\bsign in again\b/i;

export function failureOf(error: unknown, doing?: string): Failure {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  const kind: ErrorKind = error instanceof CommandError ? error.kind : 'engine';
  const said = sentence(message);
  const plain = sentence(unwrapped(sentence(message)));
  const details = (shown: string) => (said !== '' && said !== shown ? said : null);
  for (const k of KNOWN) {
    const m = k.test.exec(plain);
    if (m) {
      const { what, todo } = k.say(m, plain);
      return { what, todo, details: details(what) };
    }
  }
  if (plain === '') return { what: doing ? `Could not ${doing}.` : 'Something went wrong.', todo: ADVICE[kind], details: null };
  const what = doing && !/^(?:could not|couldn't|cannot|can't)\b/i.test(plain) ? `Could not ${doing}. ${plain}` : plain;
  return { what, todo: ADVISES.test(plain) ? '' : ADVICE[kind], details: details(plain) };
}

// A failed exchange's outcome as its row or pane says it: what happened, with advice only where
// the failure is known (a cancel or a timeout needs none).
export function outcomeFailure(text: string): Failure {
  const said = sentence(text);
  const plain = sentence(unwrapped(said));
  for (const k of KNOWN) {
    const m = k.test.exec(plain);
    if (m) {
      const { what, todo } = k.say(m, plain);
      return { what, todo, details: said !== what ? said : null };
    }
  }
  return { what: plain, todo: '', details: said !== plain ? said : null };
}

// The details behind the texts shown lately, for the presenter to find from the text alone: most
// screens keep their failure as its text.
const DETAILS = new Map<string, string>();
const KEPT_DETAILS = 200;

export function failureText(f: Failure): string {
  const text = f.todo ? `${f.what} ${f.todo}` : f.what;
  if (f.details) {
    DETAILS.delete(text);
    DETAILS.set(text, f.details);
    if (DETAILS.size > KEPT_DETAILS) DETAILS.delete(DETAILS.keys().next().value!);
  }
  return text;
}

export function detailsOf(text: string): string | null {
  return DETAILS.get(text) ?? null;
}

// Any failure as the sentences a screen shows.
export function errorSentence(error: unknown, doing?: string): string {
  return failureText(failureOf(error, doing));
}
