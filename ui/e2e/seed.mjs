// Collections the end-to-end tests start from, made through the host's own commands.

import assert from 'node:assert/strict';

// A collection named `name` with these requests ({ name, url, assertions? }) at its top level;
// its id.
export async function seed(devhost, name, requests) {
  const must = async (command, args) => {
    const answer = await devhost.call(command, args);
    assert.ok(answer.ok, `${command}: ${JSON.stringify(answer.error)}`);
    return answer.value;
  };
  let view = await must('collection_create', { name });
  const id = view.collection.id;
  for (const r of requests) {
    view = await must('node_create', {
      collection_id: id,
      revision: view.revision,
      parent_id: null,
      kind: 'request',
      name: r.name,
      protocol: null,
    });
    const node = view.collection.requests.find((n) => n.id === view.node_id);
    view = await must('node_update', {
      collection_id: id,
      revision: view.revision,
      node_id: view.node_id,
      patch: {
        kind: 'request',
        name: r.name,
        request: { ...node.request, url: r.url },
        auth: { type: 'inherit' },
        pre_request_script: null,
        post_response_script: null,
        assertions: r.assertions ?? [],
      },
    });
  }
  return id;
}
