// The OpenAPI import and export against real descriptions, run on demand (never in CI: it
// downloads packages). It installs public example documents, a large real description, a
// validator and a JSON Schema checker into a scratch folder, and for each document checks:
//   - the import report counts each kind of thing left out exactly as this script counts it;
//   - the export validates, declares every path template, and passes the API document check;
//   - every mock answer built from a response schema is valid against that schema (its
//     patterns aside: mocks do not write text from regular expressions).
//
//   cmake --build build/gcc --target openapi_roundtrip
//   node tools/openapi-check/check.mjs [path/to/openapi_roundtrip]

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const driver = resolve(process.argv[2] ?? 'build/gcc/tools/openapi-check/openapi_roundtrip');
const scratch = mkdtempSync(join(tmpdir(), 'openapi-check-'));
const packages = ['@readme/oas-examples', '@octokit/openapi', '@apidevtools/swagger-parser', 'ajv'];
execFileSync('npm', ['install', '--no-audit', '--no-fund', '--no-save', '--prefix', scratch, ...packages], {
  stdio: 'inherit',
});
const need = createRequire(join(scratch, 'package.json'));
const SwaggerParser = need('@apidevtools/swagger-parser');
const Ajv = need('ajv').default ?? need('ajv');

function files(dir, test) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...files(path, test));
    else if (test(path)) out.push(path);
  }
  return out;
}

const examples = join(scratch, 'node_modules/@readme/oas-examples');
const byVersion = ['2.0', '3.0', '3.1'].map((v) => files(join(examples, v), (p) => p.endsWith('.json')).slice(0, 5));
const large = files(join(scratch, 'node_modules/@octokit/openapi'), (p) => p.endsWith('api.github.com.json'))[0];
const documents = [...byVersion.flat(), ...(large ? [large] : [])];

const pointer = (segments) => segments.map((s) => String(s).replaceAll('~', '~0').replaceAll('/', '~1')).join('/');
const at = (doc, ref) =>
  ref.startsWith('#')
    ? ref.slice(1).split('/').filter(Boolean).map((s) => s.replaceAll('~1', '/').replaceAll('~0', '~'))
        .reduce((v, k) => (v == null ? undefined : v[k]), doc)
    : undefined;
const follow = (doc, v) => {
  for (let hops = 0; v && typeof v === 'object' && typeof v.$ref === 'string' && hops < 32; ++hops) {
    const next = at(doc, v.$ref);
    if (next === undefined) break;
    v = next;
  }
  return v;
};
const methods = ['delete', 'get', 'head', 'options', 'patch', 'post', 'put', 'trace'];

// The constructs the import has no place for, counted as the import counts them.
function count(doc) {
  const c = { cookie: 0, form: 0, scheme: 0, server: 0, example: 0, callback: 0, webhook: 0 };
  const swagger = 'swagger' in doc;
  c.scheme = Object.keys(doc.components?.securitySchemes ?? {}).length + Object.keys(doc.securityDefinitions ?? {}).length;
  c.webhook = Object.keys(doc.webhooks ?? {}).length;
  const media = (content) => {
    for (const entry of Object.values(content ?? {})) {
      const named = Object.values(entry?.examples ?? {});
      let taken = 'example' in (entry ?? {});
      for (const item of named) {
        if (!taken && follow(doc, item)?.value !== undefined) taken = true;
        else c.example += 1;
      }
    }
  };
  for (const [path, raw] of Object.entries(doc.paths ?? {})) {
    if (path.startsWith('x-') || !raw || typeof raw !== 'object') continue;
    const item = follow(doc, raw);
    c.server += (item.servers ?? []).length;
    for (const method of methods) {
      const op = follow(doc, item[method]);
      if (!op || typeof op !== 'object') continue;
      const seen = new Set();
      for (const p of [...(item.parameters ?? []), ...(op.parameters ?? [])].map((p) => follow(doc, p))) {
        if (p?.in === 'cookie' && !swagger) seen.add(p.name);
        if (p?.in === 'formData' && swagger) c.form += 1;
      }
      c.cookie += seen.size;
      c.server += (op.servers ?? []).length;
      c.callback += Object.keys(op.callbacks ?? {}).length;
      if (!swagger) {
        media(follow(doc, op.requestBody)?.content);
        for (const r of Object.values(op.responses ?? {})) media(follow(doc, r)?.content);
      }
    }
  }
  return c;
}

const kinds = [
  [/^cookie parameters?$/, 'cookie'], [/^form parameters?$/, 'form'], [/^security schemes?$/, 'scheme'],
  [/^servers? of (a path or operation|paths or operations)$/, 'server'], [/^named examples?$/, 'example'],
  [/^callbacks?$/, 'callback'], [/^webhooks?$/, 'webhook'],
];
function reported(notes) {
  const c = { cookie: 0, form: 0, scheme: 0, server: 0, example: 0, callback: 0, webhook: 0 };
  for (const note of notes) {
    const m = /^(\d+) (.+?) (?:was|were) not imported/.exec(note);
    const kind = m && kinds.find(([pattern]) => pattern.test(m[2]));
    if (kind) c[kind[1]] += Number(m[1]);
  }
  return c;
}

// The schema as ajv reads it: references into the whole document, and the older boolean
// exclusive bounds written as the newer numbers.
function portable(schema) {
  if (Array.isArray(schema)) return schema.map(portable);
  if (!schema || typeof schema !== 'object') return schema;
  const out = {};
  for (const [k, v] of Object.entries(schema)) out[k] = k === '$ref' && typeof v === 'string' && v.startsWith('#') ? `doc${v}` : portable(v);
  for (const [flag, bound] of [['exclusiveMinimum', 'minimum'], ['exclusiveMaximum', 'maximum']]) {
    if (typeof out[flag] === 'boolean') {
      if (out[flag] && bound in out) out[flag] = out[bound], delete out[bound];
      else delete out[flag];
    }
  }
  // Mocks write no text for a pattern (they are not generated from regular expressions).
  delete out.pattern;
  if (out.nullable === true) {
    delete out.nullable;
    return { anyOf: [out, { type: 'null' }] };
  }
  return out;
}

let failures = 0;
for (const file of documents) {
  const name = file.slice(scratch.length + 1);
  const problems = [];
  const doc = JSON.parse(readFileSync(file, 'utf8'));
  let result;
  try {
    result = JSON.parse(execFileSync(driver, [file], { maxBuffer: 1 << 30 }).toString());
  } catch (e) {
    console.log(`${name}: the driver failed: ${e.message}`);
    failures += 1;
    continue;
  }
  const want = count(doc);
  const got = reported(result.notes);
  for (const k of Object.keys(want)) if (want[k] !== got[k]) problems.push(`${k}: counted ${want[k]}, reported ${got[k]}`);
  const exported = JSON.parse(result.export);
  try {
    await SwaggerParser.validate(structuredClone(exported));
  } catch (e) {
    problems.push(`the export does not validate: ${e.message.split('\n')[0]}`);
  }
  for (const [path, item] of Object.entries(exported.paths ?? {})) {
    const names = [...path.matchAll(/\{([^}]+)\}/g)].map((m) => m[1]);
    for (const [method, op] of Object.entries(item)) {
      const declared = new Set((op.parameters ?? []).filter((p) => p.in === 'path').map((p) => p.name));
      for (const n of names) if (!declared.has(n)) problems.push(`${method} ${path} does not declare ${n}`);
    }
  }
  problems.push(...result.undeclared);
  const ajv = new Ajv({ strict: false, validateSchema: false, validateFormats: false, allErrors: true });
  ajv.addSchema(portable(doc), 'doc');
  let mocked = 0;
  for (const m of result.mocks) {
    const response = follow(doc, follow(doc, follow(doc, doc.paths[m.path])[m.method]).responses[m.status]);
    const schema = 'swagger' in doc ? response.schema : response.content?.[m.media]?.schema;
    if (!schema) continue;
    try {
      if (!ajv.validate(portable(schema), m.value)) {
        problems.push(`mock ${m.method} ${m.path} ${m.status}: ${ajv.errorsText(ajv.errors)}`);
      }
      mocked += 1;
    } catch (e) {
      problems.push(`mock ${m.method} ${m.path} ${m.status}: the schema could not be compiled: ${e.message}`);
    }
  }
  console.log(`${name}: ${result.operations} operations, ${mocked} mock answers, ${problems.length ? 'missed' : 'met'}`);
  for (const p of problems.slice(0, 20)) console.log(`  ${p}`);
  if (problems.length > 20) console.log(`  and ${problems.length - 20} more`);
  failures += problems.length ? 1 : 0;
}
rmSync(scratch, { recursive: true, force: true });
console.log(`aim: every document met; ${documents.length - failures} of ${documents.length} met: ${failures ? 'missed' : 'met'}`);
process.exit(failures ? 1 : 0);
