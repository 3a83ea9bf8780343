// A Postman collection of N requests shaped as real exports are: folders of 100 requests, each
// request with headers, a JSON body, bearer authentication, a description and both scripts, so
// the stored document weighs what an imported one does (about 1.3 KB a request) rather than its
// names alone. "customer" is in every request's URL and body: the common term of the searches.

export const COMMON_TERM = 'customer';

export function shapedPostman(requests) {
  const folders = [];
  for (let f = 0; f * 100 < requests; f++) {
    const item = [];
    for (let r = 0; r < 100 && f * 100 + r < requests; r++) {
      const n = f * 100 + r;
      const post = r % 3 === 0;
      item.push({
        name: `Request ${f}.${r}`,
        event: [
          { listen: 'prerequest', script: { type: 'text/javascript', exec: [`pm.variables.set("stamp", Date.now());`, `pm.variables.set("n", ${n});`] } },
          { listen: 'test', script: { type: 'text/javascript', exec: ['pm.test("status is 2xx", () => pm.expect(pm.response.code).to.be.within(200, 299));', 'const body = pm.response.json();', 'pm.expect(body).to.have.property("id");'] } },
        ],
        request: {
          method: post ? 'POST' : 'GET',
          description: `Reads or changes customer record ${n} of the orders service. Needs a token with the orders scope; answers 404 when the record is gone.`,
          auth: { type: 'bearer', bearer: [{ key: 'token', value: '{{token}}', type: 'string' }] },
          header: [
            { key: 'Accept', value: 'application/json' },
            { key: 'X-Request-Id', value: `{{$guid}}` },
            { key: 'X-Tenant', value: '{{tenant}}' },
          ],
          body: post
            ? { mode: 'raw', raw: JSON.stringify({ customer: { id: n, name: `Customer ${n}`, email: `customer${n}@example.com`, tags: ['bench', 'shaped'], address: { street: `${n} Main Street`, city: 'Springfield', zip: String(10000 + (n % 90000)) } } }, null, 2), options: { raw: { language: 'json' } } }
            : undefined,
          url: { raw: `{{base}}/customers/${n}/orders?page=${r}&size=50`, host: ['{{base}}'], path: ['customers', String(n), 'orders'], query: [{ key: 'page', value: String(r) }, { key: 'size', value: '50' }] },
        },
      });
    }
    folders.push({ name: `Folder ${f}`, description: `Requests ${f * 100} to ${f * 100 + 99}.`, item });
  }
  return JSON.stringify({
    info: { name: `Bench ${requests}`, description: 'Shaped as an exported collection.', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
    auth: { type: 'bearer', bearer: [{ key: 'token', value: '{{token}}', type: 'string' }] },
    variable: [{ key: 'base', value: 'https://api.example.com' }, { key: 'tenant', value: 'bench' }],
    item: folders,
  });
}

// The names of the requests in tree order, as the import answered them.
export function requestNames(collection) {
  const names = [];
  for (const f of collection.folders) for (const r of f.requests) names.push(r.name);
  return names;
}

// Each request's stored address by its name.
export function requestUrls(collection) {
  const urls = {};
  for (const f of collection.folders) for (const r of f.requests) urls[r.name] = r.request.url;
  return urls;
}
