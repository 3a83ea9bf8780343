import { describe, expect, it } from 'vitest';
import { markupOf, prettyMarkup } from './markup';

describe('markupOf', () => {
  const cases: [string | null, string, string | null][] = [
    ['text/html; charset=utf-8', '<p>', 'html'],
    ['application/soap+xml', '<a/>', 'xml'],
    ['text/xml', '<a/>', 'xml'],
    ['application/xhtml+xml', '<html/>', 'html'],
    ['application/json', '{}', null],
    [null, '  <?xml version="1.0"?><a/>', 'xml'],
    ['text/plain', '<!DOCTYPE html><html></html>', 'html'],
    ['text/plain', 'a < b', null],
  ];
  it.each(cases)('%s', (type, text, expected) => expect(markupOf(type, text)).toBe(expected));
});

describe('prettyMarkup', () => {
  it('lays a one-line SOAP reply out a tag a line', () => {
    const one = '<?xml version="1.0"?><s:Envelope xmlns:s="x"><s:Body><AddResponse><sum>5</sum></AddResponse></s:Body></s:Envelope>';
    expect(prettyMarkup(one, 'xml')).toBe(
      ['<?xml version="1.0"?>', '<s:Envelope xmlns:s="x">', '  <s:Body>', '    <AddResponse>', '      <sum>5</sum>', '    </AddResponse>', '  </s:Body>', '</s:Envelope>'].join('\n'),
    );
  });

  it('gives up on XML that is not well formed', () => {
    expect(prettyMarkup('<a><b></a>', 'xml')).toBeNull();
  });

  it('indents a real page: open void elements, short texts inline, scripts as written', () => {
    const page = '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Home</title><script>if (a<b) go()</script></head><body><p>Hi<br>there</p><div><p>A <b>bold</b>  word.</p><p>Long<span>one</span><div>block</div></p></div></body></html>';
    expect(prettyMarkup(page, 'html')).toBe(
      [
        '<!DOCTYPE html>',
        '<html>',
        '  <head>',
        '    <meta charset="utf-8">',
        '    <title>Home</title>',
        '    <script>if (a<b) go()</script>',
        '  </head>',
        '  <body>',
        '    <p>Hi<br>there</p>',
        '    <div>',
        '      <p>A <b>bold</b> word.</p>',
        '      <p>',
        '        Long',
        '        <span>one</span>',
        '        <div>block</div>',
        '      </p>',
        '    </div>',
        '  </body>',
        '</html>',
      ].join('\n'),
    );
  });

  it('keeps a multi-line script body and survives a stray close tag', () => {
    const page = '</div><style>\n  b { color: red }\n</style><b>x</b>';
    expect(prettyMarkup(page, 'html')).toBe(['</div>', '<style>', '  b { color: red }', '</style>', '<b>x</b>'].join('\n'));
  });
});
