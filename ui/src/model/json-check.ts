// Where a JSON body stops being JSON, for the editor's mark. `{{name}}` references are read as
// values, so a template such as {"id": {{id}}} is not marked. The scanner follows RFC 8259 and
// reports the offset of the first character that cannot continue the document.

export interface JsonProblem {
  offset: number;
  message: string;
}

const REFERENCE = /\{\{[^{}]*\}\}/g;

export function jsonProblem(text: string): JsonProblem | null {
  // Same length, so offsets stay those of the text shown.
  const src = text.replace(REFERENCE, (m) => '0' + ' '.repeat(m.length - 1));
  let i = 0;
  const fail = (message: string): never => {
    throw { offset: Math.min(i, text.length), message } satisfies JsonProblem;
  };
  const ws = () => {
    while (i < src.length && ' \t\n\r'.includes(src[i]!)) i++;
  };
  const literal = (word: string) => {
    if (src.startsWith(word, i)) i += word.length;
    else fail('Unexpected character.');
  };
  const number = () => {
    const m = /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/.exec(src.slice(i, i + 400));
    if (!m || m[0] === '' || m[0] === '-') fail('Malformed number.');
    i += m![0].length;
  };
  const string = () => {
    i++;
    while (i < src.length) {
      const c = src.charCodeAt(i);
      if (c === 0x22) {
        i++;
        return;
      }
      if (c < 0x20) fail('Control character in a string.');
      if (c === 0x5c) {
        const e = src[i + 1];
        if (e === 'u') {
          if (!/^[0-9a-fA-F]{4}$/.test(src.slice(i + 2, i + 6))) fail('Malformed \\u escape.');
          i += 6;
        } else if (e !== undefined && '"\\/bfnrt'.includes(e)) i += 2;
        else fail('Malformed escape.');
      } else i++;
    }
    fail('Unterminated string.');
  };
  const value = (depth: number): void => {
    if (depth > 512) fail('Nested too deeply.');
    ws();
    const c = src[i];
    if (c === '{') {
      i++;
      ws();
      if (src[i] === '}') return void i++;
      for (;;) {
        ws();
        if (src[i] !== '"') fail('Expected a member name in double quotes.');
        string();
        ws();
        if (src[i] !== ':') fail('Expected ":".');
        i++;
        value(depth + 1);
        ws();
        if (src[i] === ',') i++;
        else if (src[i] === '}') return void i++;
        else fail('Expected "," or "}".');
      }
    } else if (c === '[') {
      i++;
      ws();
      if (src[i] === ']') return void i++;
      for (;;) {
        value(depth + 1);
        ws();
        if (src[i] === ',') i++;
        else if (src[i] === ']') return void i++;
        else fail('Expected "," or "]".');
      }
    } else if (c === '"') string();
    else if (c === 't') literal('true');
    else if (c === 'f') literal('false');
    else if (c === 'n') literal('null');
    else if (c === '-' || (c !== undefined && c >= '0' && c <= '9')) number();
    else fail(c === undefined ? 'Unexpected end of the text.' : 'Unexpected character.');
  };
  try {
    if (src.trim() === '') return null;
    value(0);
    ws();
    if (i < src.length) fail('Text after the JSON value.');
    return null;
  } catch (problem) {
    return problem as JsonProblem;
  }
}
