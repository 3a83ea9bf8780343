import { describe, expect, it } from 'vitest';
import { CommandError } from '../api/errors';
import { detailsOf, errorSentence, failureOf, outcomeFailure } from './failure';

describe('failureOf', () => {
  it.each([
    [
      'the layers of a failed send',
      new CommandError('engine', 'The request failed: transport failure: 127.0.0.1:9 could not be reached: Connection refused', 'send'),
      '127.0.0.1:9 could not be reached.',
      'Check the address and that the server is running, then try again.',
    ],
    [
      "a session's open that never reached its server",
      'The session could not open: couldn\'t reach the server: 127.0.0.1:9 could not be reached: Connection refused.',
      '127.0.0.1:9 could not be reached.',
      'Check the address and that the server is running, then try again.',
    ],
    [
      'an import of text that is not JSON',
      new CommandError('invalid', "The text could not be imported: the file is not valid JSON: parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'x'", 'import_preview'),
      'The text is not valid JSON.',
      'Correct it at line 1, column 2, then try again.',
    ],
    [
      'a port another program holds, which the core files as a conflict',
      new CommandError('conflict', 'The mock server could not listen on 127.0.0.1:8080: address already in use.', 'mock_start'),
      'Port 8080 is already in use.',
      'Choose another port, or stop the program that uses it.',
    ],
  ])('says %s once, with the cause behind it', (_, error, what, todo) => {
    const f = failureOf(error, 'read the document');
    expect(f.what).toBe(what);
    expect(f.todo).toBe(todo);
    expect(f.details).not.toBeNull();
    expect(detailsOf(errorSentence(error))).toBe(f.details);
  });

  it('adds no advice to a message that gives its own', () => {
    const e = new CommandError('engine', 'The secret manager did not answer; check its address, then try again.', 'secret_connection_test');
    expect(errorSentence(e)).toBe('The secret manager did not answer; check its address, then try again.');
  });

  it('keeps a message that says what happened as it stands, with no details', () => {
    const e = new CommandError('not_found', 'The request was not found.', 'collection_get');
    expect(failureOf(e)).toEqual({ what: 'The request was not found.', todo: 'It may have been deleted or moved; refresh and try again.', details: null });
  });
});

describe('outcomeFailure', () => {
  it.each([
    ['Cancelled.', 'Cancelled.', ''],
    ['The request failed: transport failure: 127.0.0.1:9 could not be reached: Connection refused.', '127.0.0.1:9 could not be reached.', 'Check the address and that the server is running, then try again.'],
    ['The request failed: the server closed the connection.', 'The server closed the connection.', ''],
  ])('says %s as what happened', (text, what, todo) => {
    const f = outcomeFailure(text);
    expect([f.what, f.todo]).toEqual([what, todo]);
  });
});
